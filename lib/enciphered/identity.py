"""identity: who a row of submissions or of a roster is among the learners
of an answer key, by the rules that grade and the class build share.

By id where the key has ids: as written, or as a spreadsheet may have
rewritten it (42 for 0042). By name: as written, with runs of white space
as one space, and "Last, First" as "First Last". Loosely (case, white
space and invisible characters aside): the same learner written
otherwise, which neither tool takes for certain. Folded (accents aside):
names that another learner's differs from only in its accents. Close (by
difflib): a hint, never a match."""
import difflib
import unicodedata

from .names import loose, spaced, turned
from .roster import id_key, row_identity

CLOSE = 0.8   # how like a key's name a name must be to be named as close to it


def forms(name):
    """NAME, and NAME as "First Last" where it is written "Last, First"."""
    return [name] + [other for other in [turned(name)] if other]


def fold(name):
    """A name with its accents left out, as someone may type another's."""
    return loose("".join(c for c in unicodedata.normalize("NFKD", name) if not unicodedata.combining(c)))


class Learners:
    """The key's rows (dicts with learner and learner_id), found by id or
    by name."""

    def __init__(self, rows):
        self.rows = rows
        self.by_id, self.by_id_key, self.by_name = {}, {}, {}
        self.by_spaced, self.by_loose, self.by_fold = {}, {}, {}
        self.identities = {row_identity(row) for row in rows}
        self.by_loose_identity = {}
        for row in rows:
            self.by_loose_identity.setdefault(loose(row_identity(row)), row)
            if row["learner_id"]:
                self.by_id[row["learner_id"]] = row
                self.by_id_key[id_key(row["learner_id"])] = row
            self.by_name.setdefault(row["learner"], []).append(row)
            self.by_fold.setdefault(fold(row["learner"]), []).append(row)
            for form in forms(row["learner"]):
                for index, name in ((self.by_spaced, spaced(form)), (self.by_loose, loose(form))):
                    if row not in index.setdefault(name, []):
                        index[name].append(row)

    @property
    def with_ids(self):
        return bool(self.by_id)

    def of_id(self, ident):
        """The row whose id is IDENT, as written or as a spreadsheet makes
        it; None."""
        return self.by_id.get(ident) or self.by_id_key.get(id_key(ident))

    def of_name(self, name):
        """The rows whose name is NAME, runs of white space as one, and
        "Last, First" as "First Last"."""
        found = self.by_name.get(name)
        if found:
            return found
        rows = []
        for form in forms(name):
            rows += [row for row in self.by_spaced.get(spaced(form), []) if row not in rows]
        return rows

    def loosely(self, name):
        """The rows whose name is NAME but for case, white space and
        invisible characters."""
        rows = []
        for form in forms(name):
            rows += [row for row in self.by_loose.get(loose(form), []) if row not in rows]
        return rows

    def close(self, name):
        """The name of the key that NAME is close to, for a hint; None."""
        found = difflib.get_close_matches(loose(name), self.by_loose, n=1, cutoff=CLOSE) if name else []
        return self.by_loose[found[0]][0]["learner"] if found else None

    def alone_in_accents(self, row):
        """Whether no other learner's name differs from ROW's only in its
        accents."""
        return len(self.by_fold[fold(row["learner"])]) == 1

    def written_otherwise(self, ident):
        """The row that IDENT (an id where the key has ids, else a name) is
        but for how it is written: an id that a spreadsheet makes the same,
        a name the same but for case, white space or invisible characters;
        None where it is nobody's, or exactly a row's own."""
        if ident in self.identities:
            return None
        if self.with_ids:
            return self.by_id_key.get(id_key(ident))
        return self.by_loose_identity.get(loose(ident))
