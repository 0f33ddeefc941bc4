// ustar.h: the tar header (POSIX ustar) as the lab's programs read and
// write it: lab-begin reads the page's handout, lab-keep writes the
// learner's work. Each field's offset in the 512-byte block.
#pragma once
#include <cstddef>

namespace ustar {

enum : size_t {
    name = 0,
    mode = 100,
    uid = 108,
    gid = 116,
    size = 124,
    mtime = 136,
    checksum = 148,
    type = 156,
    link = 157,
    magic = 257,
    uname = 265,
    gname = 297,
    devmajor = 329,
    devminor = 337,
    prefix = 345,
    block = 512,
};
// "ustar", its NUL, and the version "00".
inline constexpr char magic_version[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};

// A header's octal field (digits, then NULs or spaces), or -1.
inline long long number(const unsigned char *field, size_t width)
{
    long long value = 0;
    size_t i = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; i++) {
        if (value > (0x7fffffffffffffffLL >> 3)) return -1;
        value = value * 8 + (field[i] - '0');
    }
    if (i == 0) return -1;
    for (; i < width; i++)
        if (field[i] != '\0' && field[i] != ' ') return -1;
    return value;
}

// The block's sum, with its checksum field counted as spaces.
inline unsigned sum(const unsigned char *header)
{
    unsigned total = 0;
    for (size_t i = 0; i < block; i++) total += i >= checksum && i < checksum + 8 ? ' ' : header[i];
    return total;
}

} // namespace ustar
