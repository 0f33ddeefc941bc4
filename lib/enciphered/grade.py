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
and whose answers were handed in. With -o FILE the rows go to FILE, through
a temporary file and a rename: a refused or interrupted run leaves an
earlier FILE as it was. Standard error gets what was not graded, and a
summary. Status 0, or 2 on bad input.
"""
import argparse
import csv
import io
import os
import sys
import unicodedata

from .answers import answer_text, value
from .emit import emit
from .key import BadKey, answers_row, guard, is_key, read_key, unguard
from .names import clean_name, loose, spaced
from .programs import answer_fields, program_of
from .roster import id_key, identity
from .submissions import BadSubmissions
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
    parser.add_argument("key", metavar="KEY", help="a class build's answers.csv, or answers.sh")
    parser.add_argument("submissions", metavar="SUBMISSIONS", help="a CSV file of submitted answers")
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
    try:
        columns, submissions = read_submissions(args.submissions, named, args.dates)
    except BadSubmissions as e:
        raise Refused(str(e))

    def cell(cells, name):
        at = columns.get(name)
        return unguard(cells[at]) if at is not None and at < len(cells) else ""

    # Who is who: by id where the key has ids (an id as a spreadsheet may
    # have rewritten it, 42 for 0042, matches too), else by name.
    by_id, by_id_key, by_name, by_spaced, by_loose, by_fold = {}, {}, {}, {}, {}, {}
    for row in key:
        if row["learner_id"]:
            by_id[row["learner_id"]] = row
            by_id_key[id_key(row["learner_id"])] = row
        by_name.setdefault(row["learner"], []).append(row)
        by_spaced.setdefault(spaced(row["learner"]), []).append(row)
        by_loose.setdefault(loose(row["learner"]), []).append(row)
        by_fold.setdefault(fold(row["learner"]), []).append(row)
    # Every right answer, to tell a shared one by whose it is.
    owners = {field: {} for field in ANSWERS}
    if not canonical:
        for row in key:
            for field in ANSWERS:
                owners[field].setdefault(normal(field, row[field]), []).append(row)

    def who(line, ident, name):
        """The key's row of the learner who handed in, and whether that is
        certain; None where it cannot be told."""
        if by_id and ident:
            row = by_id.get(ident) or by_id_key.get(id_key(ident))
            if row is None:
                say(f"line {line}: {ident!r} is not on the key; not graded")
                return None
            if name and loose(name) != loose(row["learner"]):
                theirs = by_name.get(name) or by_loose.get(loose(name))
                say(f"line {line}: the id {ident!r} is {row['learner']}'s, and the name {name!r} is "
                    + (f"another learner's ({theirs[0]['learner']}, {theirs[0]['learner_id']})" if theirs
                       else "not") + "; graded for nobody")
                return None
            return row, True
        # Runs of white space are one space: "Ann  Lee" is "Ann Lee".
        matches = by_name.get(name) or by_spaced.get(spaced(name), [])
        if len(matches) == 1:
            # Certain only where no other learner's name is the same but
            # for its accents.
            return matches[0], len(by_fold[fold(name)]) == 1
        if not matches and by_loose.get(loose(name)):
            say(f"line {line}: {name!r} matches {by_loose[loose(name)][0]['learner']!r} only loosely "
                "(case, white space or invisible characters); graded for nobody")
            return None
        say(f"line {line}: {identity(ident, name)!r} is "
            + ("not on the key" if not matches else "more than one learner of the key; give learner_id")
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
            if not certain:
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

    grades_csv = io.StringIO()
    out = csv.writer(grades_csv, lineterminator="\n")
    out.writerow(OUTPUT)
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
        status = "graded" if id(row) in handed else "not handed in"
        out.writerow([guard(c) for c in [row["learner"], row["learner_id"], *(grades[f] for f in ANSWERS),
                                         str(sum(g == "right" for g in grades.values())), str(len(ANSWERS)),
                                         status, ";".join(others)]])
    if args.output:
        if write_file(args.output, grades_csv.getvalue()):
            return 1
    elif emit("grade", grades_csv.getvalue()):
        return 1
    graded = len(order) if canonical else len(key)
    say(f"{graded} learner{'' if graded == 1 else 's'}, {len(handed)} handed in: "
        + ", ".join(f"{field} {right[field]} right" for field in ANSWERS)
        + f"; {shared_answers} answer{'' if shared_answers == 1 else 's'} shared, by {sharers} learner"
        + ("" if sharers == 1 else "s"))
    return 0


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
