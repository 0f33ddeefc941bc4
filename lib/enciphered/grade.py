"""grade: a class's submitted answers held against its answer key.

    ./exercise grade KEY SUBMISSIONS [-o FILE]

KEY is a class build's answers.csv, or the canonical answers (answers.sh).
SUBMISSIONS is a table (CSV, ; or tab) whose header row names the learner
(learner, name, student, ...) or the id (learner_id, id, student id, ...)
and any of the answers (tavrel_line, "Tavrel line", quorrin_unlock,
"Quorrin unlock value", quorrin_line, ...), and perhaps a time; other
columns are left alone. Standard output gets one row per learner of the
key, in the key's order: each answer right, wrong, missing, unreadable (a
value that is no value), or shared (another learner's right answer), the
score and what it is out of, the status ("graded", or "not handed in"),
and whose answers were handed in, then the roster's other columns that the
key carries. With --points-column COLUMN the rows are the roster's columns
as a gradebook export had them, with the score under COLUMN, for the
platform to import. With -o FILE the rows go to FILE, through a temporary
file and a rename: a refused or interrupted run leaves an earlier FILE as
it was. Standard error gets which column was taken for each field, what
was not graded, and a summary. Status 0, or 2 on bad input.
"""
import argparse
import csv
import difflib
import io
import os
import sys
import unicodedata

from .answers import answer_text, value
from .emit import emit
from .key import BadKey, answers_row, guard, is_key, read_key, roster_column, roster_fields, unguard
from .names import clean_name, loose, spaced, turned
from .programs import answer_fields, program_of
from .roster import id_key, identity
from .submissions import FIELDS, BadSubmissions
from .submissions import read as read_submissions

ANSWERS = answer_fields()
OUTPUT = ["learner", "learner_id", *ANSWERS, "score", "out_of", "status", "shared_with"]


class Refused(Exception):
    pass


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
        raise Refused(f"cannot read the key '{path}': {e}")
    try:
        if key:
            return read_key(path), False
        return [answers_row(path)], True
    except (BadKey, UnicodeError, csv.Error) as e:
        raise Refused(str(e) if isinstance(e, BadKey) else f"'{path}' is not a key: {e}")


def fold(name):
    """A name with its accents left out, as someone may type another's."""
    return loose("".join(c for c in unicodedata.normalize("NFKD", name) if not unicodedata.combining(c)))


def main(argv):
    parser = argparse.ArgumentParser(
        prog="./exercise grade", description="A class's submitted answers held against its answer key.")
    parser.add_argument("--column", action="append", default=[], metavar="FIELD=COLUMN",
                        help="the submissions' column for FIELD (learner, learner_id, time, "
                        + ", ".join(ANSWERS) + "), where it is named otherwise")
    parser.add_argument("--dates", choices=["day-first", "month-first"],
                        help="how the time column's dates with slashes are written, where they do not show it")
    parser.add_argument("--no-times", action="store_true",
                        help="leave the time column out: of two attempts, the later in the file counts")
    parser.add_argument("--points-column", metavar="COLUMN",
                        help="write the roster's columns, as a gradebook export had them, and the score under "
                        "COLUMN, for the platform to import")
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
        if field not in ["learner", "learner_id", "time", *ANSWERS] or not column:
            parser.error(f"--column {given}: FIELD=COLUMN, FIELD one of learner, learner_id, time, "
                         + ", ".join(ANSWERS))
        named[field] = column
    key, canonical = read_key_or_answers(args.key)
    roster_columns = [(field, roster_column(field)) for field in roster_fields(key)]
    if args.points_column and not roster_columns:
        raise Refused(f"--points-column: the key '{args.key}' holds no roster's columns (a class build from a "
                      "table makes them); build the class again, with the same seed, to add them")
    notes = []
    try:
        columns, submissions, taken = read_submissions(args.submissions, named, args.dates, not args.no_times,
                                                       notes.append)
    except BadSubmissions as e:
        raise Refused(str(e))
    say(f"'{args.submissions}': " + ", ".join(f"{field} from {taken[field]}" for field in FIELDS if field in taken))
    for note in notes:
        say(note)

    def cell(cells, name):
        at = columns.get(name)
        return unguard(cells[at]) if at is not None and at < len(cells) else ""

    # Who is who: by id where the key has ids (an id as a spreadsheet may
    # have rewritten it, 42 for 0042, matches too), else by name. A name
    # that a gradebook writes "Last, First" is "First Last" too.
    by_id, by_id_key, by_name, by_spaced, by_loose, by_fold = {}, {}, {}, {}, {}, {}
    for row in key:
        if row["learner_id"]:
            by_id[row["learner_id"]] = row
            by_id_key[id_key(row["learner_id"])] = row
        by_name.setdefault(row["learner"], []).append(row)
        by_fold.setdefault(fold(row["learner"]), []).append(row)
        for form in forms(row["learner"]):
            for index, name in ((by_spaced, spaced(form)), (by_loose, loose(form))):
                if row not in index.setdefault(name, []):
                    index[name].append(row)
    # Every right answer, to tell a shared one by whose it is.
    owners = {field: {} for field in ANSWERS}
    if not canonical:
        for row in key:
            for field in ANSWERS:
                owners[field].setdefault(normal(field, row[field]), []).append(row)

    def by_name_of(name):
        """The key's rows whose name is NAME, runs of white space as one."""
        found = by_name.get(name)
        if found:
            return found
        rows = []
        for form in forms(name):
            rows += [row for row in by_spaced.get(spaced(form), []) if row not in rows]
        return rows

    doubt = identity_in_doubt(args.submissions, columns, taken, submissions, cell, by_id, by_id_key, by_name_of)
    if doubt:
        say(doubt)
        del columns["learner_id"]

    def who(line, ident, name):
        """The key's row of the learner who handed in, and whether that is
        certain; None where it cannot be told."""
        if by_id and ident:
            row = by_id.get(ident) or by_id_key.get(id_key(ident))
            if row is None:
                say(f"line {line}: {ident!r} is not on the key; not graded")
                return None
            if name and row not in by_name_of(name) and loose(name) != loose(row["learner"]):
                theirs = by_name_of(name) or by_loose.get(loose(name))
                say(f"line {line}: the id {ident!r} is {row['learner']}'s, and the name {name!r} is "
                    + (f"another learner's ({theirs[0]['learner']}, {theirs[0]['learner_id']})" if theirs
                       else "not") + "; graded for nobody")
                return None
            return row, True
        # Runs of white space are one space: "Ann  Lee" is "Ann Lee".
        matches = by_name_of(name)
        if len(matches) == 1:
            # Certain only where no other learner's name is the same but
            # for its accents, and the column of ids was not left out.
            return matches[0], len(by_fold[fold(matches[0]["learner"])]) == 1 and not doubt
        loosely = [row for form in forms(name) for row in by_loose.get(loose(form), [])]
        if not matches and loosely:
            say(f"line {line}: {name!r} matches {loosely[0]['learner']!r} only loosely "
                "(case, white space or invisible characters); graded for nobody")
            return None
        close = difflib.get_close_matches(loose(name), by_loose, n=1, cutoff=0.8) if name and not matches else []
        say(f"line {line}: {identity(ident, name)!r} is "
            + ("not on the key" if not matches else "more than one learner of the key; give learner_id")
            + (f"; close to {by_loose[close[0]][0]['learner']!r}, a learner of the key" if close else "")
            + "; not graded")
        return None

    handed = {}   # id(key row) -> [(line, cells, certain, time)], each attempt
    order = []    # the learners of the canonical answers, as they hand in
    seen = {}
    for line, cells, time in submissions:
        ident = clean_name(cell(cells, "learner_id"))
        name = clean_name(cell(cells, "learner"))
        if not identity(ident, name):
            say(f"line {line}: no learner; not graded")
            continue
        if canonical:
            row = seen.get((ident, name))
            if row is None:
                row = seen[(ident, name)] = dict(key[0], learner=name, learner_id=ident)
                order.append(row)
            certain = True
        else:
            found = who(line, ident, name)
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

    def latest_cells(attempts):
        """For each answer, the cell of the latest attempt that gave one:
        by time where the file has times, else by its order; and whether
        every attempt's learner is certain."""
        ordered = [a for _, a in sorted(enumerate(attempts),
                                        key=lambda pair: (pair[1][3] is not None, pair[1][3] or 0, pair[0]))]
        chosen = {}
        for field in ANSWERS:
            for _, cells, _, _ in reversed(ordered):
                if answer_text(cell(cells, field)):
                    chosen[field] = cell(cells, field)
                    break
        return chosen, all(a[2] for a in attempts)

    # The gradebook: the grades and the roster's other columns; or, for a
    # platform's import, the roster's columns and the score under the
    # platform's column for this exercise.
    carried = [(field, name) for field, (tag, name) in roster_columns if not tag]
    if args.points_column:
        # The score under the roster's own column of that name, where it
        # has one, else after the roster's columns.
        roster_columns = [(None if not tag and name == args.points_column else field, (tag, name))
                          for field, (tag, name) in roster_columns]
        if all(field for field, _ in roster_columns):
            roster_columns.append((None, ("", args.points_column)))
        header = [name for _, (_, name) in roster_columns]
    else:
        header = OUTPUT + [name + " (roster)" if name in OUTPUT else name for _, name in carried]
    grades_csv = io.StringIO()
    out = csv.writer(grades_csv, lineterminator="\n")
    out.writerow([guard(c) for c in header])
    right = {field: 0 for field in ANSWERS}
    shared_answers = sharers = 0
    for row in (order if canonical else key):
        grades, others = {}, []
        chosen, certain = latest_cells(handed.get(id(row), []))
        for field in ANSWERS:
            given = normal(field, chosen.get(field, ""))
            if not answer_text(chosen.get(field, "")):
                grades[field] = "missing"
            elif given is None:
                grades[field] = "unreadable"
            elif given == normal(field, row[field]):
                grades[field] = "right"
                right[field] += 1
            elif certain and owners[field].get(given):
                grades[field] = "shared"
                shared_answers += 1
                for owner in owners[field][given]:
                    label = owner["learner"] + (f" ({owner['learner_id']})" if owner["learner_id"] else "")
                    if label not in others:
                        others.append(label)
            else:
                grades[field] = "wrong"
        sharers += bool(others)
        score = str(sum(g == "right" for g in grades.values()))
        status = "graded" if id(row) in handed else "not handed in"
        if args.points_column:
            cells = [row.get(field, "") if field else score if id(row) in handed else "" for field, _ in roster_columns]
        else:
            cells = [row["learner"], row["learner_id"], *(grades[f] for f in ANSWERS), score, str(len(ANSWERS)),
                     status, ";".join(others)] + [row.get(field, "") for field, _ in carried]
        out.writerow([guard(c) for c in cells])
    text = ("\ufeff" if args.bom else "") + grades_csv.getvalue()
    if args.output:
        if write_file(args.output, text):
            return 1
    elif emit("grade", text):
        return 1
    graded = len(order) if canonical else len(key)
    say(f"{graded} learner{'' if graded == 1 else 's'}, {len(handed)} handed in: "
        + ", ".join(f"{field} {right[field]} right" for field in ANSWERS)
        + f"; {shared_answers} answer{'' if shared_answers == 1 else 's'} shared, by {sharers} learner"
        + ("" if sharers == 1 else "s"))
    return 0


def forms(name):
    """NAME, and NAME as "First Last" where it is written "Last, First"."""
    return [name] + [other for other in [turned(name)] if other]


def identity_in_doubt(path, columns, taken, submissions, cell, by_id, by_id_key, by_name_of):
    """Where the submissions' ids are mostly not the key's (a form's
    response numbers in an ID column) but their names are, why the ids are
    left out; None where the ids tell who handed in. Refused where neither
    does."""
    if not by_id or "learner_id" not in columns:
        return None
    ids = [clean_name(cell(cells, "learner_id")) for _, cells, _ in submissions]
    ids = [ident for ident in ids if ident]
    known = sum(1 for ident in ids if ident in by_id or id_key(ident) in by_id_key)
    if not ids or known * 2 >= len(ids):
        return None
    id_said = f"the ids ({taken['learner_id']}) are {known} of the key's in {len(ids)} rows"
    if "learner" not in columns:
        raise Refused(f"'{path}': {id_said}, and no column names the learners; name the column of the key's "
                      "ids with --column learner_id=COLUMN")
    names = [clean_name(cell(cells, "learner")) for _, cells, _ in submissions]
    names = [name for name in names if name]
    on_key = sum(1 for name in names if len(by_name_of(name)) == 1)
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
