"""The table of answers files (tests/answers-files.tsv) against both of
their readers: the Python one, and solve/routes' in bash."""
import codecs
import os
import subprocess
import tempfile
import unittest

from enciphered.answers import BadAnswers, read_answers

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LINES = {"tavrel": "Plain tavrel line", "quorrin": "Plain quorrin line"}
# A guide whose routes pass only where routes read each program's line as
# LINES says.
GUIDE = "".join(f"<!-- route {name}-read: line 1 -->\n```\necho {line}\n```\n\n"
                for name, line in LINES.items())


def table():
    with open(os.path.join(ROOT, "tests", "answers-files.tsv"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
    assert rows[0] == ["case", "file", "verdict"], rows[0]
    return [(case, codecs.decode(text, "unicode_escape"), verdict) for case, text, verdict in rows[1:]]


class AnswersFiles(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def write(self, name, text):
        path = os.path.join(self.work.name, name)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return path

    def refusal(self, verdict, message):
        kind, _, what = verdict.partition(" ")
        self.assertIn(f"line {what}: not an answer" if kind == "line" else f"has no {what}", message)

    def test_python(self):
        for case, text, verdict in table():
            with self.subTest(case=case):
                path = self.write(case, text)
                if verdict == "ok":
                    row = read_answers(path)
                    self.assertEqual((row["tavrel_line"], row["quorrin_line"]), tuple(LINES.values()))
                    self.assertRegex(row["quorrin_unlock"], "^0x(4b1d0c7e|09477349)$")
                else:
                    with self.assertRaises(BadAnswers) as refused:
                        read_answers(path)
                    self.refusal(verdict, str(refused.exception))

    def test_bash(self):
        guide = self.write("guide.md", GUIDE)
        handout = os.path.join(self.work.name, "handout")
        os.makedirs(os.path.join(handout, "bin"))
        for name in LINES:
            self.write(os.path.join("handout", "bin", name), "")
        for case, text, verdict in table():
            with self.subTest(case=case):
                path = self.write(case, text)
                done = subprocess.run(["bash", os.path.join(ROOT, "solve", "routes"), path, guide, handout],
                                      capture_output=True, text=True, cwd=self.work.name)
                if verdict == "ok":
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                else:
                    self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                    self.refusal(verdict, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.work.name, "pwned")))


if __name__ == "__main__":
    unittest.main()
