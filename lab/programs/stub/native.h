// native: the protocol's machine for a program that runs here under
// ptrace (target.cpp): gdb's registers from ptrace's and fxsave's, a
// program found and started as gdb on Linux starts it, and watchpoints kept
// in software, as x86's four debug registers would keep them (each
// instruction's memory held against them, a watched continue a run of
// steps).
#pragma once

#include "protocol.h"
#include "target.h"

struct watchpoint {
    char kind; // '2' write, '3' read, '4' access
    uint32_t address, length;
};

class native : public machine {
  public:
    explicit native(gdb_link &gdb) : link(gdb) {}
    target t;

    pid_t process() const override
    {
        return t.pid;
    }
    bool attached() const override
    {
        return t.attached;
    }
    bool start(std::vector<std::string> argv, const std::vector<std::string> &env, bool with_shell, bool randomize,
               std::string &why) override;
    bool attach(pid_t process, std::string &why) override;
    void kill() override;
    void detach() override;
    bool registers(std::string &bytes) override;
    bool set_register(int regno, const std::string &bytes) override;
    bool general_registers(std::string &bytes) override;
    bool pc(uint32_t &at) override;
    size_t read(uint32_t address, uint8_t *buf, size_t n) override
    {
        return t.pid < 0 ? 0 : t.read(address, buf, n);
    }
    bool write(uint32_t address, const uint8_t *buf, size_t n) override
    {
        return t.write(address, buf, n);
    }
    bool insert(uint32_t address) override
    {
        return t.insert(address);
    }
    bool remove(uint32_t address) override
    {
        return t.remove(address);
    }
    bool watch(char kind, uint32_t address, uint32_t length) override;
    bool unwatch(char kind, uint32_t address, uint32_t length) override;
    stop resume(bool step, int signal) override;
    std::vector<pid_t> threads(pid_t process) override
    {
        return t.thread_ids(process);
    }
    std::string thread_name(pid_t process, pid_t thread) override;
    pid_t selected() const override
    {
        return t.tid;
    }
    bool select_thread(pid_t thread) override
    {
        if (thread != t.tid) kept.clear(); // the registers kept were another thread's
        return t.select_thread(thread);
    }
    void alone(bool only) override
    {
        t.alone = only;
    }
    void pass(pid_t thread, int signal) override
    {
        t.pass(thread, signal);
    }
    std::vector<std::string> environment() override;
    std::string exec_file(pid_t process) override;
    std::string auxv() override;
    std::vector<pid_t> processes() const override
    {
        return t.processes();
    }
    bool select(pid_t process) override
    {
        if (process != t.pid) kept.clear(); // the registers kept were another process's
        return t.select(process);
    }
    void report_forks(bool forks, bool vforks) override
    {
        t.report_forks = forks;
        t.report_vforks = vforks;
    }
    void catch_syscalls(bool on, const std::vector<int> &numbers) override
    {
        t.catching = on;
        t.syscalls = std::set<int>(numbers.begin(), numbers.end());
    }
    bool siginfo(std::string &bytes) override;
    bool set_siginfo(const std::string &bytes) override;
    void set_directory(const std::string &directory) override;

  private:
    gdb_link &link;
    std::vector<watchpoint> watches;
    // The registers as 'g' gives them, from the stop until the program
    // runs or one is set: a stop's reply, gdb's reads and a condition
    // share one ptrace of each kind.
    std::string kept;
};

// The debug registers that an i386 CPU needs to watch LENGTH bytes at
// ADDRESS: one for each aligned piece of one, two or four bytes.
size_t registers_for(uint32_t address, uint32_t length);

// The watchpoint of WATCHES that an instruction which touched TOUCHES set
// off, into ST; false for none.
bool watched(const std::vector<watchpoint> &watches, const std::vector<touch> &touches, stop &st);
