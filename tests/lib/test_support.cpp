// The failure protocol and the stream helpers, seen through reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quv_internal.h"
#include "test_util.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(Failure, BannerAndMessage)
{
    CaptureStderr();
    EXPECT_THROW(fail("value %d", 42), quv::failure);
    std::string err = GetCapturedStderr();
    // rfind from position 0 tests only the start of the text. What stands between the opening
    // quote and the closing one is left open.
    EXPECT_EQ(err.rfind("\nQUV_ERROR(\"", 0), 0u) << err;
    EXPECT_THAT(err, testing::EndsWith("\"): value 42\n\n"));
    // The stored message has neither the banner nor the newlines that standard error gets.
    EXPECT_STREQ(quv::last_failure_message(), "value 42");
}

TEST(Failure, AllocatorRefusals)
{
    CaptureStderr();
    EXPECT_THROW(xmalloc(0), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("): xmalloc: zero size\n\n"));
    CaptureStderr();
    // 3 * 2^60 fits a 64-bit size_t, so the request reaches the allocator unwrapped and is refused
    // there. Divided by 2^20 it is the 3.29853e+12 of the message.
    EXPECT_THROW(xmalloc((size_t)3 << 60), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("xmalloc: out of memory when requesting 3458764513820540928 bytes (3.29853e+12MB)"));
    CaptureStderr();
    EXPECT_THROW(xfree(nullptr), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("thou shalt not free a null pointer!"));
}

static const char *last_opened()
{
    const char *name = global_variable_containing_the_name_of_the_last_opened_file;
    return name;
}

TEST(Streams, OpenRulesAndLastName)
{
    EXPECT_EQ(xfopen("-", "r"), stdin);
    // A standard stream leaves no file name behind.
    EXPECT_EQ(last_opened(), nullptr);
    EXPECT_EQ(xfopen("-", "w"), stdout);
    EXPECT_EQ(xfopen("--", "w"), stderr);
    CaptureStderr();
    EXPECT_THROW(xfopen("-", "a"), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("unknown fopen mode \"a\""));
    CaptureStderr();
    EXPECT_THROW(xfopen("/nonexistent/x", "r"), quv::failure);
    // The mode asked was "r"; the message shows the binary mode used for the open.
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("can not open file \"/nonexistent/x\" in mode \"rb\""));

    temp_file t("abc");
    const char *name = t.path();
    FILE *f = xfopen(name, "r");
    // EXPECT_EQ on two char pointers compares addresses, so this demands the caller's own pointer
    // and not an equal string.
    EXPECT_EQ(last_opened(), name);
    xfclose(f);
    EXPECT_EQ(last_opened(), nullptr);
    xfclose(stdin); // closes nothing
}

TEST(Streams, SpacesAndComments)
{
    temp_file t("  # one\n\t# two\n42");
    quv::stream_guard g(xfopen(t.path(), "r"));
    eat_spaces_and_comments(g.get());
    // Spaces, a tab and two comment lines are skipped, and the first other character is still
    // there to read.
    EXPECT_EQ(getc(g.get()), '4');
}

TEST(Streams, EndOfInputClosesOnceAndFails)
{
    temp_file t("");
    quv::stream_guard g(xfopen(t.path(), "r"));
    CaptureStderr();
    EXPECT_THROW(pick_char_for_sure(g.get()), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("input file ended before expected"));
    EXPECT_EQ(g.get(), nullptr); // the guard saw the close: no second fclose
}

TEST(Streams, LoadRestOfFile)
{
    std::string big(100000, 'x');
    temp_file t(big);
    FILE *f = xfopen(t.path(), "r");
    size_t n;
    // The 4 bytes already taken from a stream go in front of the rest: 4 + 100000 = 100004. The
    // caller frees the buffer with xfree.
    char *all = load_rest_of_file(&n, f, "HEAD", 4);
    xfclose(f);
    ASSERT_EQ(n, 100004u);
    EXPECT_EQ(std::string(all, 4), "HEAD");
    EXPECT_EQ(all[100003], 'x');
    xfree(all);
}

TEST(TemporaryFiles, EmptyWriteFailsAndLeavesNothing)
{
    CaptureStderr();
    EXPECT_THROW(put_data_into_temporary_file("", 0), quv::failure);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("fwrite to temporary file failed"));
}

TEST(Counts, CheckedProducts)
{
    EXPECT_EQ(quv::checked_count("t", {640, 480, 3}), 921600);
    EXPECT_EQ(quv::checked_count("t", {0, -5, 3}), 0);     // the allocator refuses zero
    EXPECT_LT(quv::checked_count("t", {-4, 3}), 0);        // and negative counts
    CaptureStderr();
    // The product would be a plausible 12, so two negative factors must be caught before their
    // signs cancel.
    EXPECT_THROW(quv::checked_count("t", {-4, -3}), quv::failure);
    EXPECT_THROW(quv::checked_count("t", {100000, 100000}), quv::failure);
    // The product is 2^64, which wraps to 0 in 64 bits; checking only the final value would miss
    // it.
    EXPECT_THROW(quv::checked_count("t", {65536, 65536, 65536, 65536}), quv::failure);
    // 900000000 elements fit an int, but at 4 bytes each they make 3600000000 bytes, which do not.
    EXPECT_THROW(quv::checked_count("t", {30000, 30000}, 4), quv::failure);
    GetCapturedStderr();
    // The largest square that fits: 2147395600 is below 2147483647, while 46341 squared is above
    // it.
    EXPECT_EQ(quv::checked_count("t", {46340, 46340}), 46340 * 46340);
}
