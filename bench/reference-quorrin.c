/* reference-quorrin: the smallest C program with quorrin's ordinary run. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void)
{
    int failed = puts("abcdefghijklmnopqrstuvwxyz012") == EOF;

    failed |= fflush(stdout) == EOF;
    if (failed) {
        fprintf(stderr, "quorrin: write error: %s\n", strerror(errno));
        exit(1);
    }
    exit(0);
}
