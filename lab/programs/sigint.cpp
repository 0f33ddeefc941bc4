// lab-sigint.so, which gdb-relay preloads into each program that gdb runs
// in the lab. qemu's debugger stub reads nothing from gdb while the program
// runs, so gdb's ^C reaches the program as the relay's SIGINT to qemu; and
// qemu leaves a signal that the program does not catch to the machine,
// which ends qemu with the program. With a handler for SIGINT in the
// program, qemu takes the signal and tells gdb, which stops there as it
// does on Linux. Should the program go on with the signal (gdb's "signal
// SIGINT"), the handler does as the default would: the program ends by
// SIGINT. The program, and what it starts, see the environment that gdb
// gave it: the relay's LD_PRELOAD is taken out again.
#include <csignal>
#include <cstdlib>

namespace {

void interrupted(int)
{
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
}

__attribute__((constructor)) void lab_sigint()
{
    struct sigaction now {};
    if (sigaction(SIGINT, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
        struct sigaction caught {};
        caught.sa_handler = interrupted;
        sigemptyset(&caught.sa_mask);
        sigaction(SIGINT, &caught, nullptr);
    }
    // The program's own LD_PRELOAD, if it had one, as the relay kept it.
    if (const char *own = getenv("LAB_OWN_PRELOAD"))
        setenv("LD_PRELOAD", own, 1);
    else
        unsetenv("LD_PRELOAD");
    unsetenv("LAB_OWN_PRELOAD");
}

} // namespace
