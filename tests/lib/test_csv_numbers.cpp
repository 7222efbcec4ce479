// The CSV reader's numbers against strtod of each field, narrowed to float:
// random and awkward fields, whichever conversion path they take, bit for
// bit.
#include "quv_internal.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// the fields as one row, read as detection hands a file over (the first
// 256 bytes as the header); the record's floats, or empty on a failure
std::vector<float> read_row(const std::vector<std::string> &fields, const char *separator_end)
{
    std::string content;
    for (size_t k = 0; k < fields.size(); k++)
        content += fields[k] + (k + 1 < fields.size() ? "," : separator_end);
    csv_read r(content);
    if (r.code != 0)
        return {};
    return std::vector<float>(r.floats(), r.floats() + (size_t)r.x.sizes[0] * r.x.sizes[1]);
}

float strtod_float(const std::string &field)
{
    return (float)strtod(field.c_str(), nullptr);
}

void expect_as_strtod(const std::vector<std::string> &fields)
{
    // a last field ended by the newline, and one ended by the content's end
    // (then one more line keeps the row count)
    for (const char *tail : {"\n", ""}) {
        std::vector<std::string> row = fields;
        if (!*tail)
            row.insert(row.begin(), "\n7");
        std::vector<float> got = read_row(row, tail);
        const size_t at = *tail ? 0 : 1; // after the "7"
        ASSERT_GE(got.size(), at + fields.size());
        for (size_t k = 0; k < fields.size(); k++) {
            const float want = strtod_float(fields[k]);
            ASSERT_EQ(0, memcmp(&got[at + k], &want, sizeof(float)))
                << "field \"" << fields[k] << "\": " << got[at + k] << " against " << want;
        }
    }
}

TEST(CsvNumbers, AwkwardFieldsReadAsStrtodGives)
{
    expect_as_strtod({"0", "-0", "-0.0", "1", "-1", "5.", "-.5", ".5", ".", "-", "-.", "1e", "1e+",
                      "1e-", "1e5", "1E5", "1e+05", "1e-05", "-1.5e-3", "1e-400", "-1e-400", "1e400",
                      "-1e400", "4.9e-324", "2.2250738585072011e-308", "1e-45", "1.4e-45", "7e-46",
                      "3.4028235e38", "3.4028236e38", "1e39", "0x1p3", "0x10", "-0x1.8p1", "+5", "+.5",
                      " 5", "\t-2", "5 ", "5\r", "inf", "-inf", "nan", "-nan", "infinity", "NAN",
                      "1.5abc", "abc", "--1", "1..2", "1e5e5", "00012", "-00.0100", "1.e5",
                      "0.1000000000000000055511151231257827021181583404541015625",
                      "123456789012345678901234567890123456789012345678901234567890",
                      "0.000000000000000000000000000000000000000000001401298464324817",
                      "1.00000005960464477539062500000000000000000000000000000001",
                      "1.000000059604644775390625", "16777217", "9007199254740993"});
}

TEST(CsvNumbers, RandomFieldsReadAsStrtodGives)
{
    uint64_t s = 88172645463325252ull;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    const char pieces[] = "0123456789.-+eE";
    for (int round = 0; round < 20; round++) {
        std::vector<std::string> fields;
        for (int k = 0; k < 400; k++) {
            std::string f;
            const int kind = (int)(next() % 4);
            if (kind == 0) { // any mixture of number characters
                const int len = 1 + (int)(next() % 12);
                for (int m = 0; m < len; m++)
                    f += pieces[next() % (sizeof pieces - 1)];
            } else { // well-formed: sign, digits, fraction, exponent
                if (next() % 2)
                    f += '-';
                const int digits = (int)(next() % (kind == 3 ? 40 : 9));
                for (int m = 0; m < digits; m++)
                    f += (char)('0' + next() % 10);
                if (next() % 2) {
                    f += '.';
                    const int frac = (int)(next() % 20);
                    for (int m = 0; m < frac; m++)
                        f += (char)('0' + next() % 10);
                }
                if (f.empty() || f == "-")
                    f += '7';
                if (next() % 2) {
                    f += next() % 2 ? 'e' : 'E';
                    const int sign = (int)(next() % 3);
                    if (sign)
                        f += sign == 1 ? '-' : '+';
                    f += std::to_string(next() % 420);
                }
            }
            fields.push_back(f);
        }
        expect_as_strtod(fields);
    }
}

} // namespace
