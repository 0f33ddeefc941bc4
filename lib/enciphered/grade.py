"""grade: a class's submitted answers held against its answer key.

    ./exercise grade KEY SUBMISSIONS [-o FILE]

KEY is a class build's answers.csv, or the canonical answers (answers.sh).
SUBMISSIONS is a table (CSV, ; or tab) whose header row names the learner
(learner, name, student, ...) or the id (learner_id, id, student id, ...)
and any of the answers (tavrel_line, "Tavrel line", quorrin_unlock,
"Quorrin unlock value", quorrin_line, ...), and perhaps a time; other
columns are left alone. Standard output gets one row per learner of the
key, in the key's order: each answer right, wrong, missing, unreadable (a
value that is no value), or shared (another learner's right answer, or an
unusual wrong answer that another learner gave too), the
score and what it is out of, the status ("graded", or "not handed in"),
and whose answers were handed in, then the roster's other columns that the
key carries. With --points-column COLUMN the rows are the roster's columns
as a gradebook export had them, with the score under COLUMN, for the
platform to import (the columns its import matches learners by, COLUMN,
and nothing else): COLUMN must be one of the roster's (--new-column adds
one), and the score is on its scale (its header's maximum, the gradebook's
row of points, or --points-out-of). With --roster FILE (the class as it
is now), learners of the key who are not on it are named and left out.
With -o FILE the rows go to FILE, through a temporary
file and a rename: a refused or interrupted run leaves an earlier FILE as
it was. Standard error gets which column was taken for each field, what
was not graded, and a summary. Status 0, or 2 on bad input.

SUBMISSIONS may be a folder or a .zip of the learners' hand-ins instead,
the files that ./check hand-in writes, as a platform's download of them
gives them: see handin.py.
"""
import argparse
import csv
import difflib
import io
import os
import re
import sys

from .answers import answer_text, value
from .emit import emit
from .key import BadKey, answers_row, guard, is_key, read_key, roster_column, roster_fields, roster_header, unguard
from .identity import Learners
from .names import clean_name, loose
from .programs import answer_fields, program_of
from .roster import IMPORT_LAST, NUMBER, BadRoster, identity, import_column, read_roster
from .tables import BadInput, column_key
from .submissions import FIELDS, BadSubmissions, html_text, no_answer, stated_maximum
from .submissions import read as read_submissions

ANSWERS = answer_fields()
OUTPUT = ["learner", "learner_id", *ANSWERS, "score", "out_of", "status", "shared_with"]


class Refused(BadInput):
    """What grade refuses: bad input or bad use, said in one line."""


def say(line):
    print(f"grade: {line}", file=sys.stderr)


def normal(field, cell):
    """An answer as it is compared: a line as given, a value as a number."""
    cell = answer_text(cell)
    if program_of(field)[1] == "unlock":
        return value(cell)
    return cell or None


def read_key_or_answers(path):
    if not os.path.isfile(path):
        raise Refused(f"no such file: '{path}'")
    try:
        key = is_key(path)
    except (OSError, UnicodeError) as e:
        raise Refused(f"cannot read the key '{path}': {e}") from e
    try:
        if key:
            return read_key(path), False
        return [answers_row(path)], True
    except (BadKey, UnicodeError, csv.Error) as e:
        raise Refused(str(e) if isinstance(e, BadKey) else f"'{path}' is not a key: {e}") from e


def options(argv):
    """The command line: the arguments, and the columns named for fields."""
    parser = argparse.ArgumentParser(
        prog="./exercise grade", description="A class's submitted answers held against its answer key.")
    parser.add_argument("--column", action="append", default=[], metavar="FIELD=COLUMN",
                        help="the submissions' column for FIELD (learner, learner_id, email, time, "
                        + ", ".join(ANSWERS) + "), where it is named otherwise")
    parser.add_argument("--dates", choices=["day-first", "month-first"],
                        help="how the time column's dates with slashes are written, where they do not show it")
    parser.add_argument("--no-times", action="store_true",
                        help="leave the time column out: of two attempts, the later in the file counts")
    parser.add_argument("--points-column", metavar="COLUMN",
                        help="write the roster's columns, as a gradebook export had them, and the score under "
                        "COLUMN, for the platform to import")
    parser.add_argument("--new-column", action="store_true",
                        help="the --points-column is a new column, after the roster's, for a platform that makes "
                        "a new grade item of it (else a name that is no column of the roster is refused)")
    parser.add_argument("--roster", metavar="FILE",
                        help="the class as it is now (a new gradebook export, say): learners of the key who are "
                        "not on it are named and left out of the grades")
    parser.add_argument("--points-out-of", metavar="N", type=float,
                        help="the maximum of the --points-column's column, where its header states none "
                        "(the score is out of 3 otherwise)")
    parser.add_argument("--bom", action="store_true",
                        help="begin the grades with a byte-order mark, for spreadsheets that need one to "
                        "read UTF-8")
    parser.add_argument("key", metavar="KEY", help="a class build's answers.csv, or answers.sh")
    parser.add_argument("submissions", metavar="SUBMISSIONS", help="a table of submitted answers")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="write the grades to FILE (replaced whole, only once they are all made)")
    args = parser.parse_args(argv)
    named = {}
    for given in args.column:
        field, _, column = given.partition("=")
        if field not in ["learner", "learner_id", "email", "time", *ANSWERS] or not column:
            parser.error(f"--column {given}: FIELD=COLUMN, FIELD one of learner, learner_id, email, time, "
                         + ", ".join(ANSWERS))
        named[field] = column
    return args, named


class Submissions:
    """The submissions as read: each row's line, cells and time, and the
    column that each field was taken from."""

    def __init__(self, path, named, dates, times):
        self.path = path
        notes = []
        try:
            self.columns, self.rows, self.taken = read_submissions(path, named, dates, times, notes.append)
        except BadSubmissions as e:
            raise Refused(str(e)) from e
        self.notes = notes
        self.named = named

    def tell(self):
        """Which column was taken for each field, and the reading's notes."""
        say(f"'{self.path}': " + ", ".join(f"{field} from {self.taken[field]}" for field in FIELDS if field in self.taken))
        for note in self.notes:
            say(note)

    def cell(self, cells, field):
        at = self.columns.get(field)
        text = unguard(cells[at]) if at is not None and at < len(cells) else ""
        if field not in ANSWERS:
            return text
        # an answer written as HTML is the text it shows; a platform's
        # placeholder for no answer is no answer
        text = html_text(text)
        return "" if no_answer(text) else text

    def who(self, cells):
        return clean_name(self.cell(cells, "learner_id")), clean_name(self.cell(cells, "learner"))

    def email(self, cells):
        return clean_name(self.cell(cells, "email"))


def who(learners, line, ident, name, doubt, email=""):
    """The key's row of the learner who handed in, and whether that is
    certain; None where it cannot be told (and it says why). By the id
    where the key has ids, then by the email where the key carries the
    roster's, then by the name."""
    by_email = learners.of_emails(email)
    if by_email and not (learners.with_ids and ident):
        # The email is certain where it is one learner's; where it is
        # more than one's, the name must tell which, and never the first
        # row stands for the sender.
        if len(by_email) > 1:
            named = [row for row in by_email if name and learners.named(row, name)]
            if len(named) == 1:
                return named[0], True
            say(f"line {line}: the email {email!r} is more than one learner's ("
                + "; ".join(label(row) for row in by_email) + ")"
                + (f", and the name {name!r} tells none of them apart" if name else "")
                + "; graded for nobody: give the learner's id (--column learner_id=COLUMN) or name")
            return None
        row = by_email[0]
        if name and not learners.named(row, name):
            say(f"line {line}: the email {email!r} is {row['learner']}'s, and the name {name!r} is not; "
                "graded for nobody")
            return None
        return row, True
    if learners.with_ids and ident:
        row = learners.of_id(ident)
        if row is None:
            shared = learners.of_emails(ident)
            say(f"line {line}: {ident!r} is "
                + (f"more than one learner's email ({'; '.join(label(row) for row in shared)}); give the id"
                   if shared else "not on the key") + "; not graded")
            return None
        if name and not learners.named(row, name):
            theirs = learners.of_name(name) or learners.by_loose.get(loose(name))
            say(f"line {line}: the id {ident!r} is {row['learner']}'s, and the name {name!r} is "
                + (f"another learner's ({theirs[0]['learner']}, {theirs[0]['learner_id']})" if theirs
                   else "not") + "; graded for nobody")
            return None
        return row, True
    matches = learners.of_name(name)
    if len(matches) == 1:
        # Certain only where no other learner's name is the same but for
        # its accents, and the column of ids was not left out.
        return matches[0], learners.alone_in_accents(matches[0]) and not doubt
    loosely = learners.loosely(name)
    if not matches and loosely:
        say(f"line {line}: {name!r} matches {loosely[0]['learner']!r} only loosely "
            "(case, white space or invisible characters); graded for nobody")
        return None
    close = learners.close(name) if not matches else None
    say(f"line {line}: {identity(ident, name) or email!r} is "
        + ("not on the key" if not matches else "more than one learner of the key; give learner_id")
        + (f"; close to {close!r}, a learner of the key" if close else "")
        + "; not graded")
    return None


def label(row):
    """A learner as a message names them: the name, and the id where there is one."""
    return row["learner"] + (f" ({row['learner_id']})" if row["learner_id"] else "")


def attribute(key, canonical, learners, submissions, doubt):
    """Each submission's attempts, by the key's row of who handed it in:
    {id(row): [(line, cells, certain, time)]}, and the rows of the
    canonical answers' learners, in the order they handed in."""
    handed, order, seen = {}, [], {}
    for line, cells, time in submissions.rows:
        ident, name = submissions.who(cells)
        if not identity(ident, name) and not submissions.email(cells):
            say(f"line {line}: no learner; not graded")
            continue
        if canonical:
            row = seen.get((ident, name))
            if row is None:
                row = seen[(ident, name)] = dict(key[0], learner=name, learner_id=ident)
                order.append(row)
            certain = True
        else:
            found = who(learners, line, ident, name, doubt, submissions.email(cells))
            if found is None:
                continue
            row, certain = found
            if not certain and not doubt:
                say(f"line {line}: {name!r} is a name that another learner's differs from only in its "
                    "accents; an answer that is another learner's is graded wrong, not shared")
        if id(row) in handed:
            say(f"line {line}: {row['learner'] or row['learner_id']!r} handed in before, on line "
                f"{handed[id(row)][-1][0]}; for each answer, the latest "
                + ("(the last in the file)" if time is None else "by its time")
                + " that is not empty counts")
        handed.setdefault(id(row), []).append((line, cells, certain, time))
    return handed, order


def latest_cells(submissions, attempts):
    """For each answer, the cell of the latest attempt that gave one: by
    time where the file has times, else by its order; and whether every
    attempt's learner is certain."""
    ordered = [a for _, a in sorted(enumerate(attempts),
                                    key=lambda pair: (pair[1][3] is not None, pair[1][3] or 0, pair[0]))]
    chosen = {}
    for field in ANSWERS:
        for _, cells, _, _ in reversed(ordered):
            if answer_text(submissions.cell(cells, field)):
                chosen[field] = submissions.cell(cells, field)
                break
    return chosen, all(a[2] for a in attempts)


def owners_of(key, canonical):
    """Every right answer of the key, to tell a shared one by whose it is."""
    owners = {field: {} for field in ANSWERS}
    if not canonical:
        for row in key:
            for field in ANSWERS:
                owners[field].setdefault(normal(field, row[field]), []).append(row)
    return owners


def near_miss(field, given, right):
    """How a wrong line GIVEN is the RIGHT one but for what a learner adds
    when copying it (a trailing period, quotes, the program's name before
    it, another answer beside it); "" where it is not. Still wrong, as the
    learners' checker says: listed for a second look."""
    program = program_of(field)[0]
    text = answer_text(given)
    tries = [
        (text.rstrip(".") if text.endswith(".") and not right.endswith(".") else None, "a period after it"),
        (text[1:-1] if len(text) > 1 and text[0] == text[-1] and text[0] in "'\"`" else None, "quotes around it"),
        (text[len(program):].lstrip(" :-\t") if text.casefold().startswith(program) else None,
         f"the program's name, {program}, before it"),
    ]
    for attempt, why in tries:
        if attempt is not None and answer_text(attempt) == right:
            return why
    if right in text and text != right:
        return "more than the line in the cell (two answers in one, perhaps)"
    return ""


def grade_one(row, chosen, certain, owners, wrongs=None):
    """ROW's grade of each answer from the cells CHOSEN, and the learners
    whose right answers it shared, or whose unusual wrong ones (WRONGS,
    from wrong_alike)."""
    grades, others = {}, []
    for field in ANSWERS:
        given = normal(field, chosen.get(field, ""))
        alike = [other for other in (wrongs or {}).get(field, {}).get(given, []) if other is not row]
        if not answer_text(chosen.get(field, "")):
            grades[field] = "missing"
        elif given is None:
            grades[field] = "unreadable"
        elif given == normal(field, row[field]):
            grades[field] = "right"
        elif certain and (owners[field].get(given) or alike):
            grades[field] = "shared"
            for owner in owners[field].get(given) or alike:
                if label(owner) not in others:
                    others.append(label(owner))
        else:
            grades[field] = "wrong"
    return grades, others


def wrong_alike(rows, chosen_of, owners):
    """The wrong answers that two learners or a few handed in alike:
    {field: {answer: [rows]}}. Each learner's programs are their own, so
    an unusual wrong answer in common is copied as surely as another's
    right one; a wrong answer that more give (one in ten of the class, at
    least three) is a slip anyone makes, and stays wrong. Only learners
    who are certain count."""
    most = max(2, len(rows) // 10)
    alike = {}
    for field in ANSWERS:
        by_answer = {}
        for row in rows:
            chosen, certain = chosen_of[id(row)]
            given = normal(field, chosen.get(field, ""))
            if certain and given is not None and given != normal(field, row[field]) and not owners[field].get(given):
                by_answer.setdefault(given, []).append(row)
        alike[field] = {given: found for given, found in by_answer.items() if 2 <= len(found) <= most}
    return alike


def layout(key, points_column):
    """The gradebook's header, and what each cell of a row is: the grades
    and the roster's other columns; or, for a platform's import, the
    roster's columns with the score under the platform's column for this
    exercise (the roster's own of that name, where it has one, else one
    after them). Returns (header, columns, carried)."""
    roster_columns = [(field, roster_column(field)) for field in roster_fields(key)]
    carried = [(field, name) for field, (tag, name) in roster_columns if not tag]
    if points_column:
        # Who each learner is, the one graded column, and what the import
        # form requires where it requires it; no other column goes back.
        roster_columns = [(None if tag in ("", "points") and name == points_column else field, (tag, name))
                          for field, (tag, name) in roster_columns
                          if name == points_column or (tag and tag != "points")
                          or (not tag and import_column(name))]
        if all(field for field, _ in roster_columns):
            roster_columns.append((None, ("", points_column)))
        last = [c for c in roster_columns if c[0] and column_key(c[1][1]) in IMPORT_LAST]
        roster_columns = [c for c in roster_columns if c not in last] + last
        return [name for _, (_, name) in roster_columns], roster_columns, carried
    return OUTPUT + [name + " (roster)" if name in OUTPUT else name for _, name in carried], roster_columns, carried


def scale_of(key, points_column, out_of):
    """The maximum the score is written on: the column's header's own, the
    points that the gradebook's row of points gave it, or OUT_OF; None for
    the count of right answers, out of 3. Refused where two disagree."""
    stated, source = stated_maximum(points_column), "says it is out of"
    if stated is None:
        given = {row.get(roster_header("points", points_column), "") for row in key} - {""}
        if len(given) == 1 and NUMBER.fullmatch(next(iter(given))):
            stated, source = float(next(iter(given))), "is out of, by the gradebook's row of points,"
    if stated is not None and out_of is not None and stated != out_of:
        raise Refused(f"--points-out-of {out_of:g}, but the column '{points_column}' {source} {stated:g}; "
                      "leave --points-out-of out")
    maximum = stated if stated is not None else out_of
    if maximum is not None and maximum <= 0:
        raise Refused(f"--points-out-of {maximum:g}: a maximum is more than 0")
    return maximum


def points(score, maximum):
    """SCORE (right answers) on the column's scale, as a gradebook reads it."""
    if maximum is None:
        return str(score)
    value = round(score * maximum / len(ANSWERS), 2)
    return f"{value:.2f}".rstrip("0").rstrip(".")


def gradebook(key, rows, handed, submissions, owners, points_column, maximum=None):
    """The grades as CSV text, and the summary's counts: each answer's
    rights, the shared answers and the learners who shared."""
    header, roster_columns, carried = layout(key, points_column)
    grades_csv = io.StringIO()
    out = csv.writer(grades_csv, lineterminator="\n")
    out.writerow([guard(c) for c in header])
    right = {field: 0 for field in ANSWERS}
    shared_answers = sharers = 0
    chosen_of = {id(row): latest_cells(submissions, handed.get(id(row), [])) for row in rows}
    wrongs = wrong_alike(rows, chosen_of, owners) if any(owners.values()) else None
    for row in rows:
        chosen, certain = chosen_of[id(row)]
        grades, others = grade_one(row, chosen, certain, owners, wrongs)
        for field in ANSWERS:
            why = near_miss(field, chosen.get(field, ""), row[field]) if grades[field] == "wrong" and \
                program_of(field)[1] == "line" else ""
            if why:
                say(f"note: {row['learner'] or row['learner_id']}'s {field} is the right line but for {why}; "
                    "graded wrong, as ./check says: a second look, perhaps")
        for field in ANSWERS:
            right[field] += grades[field] == "right"
            shared_answers += grades[field] == "shared"
        sharers += bool(others)
        score = str(sum(g == "right" for g in grades.values()))
        status = "graded" if id(row) in handed else "not handed in"
        if points_column:
            written = points(int(score), maximum)
            cells = [row.get(field, "") if field else written if id(row) in handed else "" for field, _ in roster_columns]
        else:
            cells = [row["learner"], row["learner_id"], *(grades[f] for f in ANSWERS), score, str(len(ANSWERS)),
                     status, ";".join(others)] + [row.get(field, "") for field, _ in carried]
        out.writerow([guard(c) for c in cells])
    return grades_csv.getvalue(), right, shared_answers, sharers


def main(argv):
    args, named = options(argv)
    key, canonical = read_key_or_answers(args.key)
    if args.points_column and not roster_fields(key):
        raise Refused(f"--points-column: the key '{args.key}' holds no roster's columns (a class build from a "
                      "table makes them); build the class again, with the same seed, to add them")
    if args.points_column:
        column_of_roster(key, args.points_column, args.new_column)
    elif args.new_column:
        raise Refused("--new-column goes with --points-column")
    maximum = scale_of(key, args.points_column, args.points_out_of) if args.points_column else None
    if args.points_out_of is not None and not args.points_column:
        raise Refused("--points-out-of goes with --points-column")
    present = on_roster(key, args.roster) if args.roster and not canonical else None
    from . import handin
    if handin.is_hand_ins(args.submissions):  # ./check hand-in's files, not a table
        try:
            return handin.grade(args, key, canonical, present, maximum)
        except handin.BadHandIns as e:
            raise Refused(str(e))
    submissions = Submissions(args.submissions, named, args.dates, not args.no_times)
    learners = Learners(key)
    if not {"learner", "learner_id"} & set(submissions.columns) and not learners.by_email:
        raise Refused(f"'{args.submissions}' tells its learners by email alone, and the key '{args.key}' carries no "
                      "emails (its roster had none); name a learner or learner_id column with --column")
    submissions.tell()
    doubt = identity_in_doubt(submissions, learners)
    if doubt:
        say(doubt)
        del submissions.columns["learner_id"]
    handed, order = attribute(key, canonical, learners, submissions, doubt)
    rows = order if canonical else [row for row in key if present is None or id(row) in present]
    graded = publish(args, key, rows, handed, submissions, canonical, maximum)
    if graded is None:
        return 1
    right, shared_answers, sharers = graded
    graded_rows = set(map(id, rows))
    handed = {at: attempts for at, attempts in handed.items() if at in graded_rows}
    if handed and not any(right.values()):
        say(f"warning: no answer of any of the {len(handed)} learners who handed in is right: the key "
            f"'{args.key}' may be another class's, or the answers another exercise's")
    summary(len(rows), len(handed), right, shared_answers, sharers)
    return 0


def publish(args, key, rows, handed, submissions, canonical, maximum):
    """The grades of ROWS from what each learner HANDED in, written where
    -o says (else to standard output), with a word on the score's scale
    under --points-column: (right answers by field, answers shared,
    learners who shared), or None where they could not be written."""
    text, right, shared_answers, sharers = gradebook(key, rows, handed, submissions, owners_of(key, canonical),
                                                     args.points_column, maximum)
    if args.points_column:
        say(f"the score under '{args.points_column}' is out of "
            + (f"{maximum:g} ({len(ANSWERS)} right answers give {maximum:g})" if maximum is not None else
               f"{len(ANSWERS)}, the count of right answers; where the platform's column is out of more, "
               "give its maximum with --points-out-of"))
    text = ("\ufeff" if args.bom else "") + text
    if write_file(args.output, text) if args.output else emit("grade", text):
        return None
    return right, shared_answers, sharers


def summary(graded, handed, right, shared_answers, sharers):
    say(f"{graded} learner{'' if graded == 1 else 's'}, {handed} handed in: "
        + ", ".join(f"{field} {right[field]} right" for field in ANSWERS)
        + f"; {shared_answers} answer{'' if shared_answers == 1 else 's'} shared, by {sharers} learner"
        + ("" if sharers == 1 else "s"))


def column_of_roster(key, column, new):
    """Refused where COLUMN, the --points-column, is no column of the roster
    that the key carries (a mistyped name, say), unless NEW; or is one of
    the columns that tell who a learner is."""
    columns = {roster_column(field) for field in roster_fields(key)}
    names = sorted({name for _, name in columns})
    taken = [tag for tag, name in columns if name == column]
    if new:
        if taken:
            raise Refused(f"--new-column: '{column}' is a column of the roster already; leave --new-column out")
        return
    if f"{column} (2)" in names:
        raise Refused(f"--points-column '{column}' heads more than one column of the roster (kept apart as "
                      + ", ".join(repr(name) for name in names if name == column
                                  or re.fullmatch(re.escape(column) + r" \(\d+\)", name))
                      + "); a platform could not tell which of them an import fills: name the exercise's column "
                      "on the platform as no other is named, and export it again")
    if any(tag not in ("", "points") for tag in taken):
        raise Refused(f"--points-column '{column}' is the roster's {taken[0]} column, which tells who a learner "
                      "is; name the exercise's column")
    if not taken:
        close = difflib.get_close_matches(column, names, n=1, cutoff=0.6)
        raise Refused(f"--points-column '{column}' is no column of the roster that the key carries"
                      + (f"; the close one is '{close[0]}'" if close else "")
                      + "; give the column's name as the gradebook export's header has it, or add --new-column "
                      "for a new column after the roster's")


def on_roster(key, path):
    """The rows of the key (by id()) whose learner is on the roster at PATH;
    it names those who are not, and the roster's learners who are not in
    the key."""
    notes = []
    try:
        current = read_roster(path, warn=notes.append)
    except (BadRoster, OSError) as e:
        raise Refused(str(e) if isinstance(e, BadRoster) else f"cannot read the roster '{path}': {e.strerror}") from e
    learners = Learners(key)
    present, newcomers = set(), []
    for learner in current:
        if learner["id"] and learners.with_ids:
            row = learners.of_id(learner["id"])
        else:
            rows = learners.of_name(learner["name"])
            row = rows[0] if len(rows) == 1 else None
        if row is None:
            newcomers.append(learner)
        else:
            present.add(id(row))
    gone = [row for row in key if id(row) not in present]
    if gone:
        say(f"{len(gone)} learner{'' if len(gone) == 1 else 's'} in the key "
            f"{'is' if len(gone) == 1 else 'are'} not on this roster ('{path}'): "
            + "; ".join(row["learner"] + (f" ({row['learner_id']})" if row["learner_id"] else "") for row in gone)
            + "; left out of the grades, and not counted")
    if newcomers:
        say(f"{len(newcomers)} learner{'' if len(newcomers) == 1 else 's'} of the roster '{path}' "
            f"{'is' if len(newcomers) == 1 else 'are'} not in the key (joined after the build, perhaps: "
            "./exercise class with this roster adds them): "
            + "; ".join(f"line {learner['line']}: {learner['name']}" for learner in newcomers))
    return present


def identity_in_doubt(submissions, learners):
    """Where the submissions' ids are mostly not the key's (a form's
    response numbers in an ID column) but their names are, or are the
    numbers 1, 2, 3… down the file beside emails or names, why the ids are
    left out; None where the ids tell who handed in. Refused where neither
    does."""
    if not learners.with_ids or "learner_id" not in submissions.columns:
        return None
    path, taken = submissions.path, submissions.taken
    every = [ident for ident, _ in map(submissions.who, (cells for _, cells, _ in submissions.rows))]
    ids = [ident for ident in every if ident]
    known = sum(1 for ident in ids if learners.of_id(ident) is not None)
    if not ids:
        return None
    if known * 2 >= len(ids):
        # A form numbers its responses 1, 2, 3… down the file (Microsoft
        # Forms' ID): beside a column of emails or names, that is never who
        # handed in, however many of the key's ids the numbers happen to be.
        told = [field for field in ("email", "learner") if field in submissions.columns
                and (field != "email" or learners.by_email)]
        if "learner_id" in submissions.named or not told or every != [str(n) for n in range(1, len(every) + 1)]:
            return None
        return (f"the ids ({taken['learner_id']}) are 1 to {len(every)} down the file, as a form numbers its "
                f"responses, not the learners' ids: graded by {' and '.join(taken[field] for field in told)}, the "
                "ids left out" + ("" if "email" in told else "; as who is who is in doubt, no answer is called shared")
                + "; where they are the key's ids, name their column with --column learner_id=COLUMN")
    id_said = f"the ids ({taken['learner_id']}) are {known} of the key's in {len(ids)} rows"
    if "learner" not in submissions.columns:
        raise Refused(f"'{path}': {id_said}, and no column names the learners; name the column of the key's "
                      "ids with --column learner_id=COLUMN")
    names = [name for _, name in map(submissions.who, (cells for _, cells, _ in submissions.rows)) if name]
    on_key = sum(1 for name in names if len(learners.of_name(name)) == 1)
    if on_key * 2 < len(names) or on_key <= known:
        raise Refused(f"'{path}': neither its ids nor its names tell who handed in: {id_said}, and the names "
                      f"({taken['learner']}) are {on_key} of the key's in {len(names)} rows; name the right "
                      "columns with --column learner_id=COLUMN or --column learner=COLUMN")
    return (f"{id_said} (numbers of the responses, perhaps), and the names ({taken['learner']}) are {on_key} "
            "of the key's: graded by name, the ids left out; as who is who is in doubt, no answer is called "
            "shared")


def write_file(path, text):
    """TEXT as the whole of PATH, or PATH as it was: written beside it, then
    renamed over it. 0, or 1 with what went wrong."""
    folder = os.path.dirname(os.path.abspath(path))
    temporary = os.path.join(folder, f".{os.path.basename(path)}.{os.getpid()}.tmp")
    try:
        with open(temporary, "w", encoding="utf-8", newline="") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except OSError as e:
        say(f"cannot write '{path}': {e.strerror}")
        try:
            os.unlink(temporary)
        except OSError:
            pass
        return 1
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return 0


def command(argv=None):
    try:
        return main(sys.argv[1:] if argv is None else argv)
    except Refused as refusal:
        say(str(refusal))
        return 2


if __name__ == "__main__":
    raise SystemExit(command())
