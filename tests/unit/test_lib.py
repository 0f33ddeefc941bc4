"""The pure parts of lib/enciphered: the spreadsheet guard, name folding,
the key's reader, the plain-text search, rosters' identities, the
programs' constants headers and the handout's list."""
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

from enciphered import archive, encipher, handout, key, names, plaintext, programs, roster

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Guard(unittest.TestCase):
    CASES = [("=1+1", "'=1+1"), ("+33 1", "'+33 1"), ("-rf", "'-rf"), ("@SUM(A1)", "'@SUM(A1)"),
             ("\tx", "'\tx"), ("'=quoted", "''=quoted"), ("''=x", "'''=x"),
             ("Ada", "Ada"), ("'Ada", "'Ada"), ("", ""), ("a=b", "a=b")]

    def test_guard_and_back(self):
        for cell, guarded in self.CASES:
            with self.subTest(cell=cell):
                self.assertEqual(key.guard(cell), guarded)
                self.assertEqual(key.unguard(guarded), cell)


class Folding(unittest.TestCase):
    def test_same_name(self):
        for a, b in [("Ada Lovelace", "ada  lovelace"), ("Ada\u200bLovelace", "adalovelace"),
                     ("Ada\u00a0Lovelace", "ADA LOVELACE"), ("E\u0301mile", "\u00c9mile"),
                     (" Ada\t", "ada"), ("Straße", "STRASSE")]:
            with self.subTest(a=a, b=b):
                self.assertEqual(names.loose(a), names.loose(b))

    def test_other_name(self):
        for a, b in [("Zoe Martin", "Zoë Martin"), ("Ada Lovelace", "Ada Lovelac"), ("Ada", "Ada 2")]:
            with self.subTest(a=a, b=b):
                self.assertNotEqual(names.loose(a), names.loose(b))

    def test_shown(self):
        self.assertEqual(names.shown("a\u200bb\tc d"), "'a\\u200bb\\u0009c d'")


class Key(unittest.TestCase):
    HEADER = "learner,learner_id,archive,archive_sha256,tavrel_line,quorrin_unlock,quorrin_line\n"

    def read(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False, encoding="utf-8") as f:
            f.write(text)
        self.addCleanup(os.unlink, f.name)
        return key.read_key(f.name)

    def test_header_is_the_tables(self):
        self.assertEqual(",".join(key.HEADER) + "\n", self.HEADER)

    def test_rows(self):
        rows = self.read(self.HEADER + "'=Ada,,handouts/a.tar.gz,ab,t,0x00000080,q\n")
        self.assertEqual(rows, [{"learner": "=Ada", "learner_id": "", "archive": "handouts/a.tar.gz",
                                 "archive_sha256": "ab", "tavrel_line": "t", "quorrin_unlock": "0x00000080",
                                 "quorrin_line": "q"}])

    def test_refused(self):
        for text, message in [("", "not an answer key"), ("learner,archive\n", "not an answer key"),
                              (self.HEADER + "Ada,,x\n", "row 2: 3 cells, not 7")]:
            with self.subTest(text=text):
                with self.assertRaisesRegex(key.BadKey, message):
                    self.read(text)

    def test_learner_row(self):
        rows = [{"learner": "Ada", "learner_id": "1"}, {"learner": "Ada", "learner_id": "2"}]
        self.assertIs(key.learner_row(rows, "2"), rows[1])
        with self.assertRaisesRegex(key.BadKey, "more than one learner named 'Ada'; give the id"):
            key.learner_row(rows, "Ada")
        with self.assertRaisesRegex(key.BadKey, "no learner named 'Grace'"):
            key.learner_row(rows, "Grace")


class PlainText(unittest.TestCase):
    TEXT = "You found it"

    def test_found_anywhere(self):
        # Each encoding's pieces, at the start, in the middle and at the
        # very end of the data.
        for codec, piece, where in [("utf-8", b"You ", "in ASCII: 59 6f 75 20"),
                                    ("utf-8", b" it", None), ("utf-8", b"d it", "in ASCII: 64 20 69 74"),
                                    ("utf-16-le", "d it".encode("utf-16-le"), "in UTF-16LE: "),
                                    ("utf-32-be", "it".encode("utf-32-be"), "in UTF-32BE: ")]:
            for data in (piece + b"\xff" * 64, b"\xff" * 64 + piece, b"\xff" * 31 + piece + b"\xff" * 33):
                with self.subTest(codec=codec, piece=piece, at=data.index(piece)):
                    found = plaintext.find(data, self.TEXT, 4)
                    if where is None:
                        self.assertIsNone(found)
                    else:
                        self.assertTrue(found and found.startswith(where), found)

    def test_nowhere(self):
        self.assertIsNone(plaintext.find(b"Yo_ fo_nd _t", self.TEXT, 4))


class Identity(unittest.TestCase):
    def roster(self, text):
        with tempfile.NamedTemporaryFile("w", delete=False, encoding="utf-8") as f:
            f.write(text)
        self.addCleanup(os.unlink, f.name)
        return roster.read_roster(f.name)

    def test_id_else_name(self):
        with_ids = self.roster("name,id\nAda Lovelace,7\nAda Lovelace,8\n")
        self.assertEqual([learner["identity"] for learner in with_ids], ["7", "8"])
        self.assertNotEqual(*[roster.archive_name(learner) for learner in with_ids])
        plain = self.roster("Ada Lovelace\n\n  Grace Hopper \n")
        self.assertEqual([(learner["identity"], learner["line"]) for learner in plain],
                         [("Ada Lovelace", 1), ("Grace Hopper", 3)])
        self.assertEqual(roster.row_identity({"learner": "Ada", "learner_id": ""}), "Ada")
        self.assertEqual(roster.row_identity({"learner": "Ada", "learner_id": "7"}), "7")

    def test_twice(self):
        for text, message in [("Ada\nada\n", "line 1 \\('Ada'\\) and line 2 \\('ada'\\)"),
                              ("name,id\nAda,7\nGrace,7\n", "ids must be unique")]:
            with self.subTest(text=text):
                with self.assertRaisesRegex(roster.BadRoster, message):
                    self.roster(text)


class LabFiles(unittest.TestCase):
    """A handout's copy of its files for the lab: every file but itself,
    SHA256SUMS among them, which does not list it; none for a tree without
    bin/ (the instructor's kit); and a file that is not one refused."""

    def tree(self, work, files):
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        archive.checksums(work)

    def test_handout(self):
        with tempfile.TemporaryDirectory() as work:
            self.tree(work, {"bin/prog": b"\x7fELF\x00\xff", "check": b"#!/bin/sh\n"})
            with open(os.path.join(work, "SHA256SUMS"), "rb") as f:
                sums = f.read()
            self.assertEqual([line.split("  ")[1] for line in sums.decode().splitlines()], ["bin/prog", "check"])
            self.assertEqual(archive.read_lab_files(os.path.join(work, archive.LAB_FILES)),
                             {"SHA256SUMS": sums, "bin/prog": b"\x7fELF\x00\xff", "check": b"#!/bin/sh\n"})

    def test_kit(self):
        with tempfile.TemporaryDirectory() as work:
            self.tree(work, {"notes": b"x"})
            self.assertEqual(sorted(os.listdir(work)), ["SHA256SUMS", "notes"])

    def test_not_lab_files(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, archive.LAB_FILES)
            for text in ("", archive.LAB_FILES_HEAD + '  "a": "!!"' + archive.LAB_FILES_TAIL, "alert(1);\n"):
                with self.subTest(text=text):
                    with open(path, "w") as f:
                        f.write(text)
                    with self.assertRaises(ValueError):
                        archive.read_lab_files(path)


class Archive(unittest.TestCase):
    """The packing as an instructor runs it, as an ordinary user (as root,
    the test becomes nobody for it): fixed owners, times and modes."""

    def test_owners_times_modes(self):
        with tempfile.TemporaryDirectory() as work:
            os.chmod(work, 0o777)
            tree = os.path.join(work, "tree")
            os.makedirs(os.path.join(tree, "bin"))
            for name, mode in (("bin/prog", 0o700), ("notes", 0o600)):
                with open(os.path.join(tree, name), "w") as f:
                    f.write(name)
                os.chmod(os.path.join(tree, name), mode)
            for d in (tree, os.path.join(tree, "bin")):
                os.chmod(d, 0o777)
            out = os.path.join(work, "out.tar.gz")
            lib, python = os.path.join(ROOT, "lib"), sys.executable
            if os.geteuid() == 0:
                for name in ("bin/prog", "notes"):
                    os.chmod(os.path.join(tree, name), 0o666 if name == "notes" else 0o777)
                # nobody may not read a checkout in a private home, nor run
                # a Python installed there: a copy of the package, and the
                # machine's own python3.
                lib = os.path.join(work, "lib")
                shutil.copytree(os.path.join(ROOT, "lib", "enciphered"), os.path.join(lib, "enciphered"),
                                ignore=shutil.ignore_patterns("__pycache__"))
                # and the lab's contract, which names the lab's script
                os.mkdir(os.path.join(work, "lab"))
                shutil.copy(os.path.join(ROOT, "lab", "contract.json"), os.path.join(work, "lab"))
                os.chmod(os.path.join(work, "lab"), 0o755)
                os.chmod(os.path.join(work, "lab", "contract.json"), 0o644)
                for d, dirs, files in os.walk(lib):
                    os.chmod(d, 0o755)
                    for name in files:
                        os.chmod(os.path.join(d, name), 0o644)
                python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
            command = [python, "-B", "-m", "enciphered.archive", tree, "top", out]
            if os.geteuid() == 0:
                command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
            env = dict(os.environ, PYTHONPATH=lib, SOURCE_DATE_EPOCH="1700000000")
            subprocess.run(command, check=True, env=env, cwd=work)
            with tarfile.open(out) as tar:
                members = {m.name: m for m in tar.getmembers()}
        self.assertEqual(sorted(members), ["top", "top/SHA256SUMS", "top/bin", "top/bin/prog", f"top/{archive.LAB_FILES}",
                                           "top/notes"])
        for member in members.values():
            with self.subTest(member=member.name):
                self.assertEqual((member.uid, member.gid, member.uname, member.gname), (0, 0, "", ""))
                self.assertEqual(member.mtime, 1700000000)
        self.assertEqual(members["top/bin/prog"].mode & 0o777, 0o755)
        self.assertEqual(members["top/bin"].mode & 0o777, 0o755)


class Encipher(unittest.TestCase):
    """The programs' constants headers, as the build makes them from
    answers.sh and the table's keys, and as a class build makes them."""

    def made(self, program, answers, work):
        out = os.path.join(work, f"{program}-message.h")
        done = subprocess.run([sys.executable, "-B", "-m", "enciphered.encipher", program, answers, out],
                              capture_output=True, text=True)
        return done, out

    def test_handout_headers(self):
        # The design's own lengths, keys and unlock value, and the bytes
        # that decipher back to answers.sh's lines.
        expected = {"tavrel": (39, "0xc3, 0x5e, 0x91, 0x61, 0x00", None, "You walked through a wall. Nicely done!"),
                    "quorrin": (29, "0x6b, 0xe2, 0x17, 0xd4, 0x00", "0x4b1d0c7eu", "You found the way in. Bravo!!")}
        with tempfile.TemporaryDirectory() as work:
            for name, (length, key_bytes, unlock, line) in expected.items():
                with self.subTest(program=name):
                    done, out = self.made(name, os.path.join(ROOT, "answers.sh"), work)
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                    with open(out, encoding="utf-8") as f:
                        text = f.read()
                    self.assertIn(f"#define MESSAGE_LENGTH {length}\n", text)
                    self.assertIn(f"    {length}, \\\n    {{{key_bytes}}}\n", text)
                    self.assertEqual(f"#define UNLOCK_CODE {unlock}\n" in text, unlock is not None)
                    self.assertEqual("UNLOCK_CODE" in text, unlock is not None)
                    data = bytes(int(b, 16) for b in re.findall(r"0x[0-9a-f]{2}\b", text.split("#define MESSAGE ")[1]))
                    key_of = bytes(int(b, 16) for b in key_bytes.split(", ")[:4])
                    self.assertEqual(len(data), length + 1 + 5)
                    self.assertEqual(bytes(b ^ key_of[i % 4] for i, b in enumerate(data[:length])).decode(), line)
                    self.assertEqual(data[length], 0)

    def test_length_held_against_the_table(self):
        with tempfile.TemporaryDirectory() as work:
            answers = os.path.join(work, "answers.sh")
            with open(os.path.join(ROOT, "answers.sh"), encoding="utf-8") as f:
                text = f.read().replace("Nicely done!", "Nicely done")
            with open(answers, "w", encoding="utf-8") as f:
                f.write(text)
            done, out = self.made("tavrel", answers, work)
            self.assertEqual(done.returncode, 2)
            self.assertEqual(done.stderr, "encipher: tavrel's line in the answers file is 38 bytes; "
                             "the programs' table gives tavrel a line of 39\n")
            self.assertFalse(os.path.exists(out))
            # quorrin's line is as long as ever: its header is made.
            self.assertEqual(self.made("quorrin", answers, work)[0].returncode, 0)
            # A line of the table's length in characters, one more in bytes.
            with open(answers, "w", encoding="utf-8") as f:
                f.write(text.replace("Nicely done", "Nicely doné!"))
            done, out = self.made("tavrel", answers, work)
            self.assertEqual((done.returncode, done.stderr), (2, "encipher: tavrel's line in the answers file is 40 "
                             "bytes; the programs' table gives tavrel a line of 39\n"))
            self.assertFalse(os.path.exists(out))

    def test_variant_lengths(self):
        # A class variant's line fills the program's message exactly.
        for program in programs.PROGRAMS:
            with self.subTest(program=program["name"]):
                line = program["variant"]["line"].format(token="x" * program["variant"]["token"])
                self.assertEqual(len(line.encode()), program["length"])
        self.assertEqual([(p["name"], p["length"]) for p in programs.PROGRAMS], [("tavrel", 39), ("quorrin", 29)])

    def test_refused(self):
        answers = os.path.join(ROOT, "answers.sh")
        for args in (["nothing", answers, "out.h"], ["tavrel", answers]):
            with self.subTest(args=args):
                done = subprocess.run([sys.executable, "-B", "-m", "enciphered.encipher", *args],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 2)
                self.assertIn("usage: encipher", done.stderr)
        for text, key_bytes in (("", b"\1\2\3\4"), ("a\0b", b"\1\2\3\4"), ("ab", b"\1\2\3")):
            with self.subTest(text=text, key=key_bytes):
                with self.assertRaises(encipher.BadLine):
                    encipher.header("p", text, key_bytes)

    def test_header(self):
        self.assertEqual(encipher.header("p", "AB", bytes.fromhex("01020304"), 0x80),
                         "// p's constants, made by the build from its line and key: not to be edited.\n"
                         "#define MESSAGE_LENGTH 2\n"
                         "#define MESSAGE \\\n    {0x40, 0x40, 0x00}, \\\n    2, \\\n"
                         "    {0x01, 0x02, 0x03, 0x04, 0x00}\n"
                         "#define UNLOCK_CODE 0x00000080u\n")


class HandoutList(unittest.TestCase):
    """What a handout holds, as every reader of lib/handout.tsv gets it."""

    def test_the_list(self):
        self.assertEqual([(f["path"], oct(f["mode"]), f["from"]) for f in handout.FILES],
                         [("bin/tavrel", "0o755", "program"), ("bin/quorrin", "0o755", "program"),
                          ("check", "0o755", "checker"), ("learner.md", "0o644", "guide"),
                          ("learner.html", "0o644", "guide"), ("SHA256SUMS", "0o644", "packing"),
                          (archive.LAB_FILES, "0o644", "packing")])
        # The packing's files are the ones the packing writes.
        self.assertEqual(handout.made_by("packing"), ["SHA256SUMS", archive.LAB_FILES])

    def test_bad_lists(self):
        header = "path\tmode\tfrom\n"
        for text in ("", "path\tmode\n", header + "check\t0777\tchecker\n", header + "check\t0755\tbuild\n",
                     header + "check\t0755\n", header + "bin/x\t0755\tprogram\n",
                     header + "bin/{program}\t0755\tguide\n", header + "../x\t0644\tguide\n",
                     header + "/x\t0644\tguide\n", header + "x\t0644\tguide\nx\t0644\tguide\n"):
            with self.subTest(text=text), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "handout.tsv")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                with self.assertRaises(handout.BadList):
                    handout.read_list(path)


if __name__ == "__main__":
    unittest.main()
