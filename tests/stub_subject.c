// A subject for the lab's gdb-stub on this machine: a program that sleeps,
// forks, takes and dies of signals, or exits with a status of its own.
//   stub_subject sleep | fork | signal | exit
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
static volatile int got;
static void on_usr1(int s)
{
    got = s;
}
int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "sleep")) {
        for (int i = 0; i < 600; i++) sleep(1);
        return 0;
    }
    if (!strcmp(mode, "fork")) {
        pid_t child = fork();
        if (child == 0) {
            puts("child");
            fflush(stdout);
            _exit(3);
        }
        int status;
        waitpid(child, &status, 0);
        printf("parent: child ended %d\n", WEXITSTATUS(status));
        return 0;
    }
    if (!strcmp(mode, "signal")) {
        signal(SIGUSR1, on_usr1);
        raise(SIGUSR1);
        printf("handled %d\n", got);
        raise(SIGSEGV);
        return 0;
    }
    if (!strcmp(mode, "exit")) return 7;
    return 0;
}
