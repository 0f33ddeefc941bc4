"""checker: writes the learners' checker from its template, with salted
SHA-256 digests of the answers in place of the placeholders, and the
programs, from their table: @SALT@; @ANSWERS@, each program's digests, a
line "NAME line DIGEST" and, where it has an unlock value, "NAME value
DIGEST" (of the value as 0x and eight hex digits); and the names as the
checker's help, usage, case patterns and setup say them: @HELP@, @USAGE@,
@NAMES@, @NAMES_OR@, @BINS@, @BINS_AND@ and @FIRST@; for ./check hand-in,
the answers' fields, @FIELDS@, whose handout it is, @LEARNER@ and
@LEARNER_ID@ (empty for the one handout for everyone), and its tie, @TIE@.

    python3 -m enciphered.checker ANSWERS TEMPLATE OUTPUT SALT

ANSWERS is an answers file (answers.sh)."""
import argparse
import hashlib
import hmac
import os
import re
import sys

from .answers import BadAnswers, read_answers
from .programs import PROGRAMS, answer_fields, line_field, program_of, unlock_field, unlock_text


def digest(salt, kind, answer):
    return hashlib.sha256(f"{salt}:{kind}:{answer}".encode()).hexdigest()


def tie(salt, row):
    """What ties a hand-in to the handout of checker salt SALT and right
    answers ROW (the key's fields; an unlock value as a number or as 0x
    and hex digits): HMAC-SHA256 keyed by the salt and each answer, NUL
    after each, of "enciphered hand-in". The key makes it again; without
    every answer of that handout, nobody can."""
    parts = [salt]
    for field in answer_fields():
        answer = row[field]
        if program_of(field)[1] == "unlock":
            answer = unlock_text(int(answer, 16) if isinstance(answer, str) else answer)
        parts.append(answer)
    secret = "".join(part + "\0" for part in parts).encode()
    return hmac.new(secret, b"enciphered hand-in", hashlib.sha256).hexdigest()


def quoted(text):
    """TEXT inside the template's single quotes."""
    return " ".join(text.split("\n")).replace("'", "'\\''")


def write(template, output, salt, row, learner=("", "")):
    """ROW: the answers by the key's fields; an unlock value as a number
    or as 0x and hex digits. LEARNER: the name and id of the handout's
    learner, as the class build has them; none for the one handout for
    everyone."""
    with open(template, encoding="utf-8") as f:
        text = f.read()
    answers, help_lines, usage = [], [], []
    for program in PROGRAMS:
        name = program["name"]
        answers.append(f"{name} line {digest(salt, 'line', row[line_field(name)])}")
        help_lines.append(f"#   ./check {name} 'LINE'".ljust(32) + f"the line that {name} prints")
        if "unlock" in program:
            unlock = row[unlock_field(name)]
            unlock = int(unlock, 16) if isinstance(unlock, str) else unlock
            answers.append(f"{name} value {digest(salt, 'value', unlock_text(unlock))}")
            help_lines.append(f"#   ./check {name} VALUE".ljust(32) + "the unlock value: decimal, 0x and hex digits,")
            help_lines.append("#".ljust(32) + "or as objdump prints it ($0x...)")
            usage.append(f"./check {name} ['LINE' | VALUE]")
        else:
            usage.append(f"./check {name} ['LINE']")
    names = [program["name"] for program in PROGRAMS]
    help_lines.append(f"#   ./check {' | '.join(names)}".ljust(32) + "the answer from standard input")
    bins = [f"bin/{name}" for name in names]
    fills = [("@SALT@", salt), ("@ANSWERS@", "\n".join(answers)), ("@HELP@", "\n".join(help_lines)),
             ("@USAGE@", " | ".join(usage)), ("@NAMES@", " | ".join(names)),
             ("@NAMES_OR@", " or ".join([", ".join(names[:-1]), names[-1]] if len(names) > 1 else names)),
             ("@BINS@", " ".join(bins)),
             ("@BINS_AND@", " and ".join([", ".join(bins[:-1]), bins[-1]] if len(bins) > 1 else bins)),
             ("@FIRST@", bins[0]), ("@FIELDS@", " ".join(answer_fields())),
             ("@LEARNER@", quoted(learner[0])), ("@LEARNER_ID@", quoted(learner[1])), ("@TIE@", tie(salt, row))]
    for placeholder, _ in fills:
        if placeholder not in text:
            raise ValueError(f"the checker's template {template} has no {placeholder}")
    # In one pass, so that a learner's name is never read for a placeholder.
    table = dict(fills)
    text = re.sub("|".join(map(re.escape, table)), lambda m: table[m.group(0)], text)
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
