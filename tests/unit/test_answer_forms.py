"""The table of answer forms (tests/answer-forms.tsv) against both readers
of answers: the handout's checker, run as a learner runs it, and grade's."""
import codecs
import itertools
import os
import subprocess
import tempfile
import unittest

from enciphered import checker, grade

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TAVREL_LINE = 'A line with a newline-free "quote" and a $dollar'
QUORRIN_LINE = "It's a line, with 'single' quotes!"
STATUS = {"right": 0, "wrong": 1, "malformed": 2, "lines": 2}


def table():
    with open(os.path.join(ROOT, "tests", "answer-forms.tsv"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
    assert rows[0] == ["field", "unlock", "answer", "verdict"], rows[0]
    return [(field, unlock, codecs.decode(answer, "unicode_escape"), verdict)
            for field, unlock, answer, verdict in rows[1:]]


class AnswerForms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.checkers = {}
        for unlock in sorted({row[1] for row in table()}):
            path = os.path.join(cls.work.name, f"check-{unlock}")
            checker.write(os.path.join(ROOT, "handout", "check.in"), path, "test-salt",
                          {"tavrel_line": TAVREL_LINE, "quorrin_line": QUORRIN_LINE, "quorrin_unlock": unlock})
            cls.checkers[unlock] = path

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def key(self, unlock):
        return {"tavrel_line": TAVREL_LINE, "quorrin_line": QUORRIN_LINE, "quorrin_unlock": unlock}

    def test_checker(self):
        # In the C locale, which counts bytes, and in a UTF-8 one.
        for (field, unlock, answer, verdict), locale in itertools.product(table(), ("C", "C.UTF-8")):
            with self.subTest(field=field, unlock=unlock, answer=answer, locale=locale):
                program = field.rpartition("_")[0]
                done = subprocess.run(["sh", self.checkers[unlock], program, answer],
                                      capture_output=True, text=True, env=dict(os.environ, LC_ALL=locale))
                self.assertEqual(done.returncode, STATUS[verdict], done.stdout + done.stderr)
                if verdict == "malformed":
                    self.assertIn("is not a value that check reads", done.stderr)
                if verdict == "lines":
                    self.assertIn("the answer is one line", done.stderr)

    def test_grade(self):
        for field, unlock, answer, verdict in table():
            with self.subTest(field=field, unlock=unlock, answer=answer):
                given = grade.normal(field, answer)
                right = given is not None and given == grade.normal(field, self.key(unlock)[field])
                self.assertEqual(right, verdict == "right")


if __name__ == "__main__":
    unittest.main()
