"""Hand-ins as grade reads them: who a platform's naming of a file says
handed it in, the files that are the platform's own, and the hand-in's
form, read as it is written and as an editor or a platform may leave it."""
import datetime
import unittest

from enciphered.handin import NotHandIn, parse, platform_note, platform_says

HEAD = ["enciphered hand-in 1", "learner: Ada Lovelace", "learner id: 1001",
        "handout: enciphered-1.0-ada-lovelace-0123456789ab", "tie: " + "ab" * 32, "written: 2027-01-04T14:50:00Z"]


class Naming(unittest.TestCase):
    def test_who(self):
        for name, expected in (
                ("lovelaceada_12345_67890_hand-in.txt", ("Canvas", ["12345"], [], ["lovelaceada"])),
                ("lovelaceada_late_12345_67890_hand-in-1.txt", ("Canvas", ["12345"], [], ["lovelaceada"])),
                ("lovelaceada_LATE_12345_67890_hand-in.txt", ("Canvas", ["12345"], [], ["lovelaceada"])),
                ("Ada Lovelace_12345_assignsubmission_file_/hand-in.txt", ("Moodle", [], ["Ada Lovelace"], [])),
                ("Ada Lovelace_12345_assignsubmission_file_hand-in.txt", ("Moodle", [], ["Ada Lovelace"], [])),
                ("Exercise 1_alovelace_attempt_2027-01-04-14-50-00_hand-in.txt", ("Blackboard", ["alovelace"], [], [])),
                ("12345-67890 - Ada Lovelace - Jan 4, 2027 250 PM - hand-in.txt", ("D2L", [], ["Ada Lovelace"], [])),
                ("12345-67890 - Ada Lovelace - Dec 22, 2026 1005 AM - hand-in.txt", ("D2L", [], ["Ada Lovelace"], [])),
                ("hand-in.txt", None),
                ("hand-in (3).txt", None),
                ("Ada/hand-in.txt", None),
                ("Exercise_hand-in.txt", None)):
            with self.subTest(name=name):
                self.assertEqual(platform_says(name), expected)

    def test_platforms_own(self):
        for name, left_out in (("__MACOSX/._hand-in.txt", True), (".DS_Store", True), ("a/Thumbs.db", True),
                               ("Exercise_alovelace_attempt_2027-01-04-14-50-00.txt", True),
                               ("Exercise_alovelace_attempt_2027-01-04-14-50-00_hand-in.txt", False),
                               ("index.html", True), ("Ada/index.html", False), ("hand-in.txt", False)):
            with self.subTest(name=name):
                self.assertEqual(platform_note(name) is not None, left_out)


class Form(unittest.TestCase):
    def test_read(self):
        text = "\n".join(HEAD + ["tavrel_line: right, 2027-01-04T14:40:01Z: A line: with, colons ",
                                 "quorrin_unlock: not the answer, unknown: $0x1",
                                 "quorrin_line: missing", "a later line: kept apart", ""])
        for data in (text.encode(), ("\ufeff" + text.replace("\n", "\r\n")).encode()):
            with self.subTest(crlf="\r" in data.decode()):
                version, labels, answers = parse(data)
                self.assertEqual(version, 1)
                self.assertEqual(labels["learner"], "Ada Lovelace")
                self.assertEqual(labels["learner id"], "1001")
                self.assertEqual(labels["a later line"], "kept apart")
                self.assertEqual(answers, {
                    "tavrel_line": (True, datetime.datetime(2027, 1, 4, 14, 40, 1), "A line: with, colons "),
                    "quorrin_unlock": (False, None, "$0x1")})

    def test_none(self):
        for why, data in (("its first line", b"learner,tavrel_line\nAda,x\n"),
                          ("its first line", b""),
                          ("the form 2", "\n".join(["enciphered hand-in 2"] + HEAD[1:]).encode()),
                          ("without its handout or tie", "\n".join(HEAD[:4]).encode()),
                          ("without its handout or tie", "\n".join(HEAD[:4] + ["tie: 12"]).encode()),
                          ("not text in UTF-8", "\n".join(HEAD).encode("utf-16")),
                          ("larger than any", None)):
            with self.subTest(why=why, data=data[:30] if data else data):
                with self.assertRaisesRegex(NotHandIn, why):
                    parse(data)


if __name__ == "__main__":
    unittest.main()
