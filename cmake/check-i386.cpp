// Links only when the 32-bit C and C++ headers and libraries are present.
#include <cstdint>
#include <stdio.h>

static_assert(sizeof(void *) == 4, "not a 32-bit target");

int main()
{
    return puts("") == EOF;
}
