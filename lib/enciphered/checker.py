"""checker: writes the learners' checker from its template, with salted
SHA-256 digests of the answers in place of the placeholders: @SALT@, and
for each program @NAME_LINE@ and, where it has an unlock value,
@NAME_VALUE@ (the value as 0x and eight hex digits).

    python3 -m enciphered.checker ANSWERS TEMPLATE OUTPUT SALT

ANSWERS is an answers file (answers.sh)."""
import argparse
import hashlib
import os
import sys

from .answers import BadAnswers, read_answers
from .programs import PROGRAMS


def digest(salt, kind, answer):
    return hashlib.sha256(f"{salt}:{kind}:{answer}".encode()).hexdigest()


def write(template, output, salt, row):
    """ROW: the answers by the key's fields; an unlock value as a number
    or as 0x and hex digits."""
    with open(template, encoding="utf-8") as f:
        text = f.read()
    fills = [("@SALT@", salt)]
    for program in PROGRAMS:
        name = program["name"]
        fills.append((f"@{name.upper()}_LINE@", digest(salt, "line", row[f"{name}_line"])))
        if "unlock" in program:
            unlock = row[f"{name}_unlock"]
            unlock = int(unlock, 16) if isinstance(unlock, str) else unlock
            fills.append((f"@{name.upper()}_VALUE@", digest(salt, "value", f"0x{unlock:08x}")))
    for placeholder, value in fills:
        if placeholder not in text:
            raise ValueError(f"the checker's template {template} has no {placeholder}")
        text = text.replace(placeholder, value, 1)
    with open(output + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(output + ".tmp", 0o755)
    os.replace(output + ".tmp", output)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="checker", description="Writes the learners' checker.")
    parser.add_argument("answers", help="the answers file (answers.sh)")
    parser.add_argument("template", help="the checker's template (handout/check.in)")
    parser.add_argument("output")
    parser.add_argument("salt")
    args = parser.parse_args(argv)
    try:
        write(args.template, args.output, args.salt, read_answers(args.answers))
    except (BadAnswers, OSError, ValueError) as e:
        print(f"checker: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
