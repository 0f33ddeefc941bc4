// tavrel: ends before it reaches its secret.
#include <stdio.h>
#include <stdlib.h>

#include "enciphered_message.h"
// The line enciphered, made by the build from answers.sh; a class build
// gives each learner a line and a key of their own.
#include "tavrel-message.h"

extern "C" {

ROUTINE_NEVER_RETURNING void voice()
{
    exit(0);
}

// Set up afresh on every call, so that a second call prints the same line.
ROUTINE void secret()
{
    enciphered_message<MESSAGE_LENGTH> message = {MESSAGE};

    decipher(message.bytes, message.length, message.key);
    (void)puts(reinterpret_cast<const char *>(message.bytes));
}
} // extern "C"

int main()
{
    voice();
    secret();
    return 0;
}
