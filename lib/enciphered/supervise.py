"""supervise: the class build's child processes: each in a process group of
its own, all of them killed at once when the build stops, and none left
behind even when the build itself is killed."""
import os
import signal
import subprocess
import threading

_children = set()
_children_lock = threading.Lock()
_stopping = threading.Event()
child_env = None  # the environment of the children, when not the build's own


class Stopped(Exception):
    """A signal arrived (NUMBER), or the build is stopping (0)."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


_signal = 0  # the signal that stops the build, once one came


def stopping(number=0):
    """From a signal handler: no new child, and every wait ends."""
    global _signal
    _signal = _signal or number
    _stopping.set()


def stopped_by(error):
    """The stop that ERROR is: a Stopped itself, or an error that a stop's
    signal caused where its handler raised inside a lock of the threads'
    own (a wait for the workers: "release unlocked lock"); None for
    another error."""
    if isinstance(error, Stopped):
        return error
    if isinstance(error, RuntimeError) and _signal:
        return Stopped(_signal)
    return None


def run(argv, log, cwd=None):
    """Runs ARGV with its output appended to LOG; False if it failed."""
    if _stopping.is_set():
        raise Stopped(0)
    # A process group of its own, which gets a SIGTERM when the class build
    # dies, even by SIGKILL; the shell turns that into a SIGKILL of the
    # whole group, the compilers included.
    wrapped = ["setpriv", "--pdeathsig", "TERM",
               "sh", "-c", 'trap "kill -KILL 0" TERM; "$@" & wait $!', "sh"] + argv
    with open(log, "ab") as out:
        process = subprocess.Popen(wrapped, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                   cwd=cwd, env=child_env, start_new_session=True)
        with _children_lock:
            _children.add(process)
            if _stopping.is_set():  # stop_children ran before it was known
                os.killpg(process.pid, signal.SIGKILL)
        try:
            status = process.wait()
        except BaseException:
            # A signal came while it ran: it ends with the build, before
            # anything it writes into could be removed.
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise
        finally:
            with _children_lock:
                _children.discard(process)
    if _stopping.is_set():
        raise Stopped(0)
    return status == 0


def stop_children():
    _stopping.set()
    with _children_lock:
        children = list(_children)
    for process in children:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for process in children:
        process.wait()


def hook(step, *details, may_fail=True, failed=RuntimeError):
    """The test suite's hook: CLASS_BUILD_HOOK, when set, runs at each step
    (to send a signal there, say) and may fail the step, with FAILED."""
    program = os.environ.get("CLASS_BUILD_HOOK")
    if program:
        status = subprocess.run([program, step, *details], stdin=subprocess.DEVNULL).returncode
        if status != 0 and may_fail:
            raise failed(f"the step {' '.join([step, *details])} failed")


def tail(log):
    """The last 30 lines of LOG, or nothing."""
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-30:])
    except OSError:
        return ""
