// lab-line: the page's first line, applied at the lab's start: the size and
// modes of the terminal on standard input and the clock, in one program
// where stty and date would be two (the learner waits for each before the
// prompt).
//   lab-line COLUMNS ROWS SECONDS
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <sys/ioctl.h>
#include <termios.h>

// TEXT as a number from 1 to MAX, or 0 where it is not one.
static long long number(const char *text, long long max)
{
    char *end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 1 && value <= max ? value : 0;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: lab-line COLUMNS ROWS SECONDS\n");
        return 2;
    }
    long long columns = number(argv[1], 9999), rows = number(argv[2], 9999);
    long long seconds = number(argv[3], std::numeric_limits<time_t>::max());
    int status = 0;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns ? columns : 80);
    size.ws_row = static_cast<unsigned short>(rows ? rows : 24);
    if (ioctl(0, TIOCSWINSZ, &size) != 0) {
        std::fprintf(stderr, "lab-line: the terminal's size: %s\n", std::strerror(errno));
        status = 1;
    }
    // The console's modes as stty sane leaves them: the kernel's for a
    // serial line differ in these two.
    termios modes{};
    bool moded = tcgetattr(0, &modes) == 0;
    modes.c_iflag |= BRKINT | IMAXBEL;
    if (!moded || tcsetattr(0, TCSANOW, &modes) != 0) {
        std::fprintf(stderr, "lab-line: the terminal's modes: %s\n", std::strerror(errno));
        status = 1;
    }
    timespec now{};
    now.tv_sec = static_cast<time_t>(seconds);
    if (seconds && clock_settime(CLOCK_REALTIME, &now) != 0) {
        std::fprintf(stderr, "lab-line: the clock: %s\n", std::strerror(errno));
        status = 1;
    }
    return status;
}
