// gdb's remote serial protocol, as the stub reads and writes it: packets
// "$DATA#CC" (CC the sum of DATA's bytes, modulo 256, in two hex digits),
// acks '+' and '-', and ^C (0x03) between packets. DATA is kept as it
// came, '}' escapes and '*' runs included: the one packet that carries
// binary data (X) takes its escapes out itself.
#pragma once

#include <string>
#include <string_view>

enum class kind {
    none,      // nothing whole yet: read more
    data,      // a packet with a good checksum; its data in event.data
    bad,       // a packet whose checksum does not match (or is no hex)
    interrupt, // ^C
    ack,       // '+'
    nak,       // '-': the last packet sent should come again
};

struct event {
    enum kind kind = kind::none;
    std::string data;
};

// What one side has sent and no event has taken yet.
struct reader {
    std::string buf;
};

// The packet for DATA, with its checksum.
std::string frame(std::string_view data);

// BYTES, as read from the stream.
void feed(reader &r, std::string_view bytes);

// The next whole event of what was fed, or kind::none. Bytes that begin
// no event (noise between packets) are dropped.
event next(reader &r);

// The bytes that a vRun argument's hex digits stand for.
std::string unhex(std::string_view hex);
