"""The table of the programs' tables and the handout's lists
(tests/table-files.tsv) against both readers of each: the Python modules,
and the ones without Python in solve/routes and solve/run-block."""
import codecs
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from enciphered import handout, programs

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def table(kind):
    with open(os.path.join(ROOT, "tests", "table-files.tsv"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
    assert rows[0] == ["case", "table", "file", "verdict"], rows[0]
    return [(case, codecs.decode(text, "unicode_escape"), verdict)
            for case, which, text, verdict in rows[1:] if which == kind]


class TableFiles(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def write(self, name, text):
        path = os.path.join(self.work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return path

    def test_programs_python(self):
        for case, text, verdict in table("programs"):
            with self.subTest(case=case):
                path = self.write(f"{case}.tsv", text)
                if verdict == "refused":
                    self.assertRaises(programs.BadPrograms, programs.read_table, path)
                    continue
                read = []
                for program in programs.read_table(path):
                    unlock = program.get("unlock")
                    read.append(f"{program['name']}=" + (
                        f"0x{unlock['lowest']:08x}-0x{unlock['highest']:08x}" if unlock else "-"))
                self.assertEqual(" ".join(read), verdict)

    def test_programs_awk(self):
        # routes takes an answers file that names each program's line, and
        # its unlock value where it has one, and no other answer: one that
        # does holds the table to the verdict's names and unlock values. A
        # route of no program then ends it, naming the programs read.
        guide = self.write("guide.md", "<!-- route none-route: shows . -->\n```\ntrue\n```\n")
        for case, text, verdict in table("programs"):
            with self.subTest(case=case):
                kit = os.path.join(self.work, case)
                self.write(os.path.join(case, "solve", "programs.tsv"), text)
                shutil.copy(os.path.join(ROOT, "solve", "routes"), os.path.join(kit, "solve"))
                answers, names = "", []
                for program in verdict.split() if verdict != "refused" else []:
                    name, _, unlock = program.partition("=")
                    names.append(name)
                    self.write(os.path.join(case, "handout", "bin", name), "")
                    answers += f"{name}_text='Plain {name} line'\n"
                    if unlock != "-":
                        answers += f"{name}_unlock_code=0x00000080\n"
                os.makedirs(os.path.join(kit, "handout"), exist_ok=True)
                done = subprocess.run(["bash", os.path.join(kit, "solve", "routes"),
                                       self.write(os.path.join(case, "answers.sh"), answers), guide,
                                       os.path.join(kit, "handout")], capture_output=True, text=True)
                if verdict == "refused":
                    self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                    self.assertIn("is not a table of the programs", done.stderr)
                    continue
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                said = re.search("^none-route: a route's name starts with a program's name: (.*)$", done.stdout, re.M)
                self.assertIsNotNone(said, done.stdout + done.stderr)
                self.assertEqual(sorted(said[1].split()), sorted(names))

    def test_handout_python(self):
        for case, text, verdict in table("handout"):
            with self.subTest(case=case):
                path = self.write(f"{case}.tsv", text)
                if verdict == "refused":
                    self.assertRaises(handout.BadList, handout.read_list, path)
                else:
                    self.assertEqual(" ".join(f["path"] for f in handout.read_list(path)), verdict)

    def test_handout_bash(self):
        # run-block links, from a handout that holds more, each top name of
        # the list's paths; the tests' programs are the source tree's.
        block = self.write("block.sh", "ls\n")
        for case, text, verdict in table("handout"):
            with self.subTest(case=case):
                kit = os.path.join(self.work, case)
                self.write(os.path.join(case, "kit", "handout.tsv"), text)
                shutil.copy(os.path.join(ROOT, "solve", "run-block"), os.path.join(kit, "kit"))
                tops = sorted({path.split("/")[0] for path in verdict.split()}) if verdict != "refused" else []
                for top in tops + ["unlisted"]:
                    self.write(os.path.join(case, "handout", top), "")
                done = subprocess.run(["bash", os.path.join(kit, "kit", "run-block"), os.path.join(kit, "handout"),
                                       block], capture_output=True, text=True)
                if verdict == "refused":
                    self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                    self.assertRegex(done.stderr, r"^run-block: .*handout\.tsv, row [0-9]+: ")
                else:
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertEqual(sorted(done.stdout.split()), tops)


if __name__ == "__main__":
    unittest.main()
