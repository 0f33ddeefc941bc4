"""encipher: a program's constants header, made from its line, its key and
(for a program that has one) its unlock value, as the build makes it for
the handout from answers.sh and lib/programs.tsv, and a class build for
each learner from their own values. The program's source includes it:

    MESSAGE_LENGTH   the line's length in bytes
    MESSAGE          the enciphered_message's initialiser: the enciphered
                     bytes with their zero terminator, the length, the key
                     with its zero byte
    UNLOCK_CODE      the unlock value, where the program has one

    python3 -m enciphered.encipher PROGRAM ANSWERS OUTPUT

writes PROGRAM's header from the answers file ANSWERS; the line's length
must be the one the programs' table gives the program. A line is
enciphered as decipher deciphers it: byte i XOR key[i mod 4]."""
import argparse
import os
import sys

from .answers import BadAnswers, read_answers
from .programs import PROGRAMS, line_field, unlock_field

HEADING = "// {name}'s constants, made by the build from its line and key: not to be edited.\n"


class BadLine(Exception):
    pass


def encipher(text, key):
    """TEXT's bytes XOR the four bytes of KEY, then the zero terminator."""
    return bytes(b ^ key[i % 4] for i, b in enumerate(text.encode())) + b"\0"


def header(name, text, key, unlock=None):
    """The constants header of program NAME: TEXT enciphered with the four
    bytes KEY, and UNLOCK (an int) where the program has one."""
    data = text.encode()
    if not data or b"\0" in data:
        raise BadLine(f"{name}'s line is one or more characters, with no NUL")
    if len(key) != 4:
        raise BadLine(f"{name}'s key is four bytes, not {len(key)}")
    hexes = [f"0x{b:02x}" for b in encipher(text, key)]
    rows = [", ".join(hexes[i:i + 10]) for i in range(0, len(hexes), 10)]
    lines = [HEADING.format(name=name),
             f"#define MESSAGE_LENGTH {len(data)}\n",
             "#define MESSAGE \\\n    {" + ", \\\n     ".join(rows) + "}, \\\n",
             f"    {len(data)}, \\\n",
             "    {" + ", ".join(f"0x{b:02x}" for b in key) + ", 0x00}\n"]
    if unlock is not None:
        lines.append(f"#define UNLOCK_CODE 0x{unlock:08x}u\n")
    return "".join(lines)


def handout_header(program, answers):
    """PROGRAM's header for the handout, from the answers file's row; the
    line's length held against the table's."""
    name = program["name"]
    text = answers[line_field(name)]
    if len(text.encode()) != program["length"]:
        raise BadLine(f"{name}'s line in the answers file is {len(text.encode())} bytes; "
                      f"the programs' table gives {name} a line of {program['length']}")
    unlock = int(answers[unlock_field(name)], 16) if "unlock" in program else None
    return header(name, text, bytes.fromhex(program["key"]), unlock)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="encipher", description="Writes a program's constants header from the answers file.")
    parser.add_argument("program", choices=[program["name"] for program in PROGRAMS])
    parser.add_argument("answers", help="the answers file, answers.sh")
    parser.add_argument("output", help="the header to write")
    args = parser.parse_args(argv)
    program = next(program for program in PROGRAMS if program["name"] == args.program)
    try:
        text = handout_header(program, read_answers(args.answers))
    except (BadAnswers, BadLine, OSError, UnicodeError) as e:
        print(f"encipher: {e}", file=sys.stderr)
        return 2
    # Written whole or not at all: a build stopped half-way leaves no
    # header that the next build would take as made.
    partial = args.output + ".part"
    with open(partial, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(partial, args.output)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
