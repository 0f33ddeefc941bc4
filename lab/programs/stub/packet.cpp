/*
 * Turns the byte stream into events and data into packets. Bytes go in through feed, which only
 * appends to the reader's buffer, and each call of next takes at most one event off its front, so
 * a caller goes on calling until it gets kind::none. An unfinished packet stays buffered for the
 * bytes still to come.
 */
#include "packet.h"

#include <cstdio>

namespace {

int digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

unsigned sum(std::string_view data)
{
    unsigned total = 0;
    for (unsigned char c : data) total += c;
    return total & 0xff;
}

} // namespace

std::string frame(std::string_view data)
{
    // Four chars are just enough for '#', two digits and the closing NUL, because sum never
    // exceeds 0xff.
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum(data));
    std::string out;
    out.reserve(data.size() + 4);
    out += '$';
    out += data;
    out += tail;
    return out;
}

void feed(reader &r, std::string_view bytes)
{
    r.buf.append(bytes);
}

event next(reader &r)
{
    std::string &buf = r.buf;
    size_t at = 0;
    while (at < buf.size()) {
        char c = buf[at];
        if (c == '+' || c == '-' || c == '\x03') {
            buf.erase(0, at + 1);
            return {c == '+' ? kind::ack : c == '-' ? kind::nak : kind::interrupt, {}};
        }
        if (c != '$') {
            at++; // noise between packets
            continue;
        }
        // '#' never stands in a packet's data unescaped: it is sent as "}\x03".
        size_t hash = buf.find('#', at + 1);
        // The noise goes but the '$' stays in front, so that a '+' or '-' in a half-read packet's
        // data is not taken for an ack next time.
        if (hash == std::string::npos || hash + 2 >= buf.size()) {
            buf.erase(0, at);
            return {};
        }
        // A view into buf: it must be copied into the event before the erase below.
        std::string_view data(buf.data() + at + 1, hash - at - 1);
        int high = digit(buf[hash + 1]), low = digit(buf[hash + 2]);
        event e{kind::bad, {}};
        if (high >= 0 && low >= 0 && static_cast<unsigned>(high * 16 + low) == sum(data))
            e = {kind::data, std::string(data)};
        buf.erase(0, hash + 3);
        return e;
    }
    buf.clear();
    return {};
}

std::string unhex(std::string_view hex)
{
    std::string out;
    // "6162" gives "ab"; an odd last digit is dropped, and a bad digit ends the result there.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) break;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}
