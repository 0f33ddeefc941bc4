// Links only when the 32-bit C and C++ headers and libraries are present.
#include <cstdint>
#include <stdio.h>

int main()
{
    return puts("") == EOF;
}
