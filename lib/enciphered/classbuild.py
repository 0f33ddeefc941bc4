"""class: a handout of its own for every learner on a roster, and one
answer key for the instructor.

    ./exercise class ROSTER SEED_FILE OUT_DIR

Each learner's key bytes, unlock value and lines are derived from the
secret seed and the learner's identity (the name, or the id where the
roster has ids) by SHA-256, so the same roster and seed give the same
archives on every run, and nobody without the seed can work out another
learner's. The seed is read once, into memory; it is never printed or
written. The plain lines go only into OUT_DIR/answers.csv: the compiler
gets the enciphered bytes, the keys and the unlock values.

Everything is built and checked in a staging directory inside OUT_DIR, then
published by renames: the key first, then the handouts, so that every
archive in OUT_DIR/handouts has its row in the key at every moment. A
second build into the same OUT_DIR waits for none: it stops. Run again with
the same seed, it adds the learners that the key does not hold yet.

Status 0: done. 1: the build failed, nothing was published. 2: bad use or
bad input, nothing was changed. 128+N: stopped by signal N.
"""
import argparse
import concurrent.futures
import fcntl
import hashlib
import hmac
import json
import os
import shutil
import shlex
import signal
import subprocess
import sys
import tempfile

from . import archive as archive_tree
from . import checker
from . import handout
from . import plaintext
from . import supervise
from .encipher import header
from .key import HEADER as KEY_HEADER
from .key import BadKey, read_key, roster_header, write_key
from .identity import Learners
from .names import shown
from .programs import PROGRAMS, line_field, unlock_field, unlock_text
from .roster import BadRoster, archive_name, read_roster, row_identity
from .seed import BadSeed, read_seed
from .supervise import Stopped, run, stop_children, tail

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PRESET = "handout"           # the handout's own build: no tests, no lab
CHECK_FILE = ".class-check"       # the keyed check value of the seed
STAGING_PREFIX = ".class."
MAX_TRIES = 64                    # derivations tried for one clean variant
ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789"


class Refused(Exception):
    """Bad use or bad input: status 2, nothing changed."""


class Failed(Exception):
    """The build failed: status 1, nothing published."""


def learners_count(number):
    return f"{number} learner{'' if number == 1 else 's'}"


def say(*lines):
    for line in lines:
        print(f"class: {line}", file=sys.stderr)


def hook(step, *details, may_fail=True):
    supervise.hook(step, *details, may_fail=may_fail, failed=Failed)


# --- deriving a learner's variant --------------------------------------
# A variant is derived for each program from the seed, the salt, the
# program, the learner's identity and a counter: the key bytes are the
# digest's first four, an unlock value its next four, the line's token from
# byte 8 on. The salt is the class's, the same for every version of the
# project: the name and version that every class built so far was salted
# with, fixed there, so that an upgrade mid-term gives no learner new
# answers and a key made by an earlier version still takes late learners.
CLASS_SALT = "enciphered-1.0"

def derive(seed, salt, program, identity, counter):
    return hashlib.sha256(seed + b"\0" + b"\0".join(
        [salt.encode(), program.encode(), identity.encode(), str(counter).encode()])).digest()


def token(digest, count):
    return "".join(ALPHABET[digest[8 + i] % 36] for i in range(count))


def check_value(seed, salt):
    """Tells whether a key was made with this seed, and nothing about it."""
    return hmac.new(seed, f"{salt} class key".encode(), hashlib.sha256).hexdigest()


# --- building ----------------------------------------------------------

DEPENDENCY_FLAGS = {"-MD", "-MMD"}            # a depfile changes no object
DEPENDENCY_OPTIONS = {"-MT", "-MF", "-MQ"}     # and each takes a value


def variant_steps(build):
    """Each program's compile and link, as the configured BUILD ran them
    (recorded by cmake/record-command, whatever CMake's generator), with
    what a variant puts its own in place of: {program: (meta, compile,
    link)}, compile and link a (directory, argv) each, meta the constants'
    folder, the object and the program, absolute."""
    steps = {}
    for program in PROGRAMS:
        name = program["name"]
        base = os.path.join(build, "variant-commands", name)
        try:
            with open(base + ".json", encoding="utf-8") as f:
                meta = {field: os.path.normpath(path) for field, path in json.load(f).items()}
            recorded = []
            for step in ("compile", "link"):
                with open(f"{base}.{step}", encoding="utf-8") as f:
                    command = json.load(f)
                recorded.append((command["directory"], command["arguments"]))
        except (OSError, ValueError, KeyError) as e:
            raise Failed(f"the build recorded no compile and link of {name} ({e})") from e
        steps[name] = (meta, *recorded)
    return steps


class Tree:
    """The one configured build tree that every worker compiles with: the
    handout built once by CMake, as its install rules stage it, and each
    program's own compile and link commands, which a worker runs with its
    own constants and outputs."""

    def __init__(self, staging):
        self.build = os.path.join(staging, "build")
        self.log = os.path.join(staging, "build.log")
        self.template = os.path.join(staging, "template")
        if not run(["cmake", "--preset", PRESET, "-B", self.build, "--no-warn-unused-cli",
                    "-DBUILD_TESTING=OFF"], self.log, cwd=ROOT):
            raise Failed(f"could not configure the build; its log ends:\n{tail(self.log)}")
        self.salt = CLASS_SALT

    def build_core(self):
        """The handout as the build makes it, staged by its install rules:
        every learner's tree starts as a copy of it."""
        jobs = str(len(os.sched_getaffinity(0)))
        if not (run(["cmake", "--build", self.build, "--parallel", jobs], self.log)
                and run(["cmake", "--install", self.build, "--component", "handout", "--prefix", self.template],
                        self.log)):
            raise Failed(f"could not build the handout; its log ends:\n{tail(self.log)}")
        self.steps = variant_steps(self.build)

    def commands(self, program, constants, objects, bin_dir):
        """PROGRAM's compile and link, as the build ran them, with a
        worker's constants and outputs: (directory, argv) each."""
        meta, (compile_dir, compile_argv), (link_dir, link_argv) = self.steps[program]
        obj = os.path.join(objects, f"{program}.o")

        def swap(directory, argv, table):
            out, skip = [], False
            for word in argv:
                if skip:
                    skip = False
                elif word in DEPENDENCY_OPTIONS:
                    skip = True
                elif word not in DEPENDENCY_FLAGS:
                    path = os.path.normpath(os.path.join(directory, word))
                    out.append(table.get(word, table.get(path, word)))
            return out
        include = "-I" + meta["constants"]
        compile_argv = swap(compile_dir, compile_argv, {include: "-I" + constants, meta["object"]: obj})
        link_argv = swap(link_dir, link_argv, {meta["object"]: obj, meta["program"]: os.path.join(bin_dir, program)})
        if "-I" + constants not in compile_argv or obj not in compile_argv or obj not in link_argv \
                or os.path.join(bin_dir, program) not in link_argv:
            raise Failed(f"{program}'s compile and link commands are not as expected")
        return [(compile_dir, compile_argv), (link_dir, link_argv)]


def variant_line(program, digest):
    template = program["variant"]
    return template["line"].format(token=token(digest, template["token"]))


def unlock_of(program, digest):
    """The unlock value of PROGRAM's variant, or None where the digest
    gives one outside the program's range."""
    unlock = int.from_bytes(digest[4:8], "big")
    bounds = program["unlock"]
    return unlock if bounds["lowest"] <= unlock <= bounds["highest"] else None


class Worker:
    """A share of the learners, each built with the tree's commands into
    this worker's own directory."""

    def __init__(self, tree, staging, number):
        self.tree = tree
        self.dir = os.path.join(staging, f"worker-{number}")
        self.log = os.path.join(self.dir, "build.log")
        self.constants = os.path.join(self.dir, "constants")
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.constants)
        os.makedirs(self.bin)
        # Every program's compile and link commands, in one shell.
        self.script = "set -e\n" + "".join(
            f"cd {shlex.quote(directory)}\n{shlex.join(argv)}\n" for program in PROGRAMS
            for directory, argv in tree.commands(program["name"], self.constants, self.dir, self.bin))
        hook("configured", str(number))

    def write(self, name, text):
        with open(os.path.join(self.constants, name), "w", encoding="utf-8") as f:
            f.write(text)

    def clean(self, program, text):
        """The line nowhere in the executable, as the handout's checks search."""
        with open(os.path.join(self.bin, program), "rb") as f:
            return plaintext.find(f.read(), text, 4) is None

    def variant(self, seed, learner, handouts):
        """Builds one learner's handout into HANDOUTS; the key's row."""
        identity, salt = learner["identity"], self.tree.salt
        counters = {program["name"]: 0 for program in PROGRAMS}
        for _ in range(MAX_TRIES):
            lines, unlocks, retry = {}, {}, None
            for program in PROGRAMS:
                name = program["name"]
                digest = derive(seed, salt, name, identity, counters[name])
                lines[name] = variant_line(program, digest)
                if "unlock" in program:
                    unlocks[name] = unlock_of(program, digest)
                    if unlocks[name] is None:
                        retry = name
                        break
                self.write(f"{name}-message.h", header(name, lines[name], digest[:4], unlocks.get(name)))
            if retry:
                counters[retry] += 1
                continue
            if not run(["sh", "-c", self.script], self.log):
                raise Failed(f"a variant did not build; the log ends:\n{tail(self.log)}")
            unclean = next((name for name in counters if not self.clean(name, lines[name])), None)
            if unclean is None:
                break
            counters[unclean] += 1
        else:
            raise Failed(f"no clean variant for {shown(learner['name'])} after {MAX_TRIES} tries")
        for program in PROGRAMS:
            name = program["name"]
            if program.get("prints"):
                printed = subprocess.run([os.path.join(self.bin, name)], capture_output=True).stdout
                if printed != (lines[name] + "\n").encode():
                    raise Failed(f"the variant of {name} for {shown(learner['name'])} does not print its line")

        answers = {}
        for program in PROGRAMS:
            name = program["name"]
            if name in unlocks:
                answers[unlock_field(name)] = unlock_text(unlocks[name])
            answers[line_field(name)] = lines[name]
        archive = archive_name(learner)
        tree = os.path.join(self.dir, "tree", archive)
        shutil.rmtree(os.path.join(self.dir, "tree"), ignore_errors=True)
        # The handout as the build stages it, with this learner's programs
        # and checker in place of the build's own.
        shutil.copytree(self.tree.template, tree, symlinks=True)
        for item in handout.FILES:
            target = os.path.join(tree, item["path"])
            if item["from"] == "program":
                shutil.copyfile(os.path.join(self.bin, item["program"]), target)
            elif item["from"] == "checker":
                checker.write(os.path.join(ROOT, "handout", "check.in"), target, f"{salt}-{archive}", answers,
                              (learner["name"], learner["id"]))
            if item["from"] in ("program", "checker"):
                os.chmod(target, item["mode"])
        output = os.path.join(handouts, f"{archive}.tar.gz")
        archive_tree.checksums(tree)
        archive_tree.pack(tree, archive, output, run=lambda argv: run(argv, self.log))
        os.chmod(output, 0o644)
        with open(output, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        hook("variant", str(learner["index"]))
        return dict({"learner": learner["name"], "learner_id": learner["id"],
                     "archive": f"handouts/{archive}.tar.gz", "archive_sha256": digest}, **answers)


def build_all(seed, tree, learners, staging, handouts):
    """Every learner's handout, built in parallel, one worker per core."""
    workers = max(1, min(len(os.sched_getaffinity(0)), len(learners)))
    shares = [learners[i::workers] for i in range(workers)]
    tree.build_core()

    def work(number):
        worker = Worker(tree, staging, number)
        return [worker.variant(seed, learner, handouts) for learner in shares[number]]

    rows = {}
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
    futures = [pool.submit(work, number) for number in range(workers)]
    try:
        for future in concurrent.futures.as_completed(futures):
            for row in future.result():
                rows[(row["learner"], row["learner_id"])] = row
    except BaseException:
        stop_children()
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
    return rows


# --- OUT_DIR -----------------------------------------------------------

def take_out_dir(path):
    """OUT_DIR, made if need be, locked for this build, stale staging of a
    killed build removed. Returns (lock fd, whether it was made)."""
    if not path:
        raise Refused("OUT_DIR is empty; name a directory")
    made = False
    if os.path.lexists(path) and not os.path.isdir(path):
        raise Refused(f"'{path}' is not a directory")
    if not os.path.isdir(path):
        try:
            os.makedirs(path)
            made = True
        except OSError as e:
            raise Refused(f"cannot make the directory '{path}': {e.strerror}") from e
    if not os.access(path, os.W_OK | os.X_OK):
        raise Refused(f"cannot write into '{path}'")
    # The lock is on the directory itself, so that it leaves no file.
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        raise Refused(f"another class build is writing into '{path}'; wait until it ends")
    for name in os.listdir(path):
        if name.startswith(STAGING_PREFIX):
            shutil.rmtree(os.path.join(path, name), ignore_errors=True)
    return fd, made


def earlier_key(out, seed, salt):
    """The rows of a key already in OUT_DIR, made with this seed, or []."""
    key = os.path.join(out, "answers.csv")
    handouts = os.path.join(out, "handouts")
    if not os.path.exists(key):
        stray = sorted(os.listdir(handouts)) if os.path.isdir(handouts) else []
        stray += sorted(n for n in os.listdir(out) if n.endswith(".tar.gz"))
        if stray:
            raise Refused(f"'{out}' holds {stray[0]} but no answer key; choose another directory")
        return []
    try:
        with open(os.path.join(out, CHECK_FILE), encoding="ascii") as f:
            check = f.read().strip()
    except OSError:
        raise Refused(f"'{out}' holds an answer key that no class build of this kind made; "
                      "choose another directory")
    if not hmac.compare_digest(check, check_value(seed, salt)):
        raise Refused(f"'{out}' holds an answer key made with another seed; nothing was changed")
    try:
        rows = read_key(key)
    except (BadKey, UnicodeError) as e:
        raise Refused(str(e)) from e
    listed = {os.path.basename(row["archive"]) for row in rows}
    for name in (sorted(os.listdir(handouts)) if os.path.isdir(handouts) else []):
        if name.endswith(".tar.gz") and name not in listed:
            raise Refused(f"'{out}' holds handouts/{name}, which the key does not list; "
                          "choose another directory")
    return rows


def publish(out, staging, rows, check, state):
    """The new key, then the new handouts, by renames within OUT_DIR;
    STATE says how far it came."""
    handouts = os.path.join(out, "handouts")
    os.makedirs(handouts, mode=0o755, exist_ok=True)
    with open(os.path.join(staging, CHECK_FILE), "w", encoding="ascii") as f:
        f.write(check + "\n")
    os.chmod(os.path.join(staging, CHECK_FILE), 0o600)
    write_key(os.path.join(staging, "answers.csv"), rows)
    hook("staged")
    os.replace(os.path.join(staging, CHECK_FILE), os.path.join(out, CHECK_FILE))
    os.replace(os.path.join(staging, "answers.csv"), os.path.join(out, "answers.csv"))
    state["published"] = ("the new key, without all its handouts yet; "
                          "the same command again builds the missing ones")
    hook("published-key", may_fail=False)
    for name in sorted(os.listdir(os.path.join(staging, "handouts"))):
        os.replace(os.path.join(staging, "handouts", name), os.path.join(handouts, name))
    state["published"] = f"the whole new key of {learners_count(len(rows))} and their handouts"


def disk_full(path):
    try:
        info = os.statvfs(path)
    except OSError:
        return False
    return info.f_bavail * info.f_frsize < 1 << 20


def plan(out, learners, earlier):
    """What this build adds to the earlier key: (new learners, learners
    whose archives are missing, rows of learners left off this roster)."""
    with_ids = bool(learners[0]["id"])
    if earlier and bool(earlier[0]["learner_id"]) != with_ids:
        raise Refused(f"the key in '{out}' was made from a roster "
                      f"{'without' if with_ids else 'with'} ids; this one has "
                      f"{'them' if with_ids else 'none'}")
    known = {row_identity(row) for row in earlier}
    # The rules of a fresh build over the whole roster, the key's learners
    # included: a learner of the key written otherwise is no new learner.
    of_key = Learners(earlier)
    for learner in learners:
        row = of_key.written_otherwise(learner["identity"])
        if row is not None:
            raise Refused(f"line {learner['line']} ({shown(learner['identity'])}) is the key's "
                          f"{shown(row_identity(row))} written otherwise; "
                          + ("ids that a spreadsheet makes one are one id" if with_ids else
                             "names that differ only in case, white space or invisible characters "
                             "are the same name"))
    names = {}
    for learner in learners:
        name = archive_name(learner)
        if name in names:
            raise Refused(f"lines {names[name]} and {learner['line']} give the same archive name")
        names[name] = learner["line"]
    new = [learner for learner in learners if learner["identity"] not in known]
    # A row whose archive never arrived, when a build was killed while
    # it published, is built again from the row: the same bytes.
    missing = [row for row in earlier if not os.path.exists(os.path.join(out, row["archive"]))]
    redo = [{"name": row["learner"], "id": row["learner_id"],
             "identity": row_identity(row), "index": len(learners) + index}
            for index, row in enumerate(missing)]
    on_roster = {learner["identity"] for learner in learners}
    left_out = [row for row in earlier if row_identity(row) not in on_roster]
    return new, redo, left_out


def with_columns(row, learner):
    """The key's row of LEARNER, with the roster's columns of the learner."""
    return dict({field: row[field] for field in KEY_HEADER},
                **{roster_header(tag, name): cell for tag, name, cell in learner["columns"]})


def build(seed, tree, out, staging, learners, earlier, state):
    """Builds what the plan asks for and publishes it; the summary line."""
    new, redo, left_out = plan(out, learners, earlier)
    if left_out:
        say(f"{learners_count(len(left_out))} in the key {'is' if len(left_out) == 1 else 'are'} "
            "not on this roster; their handouts and rows stay")
    by_identity = {row_identity(row): row for row in earlier}
    if not new and not redo:
        # The roster's columns may have changed (or a key of an earlier
        # build carried none): the key alone is written again.
        if all(with_columns(by_identity[learner["identity"]], learner) == by_identity[learner["identity"]]
               for learner in learners):
            say(f"all {learners_count(len(learners))} on the roster have their handouts in '{out}'; "
                "nothing to do")
            return None
    built = build_all(seed, tree, new + redo, staging, os.path.join(staging, "handouts")) if new or redo else {}
    for learner in redo:
        row = built[(learner["name"], learner["id"])]
        if row != {field: by_identity[learner["identity"]][field] for field in KEY_HEADER}:
            raise Failed(f"{shown(learner['name'])}'s handout came out other than its row in the key")
    # Each learner's row carries the roster's columns as this roster has them.
    rows = [with_columns(by_identity.get(learner["identity"]) or built[(learner["name"], learner["id"])], learner)
            for learner in learners] + left_out
    # From here the files move in, each by one rename; a signal waits
    # until the key and every handout are in place.
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        publish(out, staging, rows, check_value(seed, tree.salt), state)
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
    return (f"class: {learners_count(len(rows))}: {len(new)} new handout{'s' if len(new) != 1 else ''}"
            f"{f', {len(redo)} restored' if redo else ''}; the answer key is "
            f"{os.path.join(out, 'answers.csv')}, the handouts are in {os.path.join(out, 'handouts')}")


def failed(out, failure, state):
    """What a failed build says; status 1."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    stop_children()
    published = f"the class build failed; published: {state['published']}"
    if disk_full(out):
        say(f"no space left on the disk that holds '{out}'; {published}")
    elif isinstance(failure, OSError):
        where = f" ({failure.filename})" if failure.filename else ""
        say(f"{failure.strerror or failure}{where}; {published}")
    else:
        say(str(failure), published)
    return 1


def main(argv):
    parser = argparse.ArgumentParser(
        prog="./exercise class", description="A handout of its own for every learner on a roster, "
        "and one answer key for the instructor.")
    parser.add_argument("--name-column", metavar="COLUMN", help="the roster's column of names, where no column is "
                        "called as learners' names usually are")
    parser.add_argument("--id-column", metavar="COLUMN", help="the roster's column of ids")
    parser.add_argument("roster", metavar="ROSTER", help="a list of names, or a table (CSV, ; or tab) with "
                        "a name (or first and last name) column and, if you like, an id column")
    parser.add_argument("seed_file", metavar="SEED_FILE", help="the class's secret seed, 16 bytes or more")
    parser.add_argument("out_dir", metavar="OUT_DIR", help="where the key and the handouts go")
    args = parser.parse_args(argv)
    try:
        seed = read_seed(args.seed_file, say)
        # The roster's warnings, once the build is made: a roster that is
        # refused gets its refusal alone.
        warnings = []
        learners = read_roster(args.roster, args.name_column, args.id_column, warn=warnings.append)
    except (BadSeed, BadRoster) as e:
        raise Refused(str(e)) from e
    for index, learner in enumerate(learners):
        learner["index"] = index
    lock, made = take_out_dir(args.out_dir)
    out = os.path.abspath(args.out_dir)
    staging = None
    state = {"published": "nothing"}
    try:
        staging = tempfile.mkdtemp(prefix=STAGING_PREFIX, dir=out)
        os.makedirs(os.path.join(staging, "handouts"))
        os.makedirs(os.path.join(staging, "tmp"))
        # The compilers' temporary files, too, go where every exit (or the
        # next run, after a KILL) removes them.
        supervise.child_env = dict(os.environ, TMPDIR=os.path.join(staging, "tmp"))
        tree = Tree(staging)
        earlier = earlier_key(out, seed, tree.salt)
        if earlier:
            state["published"] = f"the earlier key, as it was ({learners_count(len(earlier))})"
        summary = build(seed, tree, out, staging, learners, earlier, state)
        for warning in warnings:
            say(warning)
        if summary:
            print(summary)
        return 0
    except (Stopped, RuntimeError) as error:
        stop = supervise.stopped_by(error)
        if stop is None:
            raise
        signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)  # one stop at a time
        stop_children()
        if stop.number == 0:
            say(f"the class build failed; published: {state['published']}")
            return 1
        say(f"stopped by {signal.Signals(stop.number).name}; published: {state['published']}")
        return 128 + stop.number
    except (Failed, OSError) as failure:
        return failed(out, failure, state)
    finally:
        signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        if staging:
            shutil.rmtree(staging, ignore_errors=True)
        if made and not os.path.exists(os.path.join(out, "answers.csv")):
            shutil.rmtree(out, ignore_errors=True)
        os.close(lock)


STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


def on_signal(number, _frame):
    supervise.stopping(number)
    raise Stopped(number)


def command(argv=None):
    for number in STOP_SIGNALS:
        signal.signal(number, on_signal)
    try:
        return main(sys.argv[1:] if argv is None else argv)
    except Refused as refusal:
        say(str(refusal))
        return 2
    except Stopped as stop:
        say(f"stopped by {signal.Signals(stop.number).name}; published: nothing")
        return 128 + stop.number


if __name__ == "__main__":
    raise SystemExit(command())
