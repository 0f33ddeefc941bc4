#!/usr/bin/env python3
"""checker: writes the learners' checker from its template, with salted
SHA-256 digests of the answers in place of the placeholders.

    checker.py ANSWERS TEMPLATE OUTPUT SALT     ANSWERS: an answers.sh
"""
import hashlib
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "lib"))
from answerkey import BadKey, read_answers  # noqa: E402


def digest(salt, kind, answer):
    return hashlib.sha256(f"{salt}:{kind}:{answer}".encode()).hexdigest()


def write(template, output, salt, tavrel_line, quorrin_line, unlock):
    """UNLOCK as a number; the checker compares it as 0x and 8 hex digits."""
    with open(template, encoding="utf-8") as f:
        text = f.read()
    for placeholder, value in (("@SALT@", salt),
                               ("@TAVREL_LINE@", digest(salt, "line", tavrel_line)),
                               ("@QUORRIN_LINE@", digest(salt, "line", quorrin_line)),
                               ("@QUORRIN_VALUE@", digest(salt, "value", f"0x{unlock:08x}"))):
        text = text.replace(placeholder, value, 1)
    with open(output + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(output + ".tmp", 0o755)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print("usage: checker.py ANSWERS TEMPLATE OUTPUT SALT", file=sys.stderr)
        sys.exit(2)
    try:
        answers = read_answers(sys.argv[1])
    except (BadKey, OSError) as e:
        print(f"checker: {e}", file=sys.stderr)
        sys.exit(2)
    write(sys.argv[2], sys.argv[3], sys.argv[4], answers["tavrel_line"], answers["quorrin_line"],
          int(answers["quorrin_unlock"], 16))
