"""grade: a class's submitted answers held against its answer key.

    ./exercise grade KEY SUBMISSIONS

KEY is a class build's answers.csv, or the canonical answers (answers.sh).
SUBMISSIONS is a CSV file whose header row holds learner or learner_id and
any of tavrel_line, quorrin_unlock and quorrin_line; other columns are left
alone. Standard output gets one row per learner of the key, in the key's
order: each answer right, wrong, missing, or shared (another learner's
right answer), the score, and whose answers were handed in. Standard error
gets what was not graded, and a summary. Status 0, or 2 on bad input.
"""
import argparse
import csv
import io
import os
import sys

from .answers import answer_text, value
from .emit import emit
from .key import BadKey, answers_row, guard, is_key, read_key, unguard
from .names import clean_name, loose
from .programs import answer_fields, program_of
from .roster import identity

ANSWERS = answer_fields()
OUTPUT = ["learner", "learner_id", *ANSWERS, "score", "shared_with"]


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


def read_submissions(path):
    """The header's columns and the rows, each with its line number."""
    if not os.path.isfile(path):
        raise Refused(f"no such file: '{path}'")
    try:
        with open(path, "rb") as f:
            data = f.read()
        text = data.decode("utf-8-sig")
    except OSError as e:
        raise Refused(f"cannot read '{path}': {e.strerror}")
    except UnicodeDecodeError as e:
        raise Refused(f"'{path}' is not CSV in UTF-8 (byte {e.start})")
    if "\0" in text:
        raise Refused(f"'{path}' is not CSV: it holds NUL bytes")
    # Lines end at LF alone, as an editor counts them; a row is named by
    # the line it starts on.
    reader = csv.reader(io.StringIO(text, newline="\n"), strict=True)
    try:
        header = next(reader, None)
        if header is None:
            raise Refused(f"'{path}' is empty")
        columns = {answer_text(cell).casefold(): at for at, cell in enumerate(header)}
        if "learner" not in columns and "learner_id" not in columns:
            raise Refused(f"'{path}' has no learner or learner_id column in its header row")
        rows = []
        while True:
            start = reader.line_num + 1
            cells = next(reader, None)
            if cells is None:
                break
            if any(c.strip() for c in cells):
                rows.append((start, cells))
    except csv.Error as e:
        raise Refused(f"'{path}', line {reader.line_num}: not CSV: {e}")
    return columns, rows


def main(argv):
    parser = argparse.ArgumentParser(
        prog="./exercise grade", description="A class's submitted answers held against its answer key.")
    parser.add_argument("key", metavar="KEY", help="a class build's answers.csv, or answers.sh")
    parser.add_argument("submissions", metavar="SUBMISSIONS", help="a CSV file of submitted answers")
    args = parser.parse_args(argv)
    key, canonical = read_key_or_answers(args.key)
    columns, submissions = read_submissions(args.submissions)

    def cell(cells, name):
        at = columns.get(name)
        return unguard(cells[at]) if at is not None and at < len(cells) else ""

    # Who is who: by id where the key and the submissions have ids, else
    # by name as the class build compares names.
    by_id = {row["learner_id"]: row for row in key if row["learner_id"]}
    by_name, by_loose = {}, {}
    for row in key:
        by_name.setdefault(row["learner"], []).append(row)
        by_loose.setdefault(loose(row["learner"]), []).append(row)
    # Every right answer, to tell a shared one by whose it is.
    owners = {field: {} for field in ANSWERS}
    if not canonical:
        for row in key:
            for field in ANSWERS:
                owners[field].setdefault(normal(field, row[field]), []).append(row)

    handed = {}   # id(key row) -> (line, cells)
    order = []    # the learners of the canonical answers, as they hand in
    seen = {}
    for line, cells in submissions:
        ident = clean_name(cell(cells, "learner_id"))
        name = clean_name(cell(cells, "learner"))
        if canonical:
            who = identity(ident, name)
            if not who:
                say(f"line {line}: no learner; not graded")
                continue
            row = seen.get((ident, name))
            if row is None:
                row = seen[(ident, name)] = dict(key[0], learner=name, learner_id=ident)
                order.append(row)
        else:
            matches = ([by_id[ident]] if ident in by_id else [] if ident and by_id else
                       by_name.get(name) or by_loose.get(loose(name), []))
            if len(matches) != 1:
                who = identity(ident, name)
                say(f"line {line}: {who!r} is {'not on the key' if not matches else 'more than one learner of the key; give learner_id'}; not graded")
                continue
            row = matches[0]
        if id(row) in handed:
            say(f"line {line}: {row['learner'] or row['learner_id']!r} handed in before, on line "
                f"{handed[id(row)][0]}; the last row counts")
        handed[id(row)] = (line, cells)

    grades_csv = io.StringIO()
    out = csv.writer(grades_csv, lineterminator="\n")
    out.writerow(OUTPUT)
    right = {field: 0 for field in ANSWERS}
    shared_answers = sharers = 0
    for row in (order if canonical else key):
        grades, others = {}, []
        _, cells = handed.get(id(row), (0, []))
        for field in ANSWERS:
            given = normal(field, cell(cells, field))
            if not answer_text(cell(cells, field)):
                grades[field] = "missing"
            elif given is not None and given == normal(field, row[field]):
                grades[field] = "right"
                right[field] += 1
            elif given is not None and owners[field].get(given):
                grades[field] = "shared"
                shared_answers += 1
                for owner in owners[field][given]:
                    label = owner["learner"] + (f" ({owner['learner_id']})" if owner["learner_id"] else "")
                    if label not in others:
                        others.append(label)
            else:
                grades[field] = "wrong"
        sharers += bool(others)
        out.writerow([guard(c) for c in [row["learner"], row["learner_id"], *(grades[f] for f in ANSWERS),
                                         str(sum(g == "right" for g in grades.values())), ";".join(others)]])
    if emit("grade", grades_csv.getvalue()):
        return 1
    graded = len(order) if canonical else len(key)
    say(f"{graded} learner{'' if graded == 1 else 's'}, {len(handed)} handed in: "
        + ", ".join(f"{field} {right[field]} right" for field in ANSWERS)
        + f"; {shared_answers} answer{'' if shared_answers == 1 else 's'} shared, by {sharers} learner"
        + ("" if sharers == 1 else "s"))
    return 0


def command(argv=None):
    try:
        return main(sys.argv[1:] if argv is None else argv)
    except Refused as refusal:
        say(str(refusal))
        return 2


if __name__ == "__main__":
    raise SystemExit(command())
