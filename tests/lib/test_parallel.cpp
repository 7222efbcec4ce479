// The host's executor and held messages: a loop cut into pieces gives what
// the loop in turn gives, its pieces' messages in order and the failure of
// the first piece that fails, on the calling thread.
#include "test_util.h"
#include "thread_executor.h"

#include <atomic>
#include <vector>

#include <gmock/gmock.h>

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(Parallel, EveryPieceOnceNestedToo)
{
    for (int width : {1, 4}) {
        executor_in_use use(width);
        EXPECT_EQ(quv::parallel_width(), width);
        std::vector<std::atomic<int>> seen(40 * 8);
        quv::parallel_for(40, [&](int i) {
            quv::parallel_for(8, [&](int j) { seen[(size_t)(i * 8 + j)]++; });
        });
        for (auto &s : seen)
            EXPECT_EQ(s.load(), 1);
    }
}

TEST(Parallel, MessagesInOrderAndTheFirstFailure)
{
    for (int width : {1, 6}) {
        SCOPED_TRACE(width);
        executor_in_use use(width);
        std::string shown;
        {
            quv::message_hold hold;
            EXPECT_THROW(quv::parallel_for(30, [](int i) {
                quv::message("piece %d;", i);
                if (i == 11 || i == 17)
                    fail("piece %d failed", i);
            }),
                         quv::failure);
            shown = hold.take();
        }
        EXPECT_STREQ(quv_last_error(), "piece 11 failed");
        EXPECT_EQ(shown.find("piece 17"), std::string::npos) << shown;
        EXPECT_EQ(shown.rfind("piece 0;piece 1;piece 2;", 0), 0u) << shown;
        EXPECT_THAT(shown, HasSubstr("piece 10;piece 11;\nQUV_ERROR("));
        EXPECT_THAT(shown, HasSubstr("): piece 11 failed\n\n"));
        // other exceptions cross as they are
        EXPECT_THROW(quv::parallel_for(9, [](int i) {
            if (i == 4)
                throw std::bad_alloc();
        }),
                     std::bad_alloc);
    }
}

TEST(Parallel, HeldMessagesOfAPublicCall)
{
    scratch_dir dir;
    const std::string missing = dir.path("missing.png");
    quv_stored_image x;
    CaptureStderr();
    quv_hold_messages();
    quv_hold_messages(); // holds nest: the inner one takes the read's
    EXPECT_EQ(quv_read_stored(missing.c_str(), &x), 1);
    char *inner = quv_release_messages();
    char *outer = quv_release_messages();
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_NE(inner, nullptr);
    EXPECT_THAT(inner, HasSubstr("can not open file \"" + missing + "\""));
    EXPECT_EQ(outer, nullptr);
    quv_free(inner);
    EXPECT_EQ(quv_release_messages(), nullptr); // nothing held: nothing to give
}
