// target: one i386 program under ptrace, as the stub drives it: started or
// attached, its registers and memory, a continue, and a step made in
// software (a breakpoint where the instruction can go next, since the
// lab's emulated CPU never raises the single-step trap).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>
#include <sys/user.h>

#include "decode.h"

// gdb's end of the connection, as a wait watches it while the program
// runs: what gdb sends is kept in PENDING for the protocol, but a ^C,
// which asks for a stop and is counted.
struct gdb_link {
    int fd = -1; // -1: nothing to watch
    std::string pending;
    int interrupts = 0;
    bool closed = false; // gdb went away
};

// Why a program stopped, or how it ended.
struct stop {
    // forked, vforked: a fork's child held in child; syscall_entry,
    // syscall_return: at a system call that gdb catches, in number.
    enum kinds { stopped, exited, killed, exec, lost, forked, vforked, vfork_done, syscall_entry, syscall_return };
    kinds kind = lost;       // stopped: by a signal, in number
    int number = 0;          // the signal (Linux's numbering), or the exit status
    bool step = false;       // a step's own breakpoint, not one of gdb's
    bool breakpoint = false; // one of gdb's breakpoints
    char watch = 0;          // a watchpoint's kind ('2' write, '3' read, '4' access) where one stopped it
    uint32_t watch_address = 0;
    pid_t child = 0;          // a fork's
    bool interrupted = false; // a ^C came after the program had stopped otherwise: it stops the next resume
    pid_t thread = 0;         // the thread that stopped; 0 where it is the program's end
    bool created = false;     // a stop at a new thread (in thread), which gdb adds and runs on from
};

// Whether the program is gone after STOP.
inline bool gone(const stop &s)
{
    return s.kind == stop::exited || s.kind == stop::killed || s.kind == stop::lost;
}

class target {
  public:
    pid_t pid = -1;
    pid_t tid = -1;        // the thread that registers, a step and a continue are of (the first: PID)
    bool attached = false; // attached to, not started: detached when gdb goes
    std::string directory; // where a program starts ("" for the stub's own)
    bool alone = false;    // a step or continue runs thread TID alone, the others held where they stopped

    // PROCESS's threads (of the current one or of one held), in the order
    // they came (PROCESS first). SELECT_THREAD makes THREAD the one that
    // registers, a step and a continue are of, and its process the current
    // one.
    std::vector<pid_t> thread_ids(pid_t process) const;
    bool select_thread(pid_t thread);
    // A signal for THREAD (not TID) as it runs on next.
    void pass(pid_t thread, int signal);

    // The program started from ARGV (its path first) with the environment
    // ENV, through SHELL -c "exec PROGRAM ARGS" as gdb on Linux starts it
    // (the shell's redirections and its environment) where SHELL is not
    // empty, stopped before its first instruction, with standard input and
    // output IN and OUT and,
    // where RANDOMIZE is false, the addresses it would have under gdb on
    // Linux. false, with the reason in WHY, where it could not start.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &shell,
               int in, int out, bool randomize, std::string &why);
    bool attach(pid_t process, std::string &why);
    // The current process let go, or killed; another that the stub holds
    // (a fork's child) is current in its place.
    void detach();
    void kill();

    // A fork's child: held, stopped, for gdb where it asks for the fork's
    // events (REPORT_FORKS, REPORT_VFORKS), else freed of every breakpoint
    // and let go. Every process held, the current one first; SELECT makes
    // another the current one, which all else is of.
    bool report_forks = false, report_vforks = false;
    std::vector<pid_t> processes() const;
    bool select(pid_t process);

    // The system calls that a continue stops at, entering and returning,
    // where CATCHING: those in SYSCALLS, or every one where it is empty.
    bool catching = false;
    std::set<int> syscalls;

    // What came with the signal that the program stopped for.
    bool siginfo(siginfo_t &info) const;
    bool set_siginfo(const siginfo_t &info) const;

    // The registers as ptrace has them (kept from a stop until the program
    // runs: a program run by other means than these, a test's own
    // ptrace, is told with ran()), and the floating-point and SSE state as
    // fxsave lays it out.
    bool registers(user_regs_struct &r) const;
    bool set_registers(const user_regs_struct &r) const;
    bool fx(user_fpxregs_struct &f) const;
    bool set_fx(const user_fpxregs_struct &f) const;
    regs32 decoding_registers(const user_regs_struct &r) const;
    void ran() const
    {
        have_known = false;
        bases.clear();
    }

    // Memory as the program has it (gdb's breakpoints left out of what is
    // read, kept under what is written); false where none of it could be
    // read or written.
    size_t read(uint32_t address, uint8_t *buf, size_t n) const;
    bool write(uint32_t address, const uint8_t *buf, size_t n);

    // gdb's breakpoints: an int3 each, in memory while the program runs.
    bool insert(uint32_t address);
    bool remove(uint32_t address);

    // Runs on with SIGNAL (0 for none) until it stops. While it runs, what
    // gdb sends on GDB is read: a ^C there sends the program SIGINT.
    stop resume(int signal, gdb_link &gdb);
    // One instruction, stepped in software, with SIGNAL delivered first;
    // its decoding in DONE.
    stop step(int signal, decoded &done, gdb_link &gdb);
    // The terminal's Ctrl-\ that came while the program was stopped, which
    // on Linux goes to gdb (in the terminal's foreground then): forgotten.
    void drop_quits();

  private:
    // The registers as the program's stop left them, or as the stub set
    // them since, until it runs again: one PTRACE_GETREGS a stop. And the
    // bases of its fs and gs segments by selector, which only a system
    // call changes (set_thread_area), kept over the steps between.
    mutable user_regs_struct known{};
    mutable bool have_known = false;
    mutable std::map<unsigned long, uint32_t> bases;
    // Every thread of the program, each stopped or running. All stop
    // together: at one's stop the stub stops the others (SIGSTOP), and
    // what stopped one of them meanwhile is kept for later.
    struct thread_state {
        bool running = false;
        bool stop_sent = false; // the stub's SIGSTOP, which has not stopped it yet
        int pending = 0;        // a signal that stopped it while the others were stopped
        int given = 0;          // a signal that gdb gives it as it runs on
        int request = 0;        // how it runs (PTRACE_CONT, PTRACE_SYSCALL)
        unsigned order = 0;     // when it came
    };
    std::map<pid_t, thread_state> threads;
    unsigned made = 0;      // threads so far, for their order
    std::set<pid_t> early;  // threads and fork children whose first stop came before their parent's event
    bool creations = false; // a new thread stops the program (in a continue), for gdb to learn of it then
    void add_thread(pid_t thread, bool run);
    bool run(pid_t thread, int request, int signal);
    void run_others(int request);
    void stop_others();
    void ended();
    int wait_for(pid_t thread, int &status, int request);
    bool back_up(pid_t thread, bool gdbs);
    bool pending_stop(int signal, stop &s);
    bool over_set = false; // the program ended while its threads were stopped: OVER, at the next resume
    stop over;
    std::map<uint32_t, uint8_t> breakpoints; // gdb's, and what they cover
    std::map<uint32_t, uint8_t> planted;     // a step's, while it runs
    decoder decode;
    int mem = -1;      // /proc/PID/mem
    int children = -1; // SIGCHLD, as a signalfd
    bool open_memory();
    uint32_t base_of(unsigned long selector) const;
    bool poke(pid_t process, uint32_t address, uint8_t byte) const;
    stop wait_stop(gdb_link &gdb);
    void open_signals();
    uint32_t handler_of(int signal);
    void let_go_child(pid_t child);
    // A process that the stub holds while another is current.
    struct held {
        pid_t pid;
        bool attached;
        int mem;
        std::map<uint32_t, uint8_t> breakpoints;
        bool in_syscall;
        pid_t tid;
        std::map<pid_t, thread_state> threads;
        bool over_set;
        stop over;
    };
    std::vector<held> others;
    bool exec_return = false; // at the start's exec, whose return gdb on Linux never sees
    bool in_syscall = false;  // stopped inside a system call: at its entry, or at a fork's event
    void hold();              // the current process among the others, none current
    void next_process();      // the first of the others current, in place of one gone
    bool syscall_caught(stop &s);
};
