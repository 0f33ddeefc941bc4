"""key: a class build's answer key, answers.csv, as the class build writes
it and the instructor's tools read it: a row per learner, with the archive,
its SHA-256 and the learner's answers. Cells that a spreadsheet would take
as a formula carry a leading '.

    python3 -m enciphered.key row KEY LEARNER
    python3 -m enciphered.key lines KEY LEARNER

print that learner's answers, NUL-separated, in the key's order of answer
fields; or each program's name and the learner's line for it, NUL after
each; for the shell scripts that read keys."""
import argparse
import csv
import io
import os
import sys

from .answers import BadAnswers, read_answers
from .programs import NAMES, answer_fields

LEARNER = ["learner", "learner_id", "archive", "archive_sha256"]
HEADER = LEARNER + answer_fields()
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


class BadKey(Exception):
    """A file that is not an answer key of this kind."""


def guard(cell):
    """A cell that a spreadsheet would take as a formula gets a leading '."""
    if cell.startswith(FORMULA_STARTS) or (
            cell.startswith("'") and cell.lstrip("'").startswith(FORMULA_STARTS)):
        return "'" + cell
    return cell


def unguard(cell):
    if cell.startswith("'") and cell.lstrip("'").startswith(FORMULA_STARTS):
        return cell[1:]
    return cell


def write_key(path, rows):
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerow(HEADER)
    for row in rows:
        writer.writerow([guard(row[field]) for field in HEADER])
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
        f.write(buffer.getvalue())
        f.flush()
        os.fsync(f.fileno())
    os.chmod(path, 0o600)


def read_key(path):
    with open(path, encoding="utf-8", newline="") as f:
        lines = list(csv.reader(f))
    if not lines or lines[0] != HEADER:
        raise BadKey(f"'{path}' is not an answer key of this kind "
                     f"(its header is not {','.join(HEADER)})")
    rows = []
    for number, cells in enumerate(lines[1:], 2):
        if len(cells) != len(HEADER):
            raise BadKey(f"'{path}', row {number}: {len(cells)} cells, not {len(HEADER)}")
        rows.append({field: unguard(cell) for field, cell in zip(HEADER, cells)})
    return rows


def answers_row(path):
    """The answers file as a row of the key's form, with no learner."""
    try:
        return dict({field: "" for field in LEARNER}, **read_answers(path))
    except BadAnswers as e:
        raise BadKey(str(e))


def learner_row(rows, learner):
    """The one row of the key whose learner or learner_id is LEARNER."""
    found = [row for row in rows if learner in (row["learner"], row["learner_id"])]
    if len(found) != 1:
        raise BadKey(f"{'no' if not found else 'more than one'} learner named {learner!r}"
                     + ("; give the id" if found else ""))
    return found[0]


def is_key(path):
    """Whether PATH is a class key (else it may be an answers file)."""
    with open(path, encoding="utf-8", newline="") as f:
        return f.read(8) == "learner,"


def main(argv=None):
    parser = argparse.ArgumentParser(prog="key", description="Reads a class build's answer key.")
    commands = parser.add_subparsers(dest="command", required=True)
    for command, what in (("row", "one learner's answers, NUL-separated"),
                          ("lines", "each program's name and the learner's line, NUL-separated")):
        sub = commands.add_parser(command, help=what)
        sub.add_argument("key")
        sub.add_argument("learner", help="the learner's name or id")
    args = parser.parse_args(argv)
    try:
        found = learner_row(read_key(args.key), args.learner)
    except (BadKey, OSError, UnicodeError, csv.Error) as e:
        print(f"key: {args.key}: {e}", file=sys.stderr)
        return 2
    if args.command == "row":
        sys.stdout.write("".join(found[field] + "\0" for field in answer_fields()))
    else:
        sys.stdout.write("".join(f"{name}\0{found[name + '_line']}\0" for name in NAMES))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
