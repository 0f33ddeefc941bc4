"""emit: a tool's whole output, written once and checked, as a tool whose
output feeds a file or a pipe must."""
import errno
import os
import sys


def emit(program, text):
    """TEXT to standard output: 0, or 1 with 'PROGRAM: write error: REASON'
    on standard error (nothing for a reader that went away)."""
    data = text.encode("utf-8")
    try:
        while data:
            data = data[os.write(sys.stdout.fileno(), data):]
    except OSError as e:
        if e.errno != errno.EPIPE:
            print(f"{program}: write error: {e.strerror}", file=sys.stderr)
        return 1
    return 0
