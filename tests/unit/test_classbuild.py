"""The class build's stop by a signal, where the signal's handler raised
inside a lock of the threads' own (the wait for the workers), which then
fails as "release unlocked lock": still a stop, said as one, nothing
published."""
import io
import os
import signal
import tempfile
import unittest
from contextlib import redirect_stderr
from unittest import mock

from enciphered import classbuild, supervise


class StopInsideALock(unittest.TestCase):
    def setUp(self):
        supervise._signal = 0
        supervise._stopping.clear()
        self.addCleanup(supervise._stopping.clear)
        self.addCleanup(setattr, supervise, "_signal", 0)
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.roster = os.path.join(self.dir.name, "roster.txt")
        with open(self.roster, "w", encoding="utf-8") as f:
            f.write("Ada Lovelace\n")
        self.seed = os.path.join(self.dir.name, "seed")
        with open(self.seed, "wb") as f:
            f.write(os.urandom(32))
        self.out = os.path.join(self.dir.name, "out")

    def build_that(self, signalled):
        def build(*_args):
            if signalled:
                supervise.stopping(signal.SIGHUP)
            raise RuntimeError("release unlocked lock")
        err = io.StringIO()
        with mock.patch.object(classbuild, "Tree"), mock.patch.object(classbuild, "earlier_key", return_value=None), \
                mock.patch.object(classbuild, "build", build), redirect_stderr(err):
            return classbuild.main([self.roster, self.seed, self.out]), err.getvalue()

    def test_a_signal_is_a_stop(self):
        status, said = self.build_that(signalled=True)
        self.assertEqual(status, 129)
        self.assertIn("stopped by SIGHUP; published: nothing", said)
        self.assertFalse(os.path.exists(os.path.join(self.out, "answers.csv")))

    def test_without_a_signal_the_error_stands(self):
        with self.assertRaisesRegex(RuntimeError, "release unlocked lock"):
            self.build_that(signalled=False)


if __name__ == "__main__":
    unittest.main()
