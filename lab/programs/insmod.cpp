// lab-insmod: loads kernel modules, in the order given, for the lab's first
// process (a guest without kmod, whose libraries it would bring).
//   lab-insmod MODULE.ko...
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Reads each file whole into memory and hands the image to the kernel with the raw init_module
// system call. A module that fails is reported and the later ones are still tried, so status 1
// means at least one failed.
int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: lab-insmod MODULE.ko...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; i++) {
        int fd = open(argv[i], O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            std::fprintf(stderr, "lab-insmod: %s: %s\n", argv[i], std::strerror(errno));
            status = 1;
            continue;
        }
        std::vector<char> image(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // One read may return fewer bytes than asked for; an error or an early end leaves done
        // short of the image's size.
        while (done < image.size()) {
            ssize_t n = read(fd, image.data() + done, image.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        // The length is tested first, so a partial image never reaches the kernel.
        if (done != image.size() || syscall(SYS_init_module, image.data(), image.size(), "") != 0) {
            std::fprintf(stderr, "lab-insmod: %s: %s\n", argv[i],
                         done != image.size() ? "short read" : std::strerror(errno));
            status = 1;
        }
    }
    return status;
}
