// Faults that fuzzing found, one small case each: the input that showed the
// fault, the outcome it must have now (a failed read with its message, or
// the image).  The same inputs, as the fuzz targets take them, sit in
// tests/fuzz/regressions/ and are replayed under the sanitizers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "quv.h"
#include "test_util.h"

namespace {

using testing::HasSubstr;

struct hostile_read {
    const char *what;
    std::string name;    // the image name; "@" stands for the fixture file
    std::string bytes;   // the fixture's content, when the name uses it
    const char *message; // what the failure prints; null: the read succeeds
};

void check(const hostile_read &c)
{
    SCOPED_TRACE(c.what);
    temp_file file(c.bytes);
    std::string name = c.name;
    if (size_t at = name.find('@'); at != std::string::npos)
        name.replace(at, 1, file.path());
    int w = 0, h = 0, d = 0;
    testing::internal::CaptureStderr();
    float *p = quv_read_image_float_vec(name.c_str(), &w, &h, &d);
    std::string err = testing::internal::GetCapturedStderr();
    quv_buffer<float> px(p);
    if (!c.message) {
        EXPECT_NE(p, nullptr) << err;
        return;
    }
    EXPECT_EQ(p, nullptr);
    EXPECT_THAT(err, HasSubstr(c.message));
}

} // namespace

TEST(HostileRead, FuzzFindings)
{
    const hostile_read cases[] = {
        // w x h x channels passed 64 bits in the record's byte count
        {"synthetic size product past 64 bits", "one:-2000000000x99,89999999", "",
         "xmalloc: out of memory"},
    };
    for (const hostile_read &c : cases)
        check(c);
}
