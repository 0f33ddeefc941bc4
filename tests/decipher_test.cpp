// Unit tests of decipher over a table of small records.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "enciphered_message.h"

namespace {

// Only key[0] to key[3] take part in deciphering; the fifth byte mirrors the stored key's trailing
// byte and must not affect the result.
struct row {
    const char *name;
    std::vector<unsigned char> enciphered;
    std::array<unsigned char, 5> key;
    std::vector<unsigned char> plain;
};

// Enciphered zeros make the output show the key itself: in key_position_is_i_mod_4, index 4 must
// give 0x01 again, where a five-byte cycle would give 0x80. In enciphered_zero_in_middle, 0x00 ^
// 'o' yields 'o' and the bytes after it must still be deciphered.
const row rows[] = {
    {"length_0", {}, {0x11, 0x22, 0x33, 0x44, 0}, {}},
    {"length_1", {0x29}, {0x61, 0x62, 0x63, 0x64, 0}, {'H'}},
    {"length_3", {0x01, 0x02, 0x03}, {0x40, 0x60, 0x60, 0x70, 0}, {'A', 'b', 'c'}},
    {"length_4", {0x00, 0x00, 0x00, 0x00}, {'k', 'e', 'y', 's', 0}, {'k', 'e', 'y', 's'}},
    {"length_5", {0x2a, 0x2b, 0x29, 0x2b, 0x2e}, {0x5a, 0x5a, 0x5a, 0x5a, 0}, {'p', 'q', 's', 'q', 't'}},
    {"key_position_is_i_mod_4",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0x01, 0x02, 0x04, 0x08, 0x80},
     {0x01, 0x02, 0x04, 0x08, 0x01, 0x02, 0x04, 0x08, 0x01, 0x02}},
    {"ends_part_way_through_key",
     {0xfe, 0xfd, 0xfb, 0xf7, 0xef, 0xdf, 0xbf},
     {0xff, 0xff, 0xff, 0xff, 0},
     {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40}},
    {"enciphered_zero_in_middle",
     {0x13, 0x00, 0x0f, 0x1a, 0x17, 0x1d},
     {'r', 'o', 'c', 'k', 0},
     {'a', 'o', 'l', 'q', 'e', 'r'}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in row's namespace.
void PrintTo(const row &r, std::ostream *out)
{
    *out << r.name;
}

class decipher_rows : public testing::TestWithParam<row> {};

// The record as a routine holds it: the bytes, the terminator, and a guard
// after them that nothing may touch.
std::vector<unsigned char> stored(const row &r)
{
    std::vector<unsigned char> bytes = r.enciphered;
    bytes.push_back(0x00);
    bytes.push_back(0xa5);
    return bytes;
}

TEST_P(decipher_rows, yields_plain_text_and_keeps_terminator)
{
    const row &r = GetParam();
    std::vector<unsigned char> bytes = stored(r);
    const int32_t length = static_cast<int32_t>(r.enciphered.size());

    decipher(bytes.data(), length, r.key.data());

    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + length), r.plain);
    // One pass too many would show here: for length_3 it would turn this byte into 0x00 ^ 0x70.
    EXPECT_EQ(bytes[length], 0x00) << "terminator";
    EXPECT_EQ(bytes[length + 1], 0xa5) << "guard after the array";
}

TEST_P(decipher_rows, twice_restores_enciphered_bytes)
{
    const row &r = GetParam();
    std::vector<unsigned char> bytes = stored(r);
    const int32_t length = static_cast<int32_t>(r.enciphered.size());

    decipher(bytes.data(), length, r.key.data());
    decipher(bytes.data(), length, r.key.data());

    // XOR with the same key byte twice cancels out, so the whole buffer must match, terminator and
    // guard included.
    EXPECT_EQ(bytes, stored(r));
}

// Row names become test name suffixes, so each must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(table, decipher_rows, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<row> &p) { return std::string(p.param.name); });

} // namespace
