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

from .key import roster_column
from .names import loose, spaced, turned
from .roster import COLUMNS, id_key, row_identity
from .tables import column_key

CLOSE = 0.8   # how like a key's name a name must be to be named as close to it


def forms(name):
    """NAME, and NAME as "First Last" where it is written "Last, First"."""
    return [name] + [other for other in [turned(name)] if other]


def fold(name):
    """A name with its accents left out, as someone may type another's."""
    return loose("".join(c for c in unicodedata.normalize("NFKD", name) if not unicodedata.combining(c)))


def looks_like_email(cell):
    return "@" in cell and " " not in cell.strip() and "." in cell.split("@")[-1]


def email_columns(rows):
    """The key's roster columns that hold the learners' emails: named so,
    or holding nothing else."""
    found = []
    for field in dict.fromkeys(f for row in rows for f in row):
        tagged = roster_column(field)
        if tagged is None:
            continue
        cells = [row.get(field, "").strip() for row in rows if row.get(field, "").strip()]
        if cells and (column_key(tagged[1]) in COLUMNS["email"] or all(looks_like_email(c) for c in cells)):
            found.append(field)
    return found


class Learners:
    """The key's rows (dicts with learner and learner_id), found by id, by
    email (where the key carries the roster's emails) or by name."""

    def __init__(self, rows):
        self.rows = rows
        self.by_email = {}
        self.email_fields = email_columns(rows)
        for row in rows:
            for field in self.email_fields:
                email = row.get(field, "").strip().casefold()
                if email and row not in self.by_email.setdefault(email, []):
                    self.by_email[email].append(row)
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
        it (or whose email it is, for a form that asks for an email where
        an id would be); None."""
        return self.by_id.get(ident) or self.by_id_key.get(id_key(ident)) or self.of_email(ident)

    def of_email(self, email):
        """The one row whose email (as the key carries the roster's) is
        EMAIL; None where it is nobody's, or more than one learner's."""
        rows = self.of_emails(email)
        return rows[0] if len(rows) == 1 else None

    def of_emails(self, email):
        """Every row whose email is EMAIL: two siblings may give one family
        address, a learner enrolled again under a new id the old one."""
        return self.by_email.get(email.strip().casefold(), []) if email else []

    def named(self, row, name):
        """Whether NAME is ROW's name, as written or otherwise: in its
        forms, loosely, or with its accents left out (Emile for Émile)."""
        return (row in self.of_name(name) or row in self.loosely(name)
                or any(fold(form) == fold(row_form) for form in forms(name) for row_form in forms(row["learner"])))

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
