// The lab's gdb-stub on this machine (its protocol: stub_protocol_test):
// what it learns of the program from gdb's command line and "info
// inferiors"; its decoding of where an instruction goes next and what it
// touches, in a table; and that decoding held against this machine's CPU,
// stepping whole programs (the CPU's single step is the oracle).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "decode.h"
#include "program.h"
#include "target.h"

#include <cstring>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
    {"command", {"gdb", "--command", "route.gdb", "bin/quorrin"}, "bin/quorrin"},
    {"command_one_dash", {"gdb", "-command", "route.gdb", "bin/quorrin"}, "bin/quorrin"},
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

TEST(inferiors, the_current_inferiors_program)
{
    const std::string two = "  Num  Description       Connection                          Executable        \n"
                            "  1    process 42        1 (extended-remote | exec gdb-stub) /root/bin/tavrel  \n"
                            "* 2    <null>            1 (extended-remote | exec gdb-stub) /root/bin/my quorrin \n";
    EXPECT_EQ(inferiors_program(two), "/root/bin/my quorrin");
    EXPECT_EQ(inferiors_program("  Num  Description       Connection           Executable        \n"
                                "* 1    <null>                                 \n"),
              "");
    EXPECT_EQ(inferiors_program(""), "");
}

// A run's arguments as typed: the words that gdb sends a remote target,
// and those that gdb on Linux gives a program it starts without a shell.
struct arguments_case {
    const char *name;
    std::string typed;
    std::vector<std::string> sent, unquoted;
};

std::ostream &operator<<(std::ostream &out, const arguments_case &c)
{
    return out << c.name;
}

const arguments_case typings[] = {
    {"plain", "a b", {"a", "b"}, {"a", "b"}},
    {"none", "", {}, {}},
    {"white_space_around", " \ta  b\t", {"a", "b"}, {"a", "b"}},
    {"double_quotes", "\"a b\" c", {"a b", "c"}, {"\"a", "b\"", "c"}},
    {"single_quotes", "'a b'", {"a b"}, {"'a", "b'"}},
    {"backslash", "a\\ b", {"a b"}, {"a\\", "b"}},
    {"backslash_in_single_quotes", "'a\\'b' c", {"a'b", "c"}, {"'a\\'b'", "c"}},
    {"quotes_inside_a_word", "x'y'z \"\"", {"xyz", ""}, {"x'y'z", "\"\""}},
    {"shell_words", "*.c $HOME ~ >out", {"*.c", "$HOME", "~", ">out"}, {"*.c", "$HOME", "~", ">out"}},
};

class typed : public testing::TestWithParam<arguments_case> {};

TEST_P(typed, split_as_gdb_sends_and_as_linux_starts)
{
    EXPECT_EQ(remote_words(GetParam().typed), GetParam().sent);
    EXPECT_EQ(unquoted_words(GetParam().typed), GetParam().unquoted);
}

INSTANTIATE_TEST_SUITE_P(arguments, typed, testing::ValuesIn(typings),
                         [](const testing::TestParamInfo<arguments_case> &p) { return p.param.name; });

TEST(arguments, from_the_history_and_show_args)
{
    EXPECT_EQ(history_arguments("    7  run \"a b\" 'c d'"), "\"a b\" 'c d'");
    EXPECT_EQ(history_arguments("   12  r\tx"), "x");
    EXPECT_EQ(history_arguments("    3  run"), "");
    EXPECT_EQ(history_arguments("run a"), "");
    EXPECT_EQ(history_arguments("    3 run a"), "");
    EXPECT_EQ(shown_arguments("Argument list to give program being debugged when it is started is \"p\\ q \"r\"\"."),
              "p\\ q \"r\"");
    EXPECT_EQ(shown_arguments("Argument list to give program being debugged when it is started is \"\"."), "");
    EXPECT_EQ(shown_arguments("Argument list to give program being debugged when it is started is"), "");
}

TEST(arguments, the_typed_line_that_gdb_sent)
{
    char dir[] = "/tmp/stub-arguments.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    auto left = [&](const std::string &text) {
        std::string path = std::string(dir) + "/gdb-arguments.42";
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    const std::string shown = "Argument list to give program being debugged when it is started is \"'old one'\".\n";
    // A run that typed its arguments: its line; one that typed none: gdb's
    // arguments as they stand; words that neither gives: none.
    left("    4  run \"a b\"\n" + shown);
    EXPECT_EQ(typed_arguments(dir, 42, {"a b"}), "\"a b\"");
    left("    5  run\n" + shown);
    EXPECT_EQ(typed_arguments(dir, 42, {"old one"}), "'old one'");
    left("    6  run x\n" + shown);
    EXPECT_EQ(typed_arguments(dir, 42, {"y"}), "");
    // read once
    EXPECT_EQ(typed_arguments(dir, 42, {"y"}), "");
    left(shown);
    EXPECT_EQ(typed_arguments(dir, 43, {"old one"}), "");
    std::remove((std::string(dir) + "/gdb-arguments.42").c_str());
    rmdir(dir);
}

// One instruction's decoding, from its bytes at EIP with these registers,
// and memory that holds READ_AT's four bytes (and nothing else).
struct decode_case {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t eip;
    regs32 regs;
    std::vector<uint32_t> next;
    std::vector<touch> touches;
    const char *why; // "" where it decodes
    char repeat = 0; // a rep prefix's: 'r', 'e' (repe) or 'n' (repne)
    bool in_place = false;
};

std::ostream &operator<<(std::ostream &out, const decode_case &c)
{
    return out << c.name;
}

const regs32 base = {0x11, 0x22, 0x33, 0x1000, 0x8000, 0x9000, 0x2000, 0x3000, 0, 0x202, 0, 0x50000};

regs32 with(uint32_t eip, uint32_t eflags = 0x202, uint32_t ecx = 0x22)
{
    regs32 r = base;
    r.eip = eip;
    r.eflags = eflags;
    r.ecx = ecx;
    return r;
}

const decode_case decodings[] = {
    {"fall_through", {0x89, 0xd8}, 0x400, with(0x400), {0x402}, {}, ""},
    {"jump_near", {0xeb, 0x10}, 0x400, with(0x400), {0x412}, {}, ""},
    {"jump_back", {0xe9, 0xfb, 0xff, 0xff, 0xff}, 0x400, with(0x400), {0x400}, {}, "", 0, true},
    {"conditional_either_way", {0x74, 0x05}, 0x400, with(0x400), {0x402, 0x407}, {}, ""},
    {"conditional_long", {0x0f, 0x85, 0x00, 0x01, 0x00, 0x00}, 0x400, with(0x400), {0x406, 0x506}, {}, ""},
    {"loop", {0xe2, 0xfe}, 0x400, with(0x400), {0x402, 0x400}, {}, "", 0, true},
    {"jecxz", {0xe3, 0x02}, 0x400, with(0x400), {0x402, 0x404}, {}, ""},
    {"call_direct", {0xe8, 0x00, 0x01, 0x00, 0x00}, 0x400, with(0x400), {0x505}, {{0x7ffc, 4, false, true}}, ""},
    {"call_register", {0xff, 0xd3}, 0x400, with(0x400), {0x1000}, {{0x7ffc, 4, false, true}}, ""},
    // call *0x10(%ebx): the target from memory at 0x1010.
    {"call_through_memory",
     {0xff, 0x53, 0x10},
     0x400,
     with(0x400),
     {0x4242},
     {{0x1010, 4, true, false}, {0x7ffc, 4, false, true}},
     ""},
    // call *%gs:0x10, as glibc calls the vDSO: the thread's own data.
    {"call_through_gs",
     {0x65, 0xff, 0x15, 0x10, 0x00, 0x00, 0x00},
     0x400,
     with(0x400),
     {0x4343},
     {{0x50010, 4, true, false}, {0x7ffc, 4, false, true}},
     ""},
    {"jump_through_table",
     {0xff, 0x24, 0x8d, 0x00, 0x20, 0x00, 0x00},
     0x400,
     with(0x400, 0x202, 4),
     {0x4444},
     {{0x2010, 4, true, false}},
     ""},
    {"ret", {0xc3}, 0x400, with(0x400), {0x4545}, {{0x8000, 4, true, false}}, ""},
    {"ret_pops", {0xc2, 0x08, 0x00}, 0x400, with(0x400), {0x4545}, {{0x8000, 4, true, false}}, ""},
    {"int_0x80", {0xcd, 0x80}, 0x400, with(0x400), {0x402}, {}, ""},
    {"sysenter_lands_past_int_0x80", {0x0f, 0x34}, 0x400, with(0x400), {0x402, 0x404}, {}, ""},
    {"store", {0x89, 0x43, 0x08}, 0x400, with(0x400), {0x403}, {{0x1008, 4, false, true}}, ""},
    {"load_byte", {0x8a, 0x46, 0xff}, 0x400, with(0x400), {0x403}, {{0x1fff, 1, true, false}}, ""},
    {"add_to_memory", {0x01, 0x45, 0xf8}, 0x400, with(0x400), {0x403}, {{0x8ff8, 4, true, true}}, ""},
    {"lea_touches_nothing", {0x8d, 0x43, 0x08}, 0x400, with(0x400), {0x403}, {}, ""},
    {"push_memory", {0xff, 0x30}, 0x400, with(0x400), {0x402}, {{0x11, 4, true, false}, {0x7ffc, 4, false, true}}, ""},
    {"pop", {0x58}, 0x400, with(0x400), {0x401}, {{0x8000, 4, true, false}}, ""},
    {"rep_stos_a_round", {0xf3, 0xab}, 0x400, with(0x400, 0x202, 3), {0x402}, {{0x3000, 4, false, true}}, "", 'r'},
    {"rep_stos_done", {0xf3, 0xab}, 0x400, with(0x400, 0x202, 0), {0x402}, {}, "", 'r'},
    // repe cmpsb: on while the bytes are the same; repne scasb: on until
    // it finds %al.
    {"repe_cmpsb",
     {0xf3, 0xa6},
     0x400,
     with(0x400, 0x202, 3),
     {0x402},
     {{0x2000, 1, true, false}, {0x3000, 1, true, false}},
     "",
     'e'},
    {"repne_scasb", {0xf2, 0xae}, 0x400, with(0x400, 0x202, 3), {0x402}, {{0x3000, 1, true, false}}, "", 'n'},
    {"cmpsb_alone", {0xa6}, 0x400, with(0x400), {0x401}, {{0x2000, 1, true, false}, {0x3000, 1, true, false}}, ""},
    // leave reads the saved frame pointer where %ebp points, not %esp.
    {"leave", {0xc9}, 0x400, with(0x400), {0x401}, {{0x9000, 4, true, false}}, ""},
    {"pusha", {0x60}, 0x400, with(0x400), {0x401}, {{0x7fe0, 32, false, true}}, ""},
    {"enter", {0xc8, 0x08, 0x00, 0x00}, 0x400, with(0x400), {0x404}, {{0x7ffc, 4, false, true}}, ""},
    // A jump to itself, taken or not with these flags and %ecx.
    {"jump_to_itself", {0xeb, 0xfe}, 0x400, with(0x400), {0x400}, {}, "", 0, true},
    {"loop_to_itself", {0xe2, 0xfe}, 0x400, with(0x400, 0x202, 3), {0x402, 0x400}, {}, "", 0, true},
    {"loop_to_itself_last_round", {0xe2, 0xfe}, 0x400, with(0x400, 0x202, 1), {0x402, 0x400}, {}, "", 0, false},
    {"je_to_itself_taken", {0x74, 0xfe}, 0x400, with(0x400, 0x246), {0x402, 0x400}, {}, "", 0, true},
    {"je_to_itself_not_taken", {0x74, 0xfe}, 0x400, with(0x400, 0x202), {0x402, 0x400}, {}, "", 0, false},
    {"jl_to_itself_on_overflow", {0x7c, 0xfe}, 0x400, with(0x400, 0xa02), {0x402, 0x400}, {}, "", 0, true},
    {"jl_to_itself_on_sign_and_overflow", {0x7c, 0xfe}, 0x400, with(0x400, 0xa82), {0x402, 0x400}, {}, "", 0, false},
    {"far_jump", {0xea, 0x00, 0x00, 0x00, 0x00, 0x23, 0x00}, 0x400, with(0x400), {}, {}, "a far jump, call or return"},
    {"cut_short", {0xe8, 0x00}, 0x400, with(0x400), {}, {}, "not an instruction"},
};

class decoding : public testing::TestWithParam<decode_case> {};

TEST_P(decoding, goes_and_touches)
{
    const decode_case &c = GetParam();
    decoder d;
    // Memory as the cases need it: targets at 0x1010, 0x2000 + 4 * 4 and
    // gs:0x10, a return address on the stack.
    auto read = [](uint32_t address, uint32_t *value) {
        switch (address) {
        case 0x1010:
            *value = 0x4242;
            break;
        case 0x2010:
            *value = 0x4444;
            break;
        case 0x50010:
            *value = 0x4343;
            break;
        case 0x8000:
            *value = 0x4545;
            break;
        default:
            return false;
        }
        return true;
    };
    decoded got = d.decode(c.code.data(), c.code.size(), c.regs, read);
    EXPECT_EQ(got.why, c.why);
    EXPECT_EQ(got.ok, std::string(c.why).empty());
    EXPECT_EQ(got.next, c.next);
    EXPECT_EQ(got.repeat, c.repeat) << got.text;
    EXPECT_EQ(got.in_place, c.in_place) << got.text;
    ASSERT_EQ(got.touches.size(), c.touches.size()) << got.text;
    for (size_t i = 0; i < c.touches.size(); i++) {
        EXPECT_EQ(got.touches[i].address, c.touches[i].address) << got.text;
        EXPECT_EQ(got.touches[i].length, c.touches[i].length) << got.text;
        EXPECT_EQ(got.touches[i].read, c.touches[i].read) << got.text;
        EXPECT_EQ(got.touches[i].write, c.touches[i].write) << got.text;
    }
}

INSTANTIATE_TEST_SUITE_P(stub, decoding, testing::ValuesIn(decodings),
                         [](const testing::TestParamInfo<decode_case> &p) { return p.param.name; });

// A whole program stepped by this machine's CPU, from its first
// instruction to its end: at every step, where the CPU went must be one of
// the places that the decoding gave (a rep instruction's own address
// aside, where the CPU stops after each round and the stub after all).
struct program_case {
    const char *name;
    std::vector<std::string> argv;
};

std::ostream &operator<<(std::ostream &out, const program_case &c)
{
    return out << c.name;
}

const program_case programs[] = {
    {"tavrel", {PROGRAM_TAVREL}},
    {"quorrin", {PROGRAM_QUORRIN}},
    {"subject_fork", {PROGRAM_SUBJECT, "fork"}},
    {"subject_signal", {PROGRAM_SUBJECT, "signal"}},
};

class cpu : public testing::TestWithParam<program_case> {};

TEST_P(cpu, every_step_where_the_decoding_said)
{
    target t;
    std::string why;
    int null = open("/dev/null", O_RDWR);
    ASSERT_TRUE(t.start(GetParam().argv, {"PATH=/usr/bin:/bin"}, "", null, null, false, why)) << why;
    close(null);
    decoder d;
    long steps = 0;
    std::vector<std::string> wrong;
    int signal = 0;
    bool unchecked = false; // a step after a fork's stop, or one that delivers a signal
    for (;;) {
        user_regs_struct r;
        ASSERT_TRUE(t.registers(r));
        uint8_t code[16];
        size_t n = t.read(static_cast<uint32_t>(r.eip), code, 15);
        decoded x = d.decode(code, n, t.decoding_registers(r), [&](uint32_t a, uint32_t *v) {
            uint8_t b[4];
            if (t.read(a, b, 4) != 4) return false;
            std::memcpy(v, b, 4);
            return true;
        });
        ASSERT_EQ(ptrace(PTRACE_SINGLESTEP, t.pid, nullptr, reinterpret_cast<void *>(static_cast<long>(signal))), 0);
        int status;
        ASSERT_EQ(waitpid(t.pid, &status, __WALL), t.pid);
        t.ran();
        if (!WIFSTOPPED(status)) break;
        int event = status >> 16;
        unchecked = signal != 0 || unchecked;
        signal = 0;
        if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK) {
            unsigned long child;
            ptrace(PTRACE_GETEVENTMSG, t.pid, nullptr, &child);
            waitpid(static_cast<pid_t>(child), &status, __WALL);
            ptrace(PTRACE_DETACH, static_cast<pid_t>(child), nullptr, nullptr);
            unchecked = true; // the stop comes inside the system call
            continue;
        }
        if (WSTOPSIG(status) != SIGTRAP) {
            signal = WSTOPSIG(status); // delivered with the next step
            continue;
        }
        steps++;
        user_regs_struct after;
        ASSERT_TRUE(t.registers(after));
        uint32_t to = static_cast<uint32_t>(after.eip);
        if (to == static_cast<uint32_t>(r.eip) && x.text.rfind("rep", 0) == 0) continue;
        // A system call's way on is the kernel's: the stub steps it to its exit.
        if (std::exchange(unchecked, false) || x.system_call) continue;
        std::set<uint32_t> next(x.next.begin(), x.next.end());
        if ((!x.ok || !next.count(to)) && wrong.size() < 5) {
            char line[200];
            std::snprintf(line, sizeof line, "%08lx %s: went to %08x (%s)", r.eip, x.text.c_str(), to,
                          x.ok ? "not decoded" : x.why.c_str());
            wrong.push_back(line);
        }
    }
    t.pid = -1;
    EXPECT_GT(steps, 50000); // the dynamic loader, libc's start and the program
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(stub, cpu, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<program_case> &p) { return p.param.name; });

// A continue that catches system calls: it stops entering and returning
// from those caught alone (all, where none is named), and never at the
// return of the exec that a shell's start stopped in. The subject's
// "strings": printf's one write, to /dev/null, at its exit.
struct syscall_case {
    const char *name;
    const char *shell;
    std::set<int> numbers;
    std::vector<std::string> stops; // the first ones, as "entry N", "return N" or "exit N"
};

std::ostream &operator<<(std::ostream &out, const syscall_case &c)
{
    return out << c.name;
}

const syscall_case syscall_cases[] = {
    {"write", "", {4}, {"entry 4", "return 4", "exit 0"}},
    {"write_and_exit_group", "", {4, 252}, {"entry 4", "return 4", "entry 252", "exit 0"}},
    {"every_one", "", {}, {"entry 45", "return 45"}}, // brk, the loader's first
    {"every_one_after_a_shell", "/bin/sh", {}, {"entry 45", "return 45"}},
    {"write_after_a_shell", "/bin/sh", {4}, {"entry 4", "return 4", "exit 0"}},
};

class syscalls : public testing::TestWithParam<syscall_case> {};

TEST_P(syscalls, stops_at_those_caught)
{
    const syscall_case &c = GetParam();
    target t;
    std::string why;
    int null = open("/dev/null", O_RDWR);
    ASSERT_TRUE(t.start({PROGRAM_SUBJECT, "strings"}, {"PATH=/usr/bin:/bin"}, c.shell, null, null, false, why)) << why;
    close(null);
    t.catching = true;
    t.syscalls = c.numbers;
    gdb_link gdb;
    std::vector<std::string> got;
    while (got.size() < c.stops.size()) {
        stop s = t.resume(0, gdb);
        got.push_back(s.kind == stop::syscall_entry    ? "entry " + std::to_string(s.number)
                      : s.kind == stop::syscall_return ? "return " + std::to_string(s.number)
                      : s.kind == stop::exited         ? "exit " + std::to_string(s.number)
                                                       : "other " + std::to_string(s.number));
        if (gone(s)) break;
    }
    t.kill();
    EXPECT_EQ(got, c.stops);
}

INSTANTIATE_TEST_SUITE_P(stub, syscalls, testing::ValuesIn(syscall_cases),
                         [](const testing::TestParamInfo<syscall_case> &p) { return p.param.name; });

// A fork's child held beside a program of two threads: each process's
// threads its own, and a thread of either selected with its process, its
// registers its own (those kept from another thread's read dropped).
TEST(threads, of_a_fork_child_held)
{
    target t;
    std::string why;
    int null = open("/dev/null", O_RDWR);
    ASSERT_TRUE(t.start({PROGRAM_SUBJECT, "thread-fork"}, {}, "", null, null, false, why)) << why;
    close(null);
    t.report_forks = true;
    gdb_link gdb;
    stop s;
    do s = t.resume(0, gdb);
    while (s.kind == stop::stopped && s.created);
    ASSERT_EQ(s.kind, stop::forked);
    const pid_t parent = t.pid, child = s.child;
    std::vector<pid_t> parents = t.thread_ids(parent);
    ASSERT_EQ(parents.size(), 2u);
    EXPECT_EQ(parents[0], parent);
    EXPECT_EQ(t.processes(), (std::vector<pid_t>{parent, child}));
    EXPECT_EQ(t.thread_ids(child), std::vector<pid_t>{child});
    user_regs_struct in_child, beside, forking;
    ASSERT_TRUE(t.select_thread(child));
    EXPECT_EQ(t.pid, child);
    ASSERT_TRUE(t.registers(in_child));
    ASSERT_TRUE(t.select_thread(parents[1]));
    EXPECT_EQ(t.pid, parent);
    EXPECT_EQ(t.tid, parents[1]);
    ASSERT_TRUE(t.registers(beside));
    ASSERT_TRUE(t.select_thread(parent));
    ASSERT_TRUE(t.registers(forking));
    // the child is a copy of the thread that forked, on its stack; the
    // sleeper has a stack of its own
    EXPECT_EQ(in_child.esp, forking.esp);
    EXPECT_NE(beside.esp, forking.esp);
    EXPECT_FALSE(t.select_thread(-5));
    t.kill();
    EXPECT_EQ(t.pid, child);
    t.kill();
    EXPECT_EQ(t.pid, -1);
}

} // namespace
