// protocol: gdb's remote protocol as the stub answers it, apart from the
// program it drives: each packet's answer from the packet and a machine,
// the small interface that a program under ptrace (native.cpp) or a
// stand-in (the tests) gives. Every packet has its format in one table, and
// one parser reads its arguments: a packet that the table knows but whose
// arguments do not fit its format is answered "E01".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "target.h"

// The registers, in the order and sizes of the stub's target description
// (target.xml): the general ones, the x87's, the SSE's and orig_eax.
const int register_count = 42;
int register_size(int regno); // bytes; 0 past the last

// The program as the protocol sees it.
class machine {
  public:
    virtual ~machine() = default;
    virtual pid_t process() const = 0; // -1 while none runs
    virtual bool attached() const = 0; // attached to, not started

    // ARGV (its program "" where gdb named none) with ENV, through the
    // user's shell where WITH_SHELL, stopped before its first instruction.
    virtual bool start(std::vector<std::string> argv, const std::vector<std::string> &env, bool with_shell,
                       bool randomize, std::string &why) = 0;
    virtual bool attach(pid_t process, std::string &why) = 0;
    virtual void kill() = 0;
    virtual void detach() = 0;

    // All the registers, in the 'g' packet's order, as bytes; one of them.
    virtual bool registers(std::string &bytes) = 0;
    virtual bool set_register(int regno, const std::string &bytes) = 0;
    // The general registers (eax to gs) as 'g' begins, which a stop's
    // reply sends: all of them where the machine has no quicker way.
    virtual bool general_registers(std::string &bytes)
    {
        return registers(bytes);
    }
    virtual bool pc(uint32_t &at) = 0;
    virtual size_t read(uint32_t address, uint8_t *buf, size_t n) = 0;
    virtual bool write(uint32_t address, const uint8_t *buf, size_t n) = 0;
    virtual bool insert(uint32_t address) = 0;
    virtual bool remove(uint32_t address) = 0;
    // Watchpoints: KIND '2' write, '3' read, '4' access; false where the
    // machine cannot watch that many.
    virtual bool watch(char kind, uint32_t address, uint32_t length) = 0;
    virtual bool unwatch(char kind, uint32_t address, uint32_t length) = 0;
    // Runs on (or one instruction) with SIGNAL until it stops; a stop at a
    // watchpoint names it in stop.watch.
    virtual stop resume(bool step, int signal) = 0;

    // PROCESS's threads (its first, whose id is the process's, first) and
    // each one's name, as /proc gives it; the one that registers, a step
    // and a continue are of (gdb's Hg, or the last stop's), whose process
    // becomes the current one, false for one of no process held; and
    // whether the next resumes run that one alone, the others held where
    // they stopped (gdb's vCont with an action for that thread only), or
    // every thread.
    virtual std::vector<pid_t> threads(pid_t process) = 0;
    virtual std::string thread_name(pid_t process, pid_t thread) = 0;
    virtual pid_t selected() const = 0;
    virtual bool select_thread(pid_t thread) = 0;
    virtual void alone(bool only) = 0;
    // A signal that THREAD, not the selected one, gets as the next resume
    // runs it (gdb's vCont;CSIGNAL:THREAD beside the selected thread's).
    virtual void pass(pid_t thread, int signal) = 0;

    // gdb's environment, which a program that gdb starts gets; the
    // program's file and its auxiliary vector, from /proc.
    virtual std::vector<std::string> environment() = 0;
    virtual std::string exec_file(pid_t process) = 0;
    virtual std::string auxv() = 0;

    // Every process that the stub holds (a fork's child beside its parent,
    // where gdb asks for forks' events), the current one first, which all
    // else is of; SELECT makes another one current.
    virtual std::vector<pid_t> processes() const = 0;
    virtual bool select(pid_t process) = 0;
    // Whether a fork's child (FORKS) or a vfork's (VFORKS) is held for gdb,
    // its stop a stop::forked or stop::vforked, rather than let go.
    virtual void report_forks(bool forks, bool vforks) = 0;
    // The system calls that a continue stops at, entering and returning:
    // none unless ON, else NUMBERS, or every one where it is empty.
    virtual void catch_syscalls(bool on, const std::vector<int> &numbers) = 0;
    // What came with the signal that the program stopped for, as Linux's
    // siginfo_t lays it out.
    virtual bool siginfo(std::string &bytes) = 0;
    virtual bool set_siginfo(const std::string &bytes) = 0;
    // The directory that the programs started from now on start in (gdb's
    // "set cwd"); "" for the stub's own.
    virtual void set_directory(const std::string &directory) = 0;
};

struct session {
    explicit session(machine &with) : m(with) {}
    machine &m;
    bool acks = true;
    bool randomize = false; // gdb asks for the same addresses every run unless told otherwise
    bool with_shell = true; // gdb's "set startup-with-shell"
    bool environment_read = false;
    std::vector<std::string> env; // the program's environment, as gdb's "set environment" left it
    std::string stopped;          // the stop reply that '?' gives
    std::string exited;           // how the last program ended, for '?' once none runs
    pid_t pid = -1;               // the program's process, kept past its end for its reply
    bool interrupt = false;       // a ^C that came while the program was stopped
    // The conditions of gdb's breakpoints, by address, as agent expressions
    // (agent.h): the program stops there when one holds (or cannot be
    // told). A breakpoint with none always stops it.
    std::map<uint32_t, std::vector<std::string>> conditions;
    pid_t continue_thread = -1; // gdb's Hc, for c, s, C and S: -1 every thread
};

// The answer to packet DATA: "" for one that the stub does not know, and
// nothing at all (NONE) where gdb waits for no reply.
std::string answer(session &s, const std::string &data, bool &none);

// A ^C that came while the program was stopped (gdb sends one only while
// it runs the program, so between the steps of a stepi N, a next or an
// until): the next step or continue stops at once, with SIGINT.
void interrupt(session &s);

// gdb's numbers for the signals (its own, not Linux's).
int to_gdb_signal(int linux_signal);
int from_gdb_signal(int gdb_signal);
