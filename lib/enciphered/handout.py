"""handout: what a learner's handout holds, lib/handout.tsv, the one
place that says so: each file's path, its mode and what makes it. The
build's install rules, the class build, the route runner, the tests and
the lab's page read it; the programs' rows expand to one file a program.

    python3 -m enciphered.handout [--from FROM] [--modes | --rows]

prints the handout's paths, one a line (only those FROM makes; with
--modes, each path's mode, as JSON, as the lab's page takes them; with
--rows, each file's path, mode, maker and program, - for none, apart by
tabs, as the build's install rules take them)."""
import argparse
import json
import os

from .programs import NAMES

TABLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "handout.tsv")
FIELDS = ["path", "mode", "from"]
MAKERS = ["program", "checker", "guide", "packing"]


class BadList(Exception):
    pass


def read_list(path=TABLE):
    """The handout's files, in the list's order: dicts of path, mode (an
    int), from, and program (the program's name, for a program's file)."""
    with open(path, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
    if not rows or rows[0] != FIELDS:
        raise BadList(f"{path}: its header is not {' '.join(FIELDS)}")
    files = []
    for number, cells in enumerate(rows[1:], 2):
        if len(cells) != len(FIELDS) or cells[1] not in ("0755", "0644") or cells[2] not in MAKERS:
            raise BadList(f"{path}: row {number} is not a path, 0755 or 0644, and one of {' '.join(MAKERS)}")
        path_of, mode, maker = cells
        if ("{program}" in path_of) != (maker == "program"):
            raise BadList(f"{path}: row {number}: {{program}} stands in the path of the programs' row, and only there")
        for program in (NAMES if maker == "program" else [None]):
            name = path_of.format(program=program) if program else path_of
            if name.startswith("/") or ".." in name.split("/") or any(f["path"] == name for f in files):
                raise BadList(f"{path}: row {number}: {name} is not a plain relative path of its own")
            files.append({"path": name, "mode": int(mode, 8), "from": maker, "program": program})
    return files


FILES = read_list()


def made_by(maker):
    return [f["path"] for f in FILES if f["from"] == maker]


def main(argv=None):
    parser = argparse.ArgumentParser(prog="handout", description="What a learner's handout holds.")
    parser.add_argument("--from", dest="maker", choices=MAKERS, help="only the files that this makes")
    shown = parser.add_mutually_exclusive_group()
    shown.add_argument("--modes", action="store_true", help="each path's mode, as JSON")
    shown.add_argument("--rows", action="store_true", help="each file's path, mode, maker and program")
    args = parser.parse_args(argv)
    chosen = [f for f in FILES if args.maker in (None, f["from"])]
    if args.rows:
        for f in chosen:
            print(f"{f['path']}\t{f['mode']:04o}\t{f['from']}\t{f['program'] or '-'}")
    elif args.modes:
        print(json.dumps({f["path"]: f["mode"] for f in chosen}))
    else:
        print("\n".join(f["path"] for f in chosen))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
