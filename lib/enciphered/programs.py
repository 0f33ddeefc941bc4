"""programs: the table of the programs, lib/programs.tsv, the one place that
says which programs there are, what each one's routines and line are, what a
class build's variant of its line looks like, and the range of an unlock
value where the program has one. Tab-separated, so that CMake and the shell
scripts read it as well as Python.

    python3 -m enciphered.programs [--field FIELD] [--program NAME]

prints the programs' names, one a line, or each program's FIELD (only
NAME's, with --program)."""
import argparse
import os

TABLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "programs.tsv")
FIELDS = ["name", "routines", "length", "key", "prints", "line", "token", "unlock"]


class BadPrograms(Exception):
    pass


def read_rows(path=TABLE):
    """The table's rows as they stand, a dict of text fields each, read by
    the header's names: its columns may come in any order, and a column
    that no tool knows yet is kept."""
    with open(path, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
    if not rows:
        raise BadPrograms(f"{path}: no header row")
    header = rows[0]
    missing = [field for field in FIELDS if field not in header]
    if missing or len(set(header)) != len(header):
        raise BadPrograms(f"{path}: the header {' '.join(header)} lacks {' '.join(missing) or 'nothing'} "
                       f"or names a column twice; it needs {' '.join(FIELDS)}")
    for number, cells in enumerate(rows[1:], 2):
        if len(cells) != len(header):
            raise BadPrograms(f"{path}: row {number} has {len(cells)} fields, not {len(header)}")
    return [dict(zip(header, cells)) for cells in rows[1:]]


def read_table(path=TABLE):
    programs = []
    for row in read_rows(path):
        program = dict(row)
        program["routines"] = program["routines"].split()
        program["length"] = int(program["length"])
        program["prints"] = program["prints"] == "yes"
        program["variant"] = {"line": program.pop("line"), "token": int(program.pop("token"))}
        if program["unlock"] == "-":
            del program["unlock"]
        else:
            lowest, highest = program["unlock"].split("-")
            program["unlock"] = {"lowest": int(lowest, 16), "highest": int(highest, 16)}
        programs.append(program)
    return programs


PROGRAMS = read_table()
NAMES = [program["name"] for program in PROGRAMS]


def line_field(name):
    """The answer field of program NAME's line, as keys and submissions name it."""
    return f"{name}_line"


def unlock_field(name):
    """The answer field of program NAME's unlock value."""
    return f"{name}_unlock"


def unlock_text(value):
    """An unlock value as the key and the checker write it: 0x and eight
    hex digits."""
    return f"0x{value:08x}"


def answer_fields():
    """The answers a learner hands in, as the key and submissions name
    them: each program's unlock value, where it has one, then its line."""
    fields = []
    for program in PROGRAMS:
        if "unlock" in program:
            fields.append(unlock_field(program["name"]))
        fields.append(line_field(program["name"]))
    return fields


def program_of(field):
    """The program and the kind of answer ('line' or 'unlock') of FIELD."""
    name, _, kind = field.rpartition("_")
    return name, kind


def main(argv=None):
    parser = argparse.ArgumentParser(prog="programs", description="The programs' table.")
    parser.add_argument("--field", choices=FIELDS[1:], help="print this field of each program")
    parser.add_argument("--program", choices=NAMES, help="only this program's")
    args = parser.parse_args(argv)
    for row in read_rows():
        if args.program in (None, row["name"]):
            print(row[args.field or "name"])
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
