"""seed: a class's secret seed, made and read. With the seed, anyone can
work out every learner's answers, and with a weak one a learner can test
guesses offline against their own line: it is made from the system's
random source, kept in a file of its own that only its owner can read, and
refused where others could have read it, changed it or put it there.

    ./exercise seed FILE        makes a seed: 32 random bytes, mode 0600"""
import argparse
import errno
import os
import stat
import sys

SIZE = 32


class BadSeed(Exception):
    """A seed file that a class build does not take."""


def make_seed(path):
    """32 random bytes into PATH, a new file of mode 0600."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    except FileExistsError:
        raise BadSeed(f"'{path}' is there already; a seed is never overwritten")
    except OSError as e:
        raise BadSeed(f"cannot make '{path}': {e.strerror}") from e
    try:
        os.fchmod(fd, 0o600)
        data = os.urandom(SIZE)
        while data:
            data = data[os.write(fd, data):]
        os.fsync(fd)
    finally:
        os.close(fd)


def read_seed(path, warn):
    """The seed in PATH, read once; WARN gets a line for what is unwise but
    no danger yet."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise BadSeed(f"the seed file '{path}' is a symbolic link; keep the seed in a file of its own") from e
        raise BadSeed(f"cannot read the seed file '{path}': {e.strerror}")
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise BadSeed(f"the seed file '{path}' is not a regular file; keep the seed in a file of its own")
        if info.st_uid != os.geteuid():
            raise BadSeed(f"the seed file '{path}' belongs to another user; use a seed of your own")
        if info.st_mode & 0o022:
            raise BadSeed(f"others can write the seed file '{path}'; make a new seed (./exercise seed FILE)")
        seed = b""
        while chunk := os.read(fd, 65536):
            seed += chunk
    except OSError as e:
        raise BadSeed(f"cannot read the seed file '{path}': {e.strerror}") from e
    finally:
        os.close(fd)
    directory = os.path.dirname(os.path.abspath(path))
    folder = os.stat(directory)
    if folder.st_mode & 0o002 and not folder.st_mode & stat.S_ISVTX:
        raise BadSeed(f"the seed file '{path}' is in a directory that anyone can write ({directory}), "
                      "where anyone could have put it; keep it in a directory of your own")
    if folder.st_mode & 0o022:
        warn(f"warning: others can write the directory of the seed file '{path}' ({directory}); "
             "keep it in a directory of your own")
    if len(seed) < 16:
        raise BadSeed(f"the seed file '{path}' holds fewer than 16 bytes")
    if len(set(seed)) < 8:
        raise BadSeed(f"the seed file '{path}' is plainly weak (it has fewer than 8 different bytes); "
                      "make a new seed (./exercise seed FILE)")
    text = seed.strip()
    if all(32 <= b < 127 or b in b"\t\n\r" for b in seed) and len(text) < 20:
        raise BadSeed(f"the seed file '{path}' holds a text shorter than a passphrase would be; "
                      "make a new seed (./exercise seed FILE)")
    if info.st_mode & 0o044:
        warn(f"warning: others can read the seed file '{path}'; chmod 600 it")
    return seed


def main(argv=None):
    parser = argparse.ArgumentParser(prog="./exercise seed", description="Makes a class's secret seed.")
    parser.add_argument("file", metavar="FILE", help="a new file, which only you may read")
    args = parser.parse_args(argv)
    try:
        make_seed(args.file)
    except BadSeed as e:
        print(f"seed: {e}", file=sys.stderr)
        return 2
    print(f"seed: made {args.file} ({SIZE} random bytes, mode 0600); keep it away from the class and "
          "out of version control")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
