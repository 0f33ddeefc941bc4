"""key: a class build's answer key, answers.csv, as the class build writes
it and the instructor's tools read it: a row per learner, with the archive,
its SHA-256 and the learner's answers, then the roster's columns as the
roster had them (email, section, the platform's ids), so that grades join
a platform's gradebook on whichever id it uses. Each is headed roster:NAME,
or roster TAG:NAME for the roster's name, first, last and id columns, and
roster points:NAME for a gradebook's assignment, whose cells hold the
points the gradebook gives it (the learners' grades stay behind). Keys of
earlier builds have none. Cells that a spreadsheet would take as a
formula carry a leading '.

    python3 -m enciphered.key row KEY LEARNER
    python3 -m enciphered.key lines KEY LEARNER

print that learner's answers, NUL-separated, in the key's order of answer
fields; or each program's name and the learner's line for it, NUL after
each; for the shell scripts that read keys."""
import argparse
import csv
import hashlib
import io
import os
import re
import sys

from .answers import BadAnswers, read_answers
from .programs import NAMES, answer_fields
from .roster import id_key
from .tables import BadInput

LEARNER = ["learner", "learner_id", "archive", "archive_sha256"]
HEADER = LEARNER + answer_fields()
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")
TAGS = ("name", "first", "last", "id", "points")


class BadKey(BadInput):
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


def roster_header(tag, name):
    """The key's header for a roster's column NAME, tagged TAG ('' for none)."""
    return f"roster {tag}:{name}" if tag else f"roster:{name}"


def roster_column(header):
    """(tag, name) of a key's header for a roster's column, or None."""
    m = re.fullmatch(r"roster(?: (" + "|".join(TAGS) + r"))?:(.*)", header, re.S)
    return (m.group(1) or "", m.group(2)) if m else None


def roster_fields(rows):
    """The roster's columns that ROWS carry, in their order."""
    return list(dict.fromkeys(field for row in rows for field in row if field not in HEADER))


def write_key(path, rows):
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    fields = HEADER + roster_fields(rows)
    writer.writerow(fields)
    for row in rows:
        writer.writerow([guard(row.get(field, "")) for field in fields])
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
        f.write(buffer.getvalue())
        f.flush()
        os.fsync(f.fileno())
    os.chmod(path, 0o600)


def read_key(path):
    """The rows of a key, as the class build wrote it or as a spreadsheet
    saved it again: with a byte-order mark, CRLF, quotes, or ; or tabs
    between the cells. A key whose learner or id is no longer the one its
    archive was made for (a spreadsheet drops an id's leading zeros) is
    refused, never guessed at."""
    with open(path, encoding="utf-8-sig", newline="") as f:
        text = f.read()
    separator = key_separator(text.split("\n", 1)[0]) or ","
    lines = [cells for cells in csv.reader(io.StringIO(text, newline=""), delimiter=separator) if cells]
    if not lines or lines[0][:len(HEADER)] != HEADER:
        raise BadKey(f"'{path}' is not an answer key of this kind "
                     f"(its header is not {','.join(HEADER)})")
    fields = lines[0]
    for field in fields[len(HEADER):]:
        if roster_column(field) is None or fields.count(field) > 1:
            raise BadKey(f"'{path}': the header's column {field!r} is "
                         + ("not a roster's column (roster:NAME)" if roster_column(field) is None else "there twice"))
    rows, ids = [], {}
    for number, cells in enumerate(lines[1:], 2):
        if len(cells) != len(fields):
            raise BadKey(f"'{path}', row {number}: {len(cells)} cells, not {len(fields)}; grade with the key as the "
                         "class build wrote it")
        row = {field: unguard(cell) for field, cell in zip(fields, cells)}
        made_for = re.fullmatch(r"handouts/[a-z0-9-]*-([0-9a-f]{12})\.tar\.gz", row["archive"])
        who = row["learner_id"] or row["learner"]
        if made_for and hashlib.sha256(who.encode()).hexdigest()[:12] != made_for.group(1):
            raise BadKey(f"'{path}', row {number}: the {'id' if row['learner_id'] else 'name'} {who!r} is not the "
                         "one its archive was made for; a spreadsheet may have changed it (dropped an id's "
                         "leading zeros, say): grade with the key as the class build wrote it")
        if row["learner_id"]:
            same = ids.get(id_key(row["learner_id"]))
            if same is not None:
                raise BadKey(f"'{path}', rows {same} and {number}: the ids {lines[same - 1][1]!r} and "
                             f"{row['learner_id']!r}, which a spreadsheet makes one")
            ids[id_key(row["learner_id"])] = number
        rows.append(row)
    return rows


def answers_row(path):
    """The answers file as a row of the key's form, with no learner."""
    try:
        return dict({field: "" for field in LEARNER}, **read_answers(path))
    except BadAnswers as e:
        raise BadKey(str(e)) from e


def learner_row(rows, learner):
    """The one row of the key whose learner or learner_id is LEARNER."""
    found = [row for row in rows if learner in (row["learner"], row["learner_id"])]
    if len(found) != 1:
        raise BadKey(f"{'no' if not found else 'more than one'} learner named {learner!r}"
                     + ("; give the id" if found else ""))
    return found[0]


def key_separator(first):
    """The separator of a key's header row FIRST (one that begins with a
    learner column), or None for no key's."""
    for separator in (",", ";", "\t"):
        cells = next(csv.reader([first.rstrip("\r")], delimiter=separator), [])
        if len(cells) > 1 and cells[0] == LEARNER[0]:
            return separator
    return None


def is_key(path):
    """Whether PATH is a class key (else it may be an answers file)."""
    with open(path, encoding="utf-8-sig", newline="") as f:
        return key_separator(f.readline(4096)) is not None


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
