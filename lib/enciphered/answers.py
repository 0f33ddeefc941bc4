"""answers: an answer as the learners' checker reads it, and the project's
answers file (answers.sh) as every tool reads it.

The checker in the handout is POSIX shell and reads answers by the same
rules; the tests hold both readers against one table of answers."""
import re

from .names import WHITE_SPACE
from .programs import PROGRAMS, line_field, unlock_field, unlock_text

# What cannot be seen around an answer pasted from a chat, a web page or a
# file that Notepad saved: Unicode's white space, the byte-order mark and
# the zero-width characters (ZWSP, ZWNJ, ZWJ, word joiner).
INVISIBLE = WHITE_SPACE + "\ufeff\u200b\u200c\u200d\u2060"


class BadAnswers(Exception):
    """A file that is not an answers file."""


def answer_text(cell):
    """An answer without what cannot be seen around it; inside it, all of
    that still counts."""
    return cell.strip(INVISIBLE)


def value(text):
    """A 32-bit value in any form the checker reads (decimal, with a sign
    or none; 0x and hex digits; objdump's $0x...), as 0 to 2**32 - 1; None
    for anything else."""
    text = answer_text(text)
    if text.startswith("$0x") or text.startswith("$0X"):
        text = text[1:]
    if text[:2] in ("0x", "0X"):
        digits = text[2:]
        if not digits or any(c not in "0123456789abcdefABCDEF" for c in digits):
            return None
        number = int(digits, 16)
        return number if number < 1 << 32 else None
    negative = text.startswith("-")
    digits = text[1:] if text[:1] in ("-", "+") else text
    if not digits or any(c not in "0123456789" for c in digits):
        return None
    number = int(digits)
    if negative:
        return (1 << 32) - number if 0 < number <= 1 << 31 else (0 if number == 0 else None)
    return number if number < 1 << 32 else None


# An answers file's names: each program's line, and its unlock value where
# it has one.
TEXTS = [f"{program['name']}_text" for program in PROGRAMS]
CODES = [f"{program['name']}_unlock_code" for program in PROGRAMS if "unlock" in program]
_TEXT = "|".join(TEXTS)
_CODE = "|".join(CODES)


def read_answers(path):
    """The answers file: NAME='TEXT' lines (or "TEXT" with nothing a shell
    would expand) and NAME=0x... for an unlock value, matched, never run;
    blank lines and # comments pass, and so does a CR before a line's end.
    A dict of the key's answer fields, with no learner."""
    values = {}
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    for number, line in enumerate(text.split("\n"), 1):
        line = line.removesuffix("\r")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        m = (re.fullmatch(rf"({_TEXT})='([^']*)'", line)
             or re.fullmatch(rf'({_TEXT})="([^"$`\\]*)"', line)
             or re.fullmatch(rf"({_CODE})=(0x[0-9a-fA-F]{{1,8}})", line))
        if not m:
            raise BadAnswers(f"'{path}', line {number}: not an answer (NAME='TEXT', or NAME=0x and hex digits)")
        values[m.group(1)] = m.group(2)
    for name in TEXTS + CODES:
        if name not in values:
            raise BadAnswers(f"'{path}' has no {name}")
    row = {}
    for program in PROGRAMS:
        name = program["name"]
        if "unlock" in program:
            row[unlock_field(name)] = unlock_text(int(values[f"{name}_unlock_code"], 16))
        row[line_field(name)] = values[f"{name}_text"]
    return row


def main(argv=None):
    """python3 -m enciphered.answers FILE: the answers, NUL-separated, in
    the key's order of answer fields; for the tests' table of readers."""
    import argparse
    import sys
    parser = argparse.ArgumentParser(prog="answers", description="Reads an answers file.")
    parser.add_argument("file")
    args = parser.parse_args(argv)
    try:
        row = read_answers(args.file)
    except (BadAnswers, OSError, UnicodeError) as e:
        print(f"answers: {e}", file=sys.stderr)
        return 2
    sys.stdout.write("".join(f"{field}={row[field]}\0" for field in row))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
