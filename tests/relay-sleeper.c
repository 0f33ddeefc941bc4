/* A program that waits, for gdb's ^C to stop: the relay's tests. */
#include <unistd.h>

int main(void)
{
    for (int i = 0; i < 600; i++)
        sleep(1);
    return 0;
}
