// The relay's protocol code: packets read from a stream as it arrives
// (split across reads, several in one read, with noise and acks between),
// checksums checked, data with '}' escapes and '*' runs kept as sent, and
// what it learns of the program from gdb's command line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "packet.h"
#include "program.h"

namespace {

// An event as the table writes it: D:data, B (bad), I (^C), + and -.
std::string show(const event &e)
{
    switch (e.kind) {
    case kind::data:
        return "D:" + e.data;
    case kind::bad:
        return "B";
    case kind::interrupt:
        return "I";
    case kind::ack:
        return "+";
    case kind::nak:
        return "-";
    default:
        return "none";
    }
}

struct stream_case {
    const char *name;
    std::vector<std::string> reads;  // what each read brings
    std::vector<std::string> events; // what comes out, in order
};

std::ostream &operator<<(std::ostream &out, const stream_case &c)
{
    return out << c.name;
}

const stream_case streams[] = {
    {"one_packet", {"$qSupported#37"}, {"D:qSupported"}},
    {"upper_case_checksum", {"$g#67", "$OK#9A"}, {"D:g", "D:OK"}},
    {"split_in_the_data", {"$qSup", "ported#37"}, {"D:qSupported"}},
    {"split_before_the_checksum", {"$g#", "6", "7"}, {"D:g"}},
    {"split_at_every_byte", {"$", "m", "0", ",", "4", "#", "f", "d"}, {"D:m0,4"}},
    {"two_in_one_read", {"$g#67$?#3f"}, {"D:g", "D:?"}},
    {"acks_between", {"+$g#67+-$?#3f"}, {"+", "D:g", "+", "-", "D:?"}},
    {"noise_between", {"xx\r\n$g#67"}, {"D:g"}},
    {"bad_checksum", {"$g#68$g#67"}, {"B", "D:g"}},
    {"checksum_not_hex", {"$g#zz"}, {"B"}},
    {"interrupt", {"\x03"}, {"I"}},
    {"interrupt_between_packets", {"$c#63\x03$?#3f"}, {"D:c", "I", "D:?"}},
    // Escapes of '#', '$', '}' and '*' (each as '}' and the byte xor 0x20):
    // the data is kept as sent, the checksum taken over the escaped bytes.
    {"escaped_hash", {"$X0,1:}\x03#9f"}, {"D:X0,1:}\x03"}},
    {"escaped_dollar", {"$X0,1:}\x04#a0"}, {"D:X0,1:}\x04"}},
    {"escaped_brace", {"$X0,1:}]#f9"}, {"D:X0,1:}]"}},
    {"escaped_star", {"$X0,1:}\x0a#a6"}, {"D:X0,1:}\x0a"}},
    {"run_length", {"$0* #7a"}, {"D:0* "}},
    {"binary_split_after_brace", {"$X0,1:}", "\x03#9f"}, {"D:X0,1:}\x03"}},
    {"empty_data", {"$#00"}, {"D:"}},
};

class stream : public testing::TestWithParam<stream_case> {};

TEST_P(stream, reads_each_event_once)
{
    reader r;
    std::vector<std::string> got;
    for (const std::string &bytes : GetParam().reads) {
        feed(r, bytes);
        for (event e; (e = next(r)).kind != kind::none;) got.push_back(show(e));
    }
    EXPECT_EQ(got, GetParam().events);
    EXPECT_EQ(next(r).kind, kind::none);
}

INSTANTIATE_TEST_SUITE_P(packet, stream, testing::ValuesIn(streams),
                         [](const testing::TestParamInfo<stream_case> &p) { return p.param.name; });

TEST(packet, frame_sums_the_bytes_as_sent)
{
    EXPECT_EQ(frame("qSupported"), "$qSupported#37");
    EXPECT_EQ(frame(""), "$#00");
    EXPECT_EQ(frame("X0,1:}\x03"), "$X0,1:}\x03#9f");
}

TEST(packet, a_long_packet_over_two_reads)
{
    // A run with one argument of 2,044 characters: a vRun of 4,098 bytes.
    std::string data = "vRun;;" + std::string(4088, '4') + "14";
    std::string framed = frame(data);
    reader r;
    feed(r, framed.substr(0, 4096));
    EXPECT_EQ(next(r).kind, kind::none);
    feed(r, framed.substr(4096));
    event e = next(r);
    EXPECT_EQ(e.kind, kind::data);
    EXPECT_EQ(e.data, data);
}

// Which of gdb's packets leave a stopped program's memory as it was: after
// one of these the relay may answer a memory read that it has seen since
// the stop as the stub did; after any other it asks the stub again.
TEST(packet, keeps_memory)
{
    for (const char *p : {"m400034,20", "g", "p8", "Hgp3229.3229", "T3229", "qXfer:auxv:read::0,ffb", "qfThreadInfo",
                          "qsThreadInfo", "qAttached:3203", "qC", "qOffsets", "vCont?", "vFile:setfs:0",
                          "vFile:open:2f70726f63,0,1c0", "vFile:pread:5,1000,0", "vFile:close:5"})
        EXPECT_TRUE(keeps_memory(p)) << p;
    for (const char *p : {"",
                          "M400034,1:41",
                          "X400034,1:A",
                          "P32=ffffffff",
                          "G00",
                          "Z0,4011c0,1",
                          "z0,4011c0,1",
                          "vCont;c:p3229.-1",
                          "vCont;s:p3229.3229",
                          "c",
                          "s",
                          "vRun;",
                          "vKill;3229",
                          "qSymbol::",
                          "qRcmd,7265736574",
                          "qCRC:400000,10",
                          "vFile:pwrite:5,0,41",
                          "vFile:unlink:2f74",
                          "D",
                          "k"})
        EXPECT_FALSE(keeps_memory(p)) << p;
}

TEST(packet, unhex)
{
    EXPECT_EQ(unhex("62696e2f74617672656c"), "bin/tavrel");
    EXPECT_EQ(unhex("414243"), "ABC");
    EXPECT_EQ(unhex(""), "");
}

struct command_case {
    const char *name;
    std::vector<std::string> words;
    const char *program;
};

std::ostream &operator<<(std::ostream &out, const command_case &c)
{
    return out << c.name;
}

const command_case commands[] = {
    {"plain", {"gdb", "bin/tavrel"}, "bin/tavrel"},
    {"quiet", {"gdb", "-q", "bin/tavrel"}, "bin/tavrel"},
    {"batch_and_nx", {"gdb", "-batch", "-nx", "bin/tavrel"}, "bin/tavrel"},
    {"ex", {"gdb", "-ex", "break voice", "bin/tavrel"}, "bin/tavrel"},
    {"double_dash_ex", {"gdb", "--ex", "run", "bin/tavrel"}, "bin/tavrel"},
    {"eval_command", {"gdb", "--eval-command", "run", "bin/tavrel"}, "bin/tavrel"},
    {"iex", {"gdb", "-iex", "set confirm off", "bin/tavrel"}, "bin/tavrel"},
    {"early_iex", {"gdb", "-eiex", "set style enabled off", "bin/tavrel"}, "bin/tavrel"},
    {"early_init_command", {"gdb", "--early-init-command", "early.gdb", "bin/tavrel"}, "bin/tavrel"},
    {"script", {"gdb", "-x", "route.gdb", "bin/quorrin"}, "bin/quorrin"},
    {"init_command", {"gdb", "-ix", "init.gdb", "bin/quorrin"}, "bin/quorrin"},
    {"directory", {"gdb", "-d", "src", "bin/quorrin"}, "bin/quorrin"},
    {"data_directory", {"gdb", "-D", "/usr/share/gdb", "bin/quorrin"}, "bin/quorrin"},
    {"tty", {"gdb", "-tty", "/dev/pts/1", "bin/quorrin"}, "bin/quorrin"},
    {"interpreter", {"gdb", "-i", "mi", "bin/quorrin"}, "bin/quorrin"},
    {"option_with_equals", {"gdb", "--eval-command=run", "bin/quorrin"}, "bin/quorrin"},
    {"cd", {"gdb", "-cd", "work", "tavrel"}, "tavrel"},
    {"cd_with_equals", {"gdb", "--cd=/tmp/x", "tavrel"}, "tavrel"},
    {"args", {"gdb", "--args", "bin/tavrel", "-x", "one"}, "bin/tavrel"},
    {"args_after_options", {"gdb", "-q", "-ex", "run", "--args", "bin/quorrin", "a"}, "bin/quorrin"},
    {"no_program", {"gdb", "-q", "-ex", "run"}, ""},
    {"exec_is_no_program_word", {"gdb", "-e", "bin/tavrel"}, ""},
};

class command : public testing::TestWithParam<command_case> {};

TEST_P(command, finds_the_program)
{
    EXPECT_EQ(program_word(GetParam().words), GetParam().program);
}

INSTANTIATE_TEST_SUITE_P(gdb, command, testing::ValuesIn(commands),
                         [](const testing::TestParamInfo<command_case> &p) { return p.param.name; });

} // namespace
