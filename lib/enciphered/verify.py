"""verify: every handout of a class build held against its answer key,
before the class gets them.

    ./exercise verify OUT_DIR

For each row of OUT_DIR/answers.csv: the archive is there with the row's
SHA-256, its SHA256SUMS lists every file and holds, its script of the files
for the lab holds the handout's files as they are; quorrin prints the
row's line, and its secret prints it for the row's value called from gdb;
tavrel's secret, called from gdb, prints the row's line; the handout's
check takes the row's answers and turns another learner's away; and no
line stands in the handout outside the programs. Learners in parallel, one
per core. One line per learner that does not hold, then a summary.
Status 0: every learner holds; 1: some do not; 2: bad use.
"""
import argparse
import atexit
import concurrent.futures
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading

from . import plaintext
from .archive import LAB_FILES, files_of, read_lab_files
from .emit import emit
from .key import BadKey, read_key
from .programs import PROGRAMS, answer_fields, line_field, program_of, unlock_field, unlock_text


ANSWERS = answer_fields()


class Fault(Exception):
    """One learner's handout does not hold."""


# Learners are checked in threads, and a child forked while another thread
# writes a program keeps that file open for writing until it execs: running
# the program then fails with "Text file busy". So no fork while a handout
# is unpacked.
forking = threading.Lock()


def run(args, timeout=120):
    """ARGS run with no input: (status, standard output)."""
    with forking:
        try:
            child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        except FileNotFoundError:
            if not os.path.isfile(args[0]):
                raise
            raise Fault(f"{os.path.basename(args[0])} does not start on this machine: its loader, "
                        "/lib/ld-linux.so.2, is missing (apt-get install libc6-i386)")
    try:
        out, _ = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        raise
    return child.returncode, out


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def gdb(program, *commands):
    """What PROGRAM writes to standard output, run under gdb with COMMANDS
    after a stop in main."""
    with tempfile.NamedTemporaryFile(dir=os.path.dirname(program)) as out:
        args = ["gdb", "-batch", "-nx", "-iex", "set debuginfod enabled off", "-ex", "set confirm off",
                "-ex", "break main", "-ex", f"run >{out.name}"]
        for command in commands:
            args += ["-ex", command]
        run(args + [program])
        return open(out.name, "rb").read().decode("utf-8", "replace")


def holds(out, row, other, work):
    archive = os.path.join(out, row["archive"])
    if not os.path.isfile(archive):
        raise Fault(f"no archive {row['archive']}")
    if sha256(archive) != row["archive_sha256"]:
        raise Fault(f"{row['archive']} is not the archive the key names (another SHA-256)")
    top = os.path.basename(archive)[:-len(".tar.gz")]
    try:
        with tarfile.open(archive) as tar:
            members = tar.getmembers()
            for member in members:
                parts = member.name.split("/")
                if (parts[0] != top or ".." in parts or member.name.startswith("/")
                        or not (member.isfile() or member.isdir())):
                    raise Fault(f"{row['archive']} holds {member.name!r}, which no handout holds")
            with forking:
                tar.extractall(work, members=members)
    except (tarfile.TarError, OSError, EOFError) as e:
        raise Fault(f"{row['archive']} does not unpack: {e}")
    handout = os.path.join(work, top)
    try:
        with open(os.path.join(handout, "SHA256SUMS"), encoding="utf-8") as f:
            sums = dict(reversed(line.split("  ", 1)) for line in f.read().splitlines())
    except (OSError, ValueError):
        raise Fault("no SHA256SUMS, or one that cannot be read")
    files = [name for name in files_of(handout) if name not in ("SHA256SUMS", LAB_FILES)]
    if sorted(sums) != files:
        raise Fault(f"SHA256SUMS lists {sorted(sums)}, the handout holds {files}")
    for name, digest in sums.items():
        if sha256(os.path.join(handout, name)) != digest:
            raise Fault(f"{name} does not match its SHA256SUMS")
    # The lab's copy: what the learner's lab gets must be this handout.
    try:
        lab_files = read_lab_files(os.path.join(handout, LAB_FILES))
    except (OSError, ValueError) as e:
        raise Fault(f"no {LAB_FILES}, or one that cannot be read: {e}")
    for name in sorted(set(lab_files) | set(files) | {"SHA256SUMS"}):
        path = os.path.join(handout, name)
        if name not in lab_files or not os.path.isfile(path) or open(path, "rb").read() != lab_files[name]:
            raise Fault(f"{LAB_FILES} does not hold {name} as the handout does")

    lines = [row[line_field(program["name"])] for program in PROGRAMS]
    for program in PROGRAMS:
        name = program["name"]
        executable = os.path.join(handout, "bin", name)
        line = row[line_field(name)]
        if program.get("prints") and run([executable], timeout=60) != (0, (line + "\n").encode()):
            raise Fault(f"{name} does not print the key's line")
        if "unlock" in program:
            value = int(row[unlock_field(name)], 16)
            if gdb(executable, f"call (void)secret((int){value})") != line + "\n":
                raise Fault(f"{name}'s secret does not print the key's line for the key's value")
        # Continued from main, the program exits, and its output is flushed.
        elif gdb(executable, "call (void)secret()", "continue") != line + "\n":
            raise Fault(f"{name}'s secret, called from gdb, does not print the key's line")

    # The handout as it came, before the checker keeps the answers it is
    # given beside it.
    for d, _, names in os.walk(handout):
        for name in names:
            path = os.path.join(d, name)
            if os.path.dirname(path) == os.path.join(handout, "bin"):
                continue
            with open(path, "rb") as f:
                data = f.read()
            for text in lines:
                where = plaintext.find(data, text, 10)
                if where:
                    raise Fault(f"{os.path.relpath(path, handout)} holds a line, {where}")

    check = os.path.join(handout, "check")
    for field in ANSWERS:
        program = field.rpartition("_")[0]
        if run([check, program, row[field]])[0] != 0:
            raise Fault(f"check does not take the key's answer to {program}")
    for field in ANSWERS:
        program = field.rpartition("_")[0]
        if run([check, program, other[field]])[0] != 1:
            raise Fault(f"check takes another learner's answer to {program}")


def private_directory():
    """This run's directory for the learners' unpacked handouts, in one of
    this user's own (mode 0700) in the temporary directory: a run ended by a
    KILL leaves its files only there, and the next run removes them."""
    base = os.path.join(tempfile.gettempdir(), f"enciphered-verify-{os.getuid()}")
    try:
        os.mkdir(base, 0o700)
    except FileExistsError:
        pass
    info = os.lstat(base)
    if not os.path.stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid() or info.st_mode & 0o077:
        raise OSError(f"'{base}' is not a directory of this user's own; remove it")
    for name in os.listdir(base):
        pid = name.split(".")[0].removeprefix("run-")
        if pid.isdigit() and not os.path.exists(f"/proc/{pid}"):
            shutil.rmtree(os.path.join(base, name), ignore_errors=True)
    path = tempfile.mkdtemp(prefix=f"run-{os.getpid()}.", dir=base)
    atexit.register(shutil.rmtree, path, True)
    return path


class Stopped(KeyboardInterrupt):
    """TERM and HUP end verify as Ctrl-C does, its directories removed."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def stop(number, _frame):
    raise Stopped(number)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="./exercise verify", description="Every handout of a class build held against its answer key.")
    parser.add_argument("out_dir", metavar="OUT_DIR", help="the class build's directory")
    out = parser.parse_args(argv).out_dir
    key = os.path.join(out, "answers.csv")
    try:
        rows = read_key(key)
    except FileNotFoundError:
        print(f"verify: no answer key in '{out}'", file=sys.stderr)
        return 2
    except (BadKey, OSError, UnicodeError) as e:
        print(f"verify: {e}", file=sys.stderr)
        return 2
    if not rows:
        print(f"verify: the key in '{out}' names nobody", file=sys.stderr)
        return 2

    # Another learner's answers, for the check that turns them away: the
    # next row's; with one learner, near misses of the learner's own.
    def other(index):
        if len(rows) > 1:
            return rows[(index + 1) % len(rows)]
        near = dict(rows[0])
        for field in ANSWERS:
            near[field] = (unlock_text(int(near[field], 16) ^ 1) if program_of(field)[1] == "unlock"
                           else near[field] + ".")
        return near

    def one(index):
        with tempfile.TemporaryDirectory(prefix="learner.", dir=private) as work:
            try:
                holds(out, rows[index], other(index), work)
                return None
            except Fault as fault:
                return str(fault)
            except (subprocess.SubprocessError, OSError) as e:
                return f"could not be checked: {e}"

    try:
        private = private_directory()
    except OSError as e:
        print(f"verify: {e.strerror or e}", file=sys.stderr)
        return 2
    workers = max(1, min(len(os.sched_getaffinity(0)), len(rows)))
    # Stopped, it lets the learners under way finish and starts no other.
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
    try:
        faults = list(pool.map(one, range(len(rows))))
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
    lines = []
    for row, fault in zip(rows, faults):
        if fault:
            who = row["learner"] + (f" ({row['learner_id']})" if row["learner_id"] else "")
            lines.append(f"verify: {who}: {fault}\n")
    failing = len(lines)
    lines.append(f"verify: {len(rows)} learner{'' if len(rows) == 1 else 's'}: "
                 f"{len(rows) - failing} hold, {failing} do{'es' if failing == 1 else ''} not\n")
    return 1 if emit("verify", "".join(lines)) or failing else 0


if __name__ == "__main__":
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop)
    try:
        sys.exit(main())
    except Stopped as stopped:
        sys.exit(128 + stopped.number)
    except KeyboardInterrupt:
        sys.exit(130)
