/* reference-tavrel: the smallest C program with tavrel's ordinary run. */
#include <stdlib.h>

int main(void)
{
    exit(0);
}
