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
    enum { stopped, exited, killed, exec, lost } kind = lost; // stopped: by a signal, in number
    int number = 0;                                           // the signal (Linux's numbering), or the exit status
    bool step = false;                                        // a step's own breakpoint, not one of gdb's
    bool breakpoint = false;                                  // one of gdb's breakpoints
    char watch = 0; // a watchpoint's kind ('2' write, '3' read, '4' access) where one stopped it
    uint32_t watch_address = 0;
    pid_t thread = 0;     // the thread that stopped; 0 where it is the program's end
    bool created = false; // a stop at a new thread (in thread), which gdb adds and runs on from
};

class target {
  public:
    pid_t pid = -1;
    pid_t tid = -1;        // the thread that registers, a step and a continue are of (the first: PID)
    bool attached = false; // attached to, not started: detached when gdb goes
    bool alone = false;    // a step or continue runs thread TID alone, the others held where they stopped

    // The program's threads, in the order they came (PID first).
    std::vector<pid_t> thread_ids() const;
    bool has_thread(pid_t thread) const;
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
    void detach();
    void kill();

    // The registers as ptrace has them, and the floating-point and SSE
    // state as fxsave lays it out.
    bool registers(user_regs_struct &r) const;
    bool set_registers(const user_regs_struct &r) const;
    bool fx(user_fpxregs_struct &f) const;
    bool set_fx(const user_fpxregs_struct &f) const;
    regs32 decoding_registers(const user_regs_struct &r) const;

    // Memory as the program has it (gdb's breakpoints left out of what is
    // read, kept under what is written); false where none of it could be
    // read or written.
    size_t read(uint32_t address, uint8_t *buf, size_t n) const;
    bool write(uint32_t address, const uint8_t *buf, size_t n);

    // gdb's breakpoints: an int3 each, in memory while the program runs.
    bool insert(uint32_t address);
    bool remove(uint32_t address);

    // Runs on with SIGNAL (0 for none) until it stops. While it runs, what
    // gdb sends on GDB is read: a ^C there sends the program SIGINT. A
    // fork's child is freed of every breakpoint and let go on the way.
    stop resume(int signal, gdb_link &gdb);
    // One instruction, stepped in software, with SIGNAL delivered first;
    // its decoding in DONE.
    stop step(int signal, decoded &done, gdb_link &gdb);

  private:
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
    void run_others();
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
    bool poke(pid_t process, uint32_t address, uint8_t byte) const;
    stop wait_stop(gdb_link &gdb);
    uint32_t handler_of(int signal);
    void let_go_child(pid_t child);
};
