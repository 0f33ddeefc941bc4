"""Who a submission's or a roster's row is among a key's learners: by id,
by name and its forms, loosely, with accents aside, and the close-name
hint; as grade and the class build both find them."""
import unittest

from enciphered.identity import Learners


def rows(with_ids):
    names = ["Lovelace, Ada", "Grace Hopper", "Émile Zola", "Emile Zola", "Wei Li", "Wei Li"]
    ids = ["0042", "1002", "1003", "1004", "1005", "1006"]
    return [{"learner": name, "learner_id": ident if with_ids else ""} for name, ident in zip(names, ids)]


class Found(unittest.TestCase):
    def setUp(self):
        self.learners = Learners(rows(True))

    def names(self, found):
        return [(row["learner"], row["learner_id"]) for row in found]

    def test_by_id(self):
        for ident, expected in (("0042", "Lovelace, Ada"), ("42", "Lovelace, Ada"), ("1002", "Grace Hopper"),
                                ("9", None), ("", None)):
            with self.subTest(ident=ident):
                row = self.learners.of_id(ident)
                self.assertEqual(row and row["learner"], expected)

    def test_by_name(self):
        for name, expected in (("Lovelace, Ada", [("Lovelace, Ada", "0042")]),
                               ("Ada Lovelace", [("Lovelace, Ada", "0042")]),
                               ("Ada  Lovelace", [("Lovelace, Ada", "0042")]),
                               ("Grace\u00a0Hopper", [("Grace Hopper", "1002")]),
                               ("Hopper, Grace", [("Grace Hopper", "1002")]),
                               ("ada lovelace", []),
                               ("Wei Li", [("Wei Li", "1005"), ("Wei Li", "1006")]),
                               ("Nobody", [])):
            with self.subTest(name=name):
                self.assertEqual(self.names(self.learners.of_name(name)), expected)

    def test_loosely(self):
        for name, expected in (("ada lovelace", [("Lovelace, Ada", "0042")]),
                               ("GRACE  HOPPER\u200b", [("Grace Hopper", "1002")]),
                               ("Grace Hoppa", [])):
            with self.subTest(name=name):
                self.assertEqual(self.names(self.learners.loosely(name)), expected)

    def test_close(self):
        for name, expected in (("Ada Lovelass", "Lovelace, Ada"), ("Lovelass, Ada", "Lovelace, Ada"),
                               ("Grace Hoppa", "Grace Hopper"), ("Alan Turing", None), ("", None)):
            with self.subTest(name=name):
                self.assertEqual(self.learners.close(name), expected)

    def test_accents(self):
        # Two learners of one name are not alone either.
        alone = {row["learner_id"]: self.learners.alone_in_accents(row) for row in self.learners.rows}
        self.assertEqual(alone, {"0042": True, "1002": True, "1003": False, "1004": False,
                                 "1005": False, "1006": False})


class WrittenOtherwise(unittest.TestCase):
    def test_with_ids(self):
        learners = Learners(rows(True))
        for ident, expected in (("42", "0042"), ("0042", None), ("1002", None), ("77", None)):
            with self.subTest(ident=ident):
                row = learners.written_otherwise(ident)
                self.assertEqual(row and row["learner_id"], expected)

    def test_by_names(self):
        learners = Learners(rows(False))
        for name, expected in (("lovelace,  ADA", "Lovelace, Ada"), ("Lovelace, Ada", None),
                               ("\u200bGrace  Hopper", "Grace Hopper"), ("Emile Zola", None), ("Alan Turing", None)):
            with self.subTest(name=name):
                row = learners.written_otherwise(name)
                self.assertEqual(row and row["learner"], expected)


if __name__ == "__main__":
    unittest.main()
