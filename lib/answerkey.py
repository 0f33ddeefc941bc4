"""answerkey: a class build's answer key, and the names and answers in it,
as the class build writes them and the instructor's tools read them."""
import csv
import io
import os
import unicodedata

HEADER = ["learner", "learner_id", "archive", "archive_sha256",
          "tavrel_line", "quorrin_unlock", "quorrin_line"]
# Unicode's White_Space, whatever the locale says.
WHITE_SPACE = ("\t\n\v\f\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005"
               "\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")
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


def trim(text):
    return text.strip(WHITE_SPACE)


def loose(text):
    """What two names that look the same have in common: no format
    characters (ZWSP and the like), white space as one space, case folded."""
    text = "".join(c for c in text if unicodedata.category(c) != "Cf")
    text = " ".join(part for part in _split_space(text) if part)
    return unicodedata.normalize("NFC", unicodedata.normalize("NFC", text).casefold())


def _split_space(text):
    part = []
    for c in text:
        if c in WHITE_SPACE:
            yield "".join(part)
            part = []
        else:
            part.append(c)
    yield "".join(part)


def shown(text):
    """A name as a message shows it: invisible characters spelled out."""
    out = []
    for c in text:
        if unicodedata.category(c) in ("Cf", "Cc", "Zs", "Zl", "Zp") and c != " ":
            out.append(f"\\u{ord(c):04x}")
        else:
            out.append(c)
    return "'" + "".join(out) + "'"


def clean_name(text):
    return trim(unicodedata.normalize("NFC", text))




# --- answers as the learners' checker reads them -----------------------

def answer_text(cell):
    """An answer without the white space around it (spaces, tabs, CR, LF)."""
    return cell.strip(" \t\r\n")


def value(text):
    """A 32-bit value in any form the checker reads (decimal, signed or
    not; 0x and hex digits; objdump's $0x...), as 0 to 2**32 - 1; None for
    anything else."""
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
    digits = text[1:] if negative else text
    if not digits or any(c not in "0123456789" for c in digits):
        return None
    number = int(digits)
    if negative:
        return (1 << 32) - number if 0 < number <= 1 << 31 else (0 if number == 0 else None)
    return number if number < 1 << 32 else None


def read_answers(path):
    """The canonical answers (answers.sh): NAME='TEXT' lines (or "TEXT"
    with nothing a shell would expand), matched, never run. A row of the
    key's form, with no learner."""
    import re
    values = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f.read().splitlines(), 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = (re.fullmatch(r"(tavrel_text|quorrin_text)='([^']*)'", line)
                 or re.fullmatch(r'(tavrel_text|quorrin_text)="([^"$`\\]*)"', line)
                 or re.fullmatch(r"(quorrin_unlock_code)=(0x[0-9a-fA-F]+|[0-9]+)", line))
            if not m:
                raise BadKey(f"'{path}', line {number}: not an answer (NAME='TEXT')")
            values[m.group(1)] = m.group(2)
    if len(values) != 3:
        raise BadKey(f"'{path}' is neither a class key nor an answers file")
    return {"learner": "", "learner_id": "", "archive": "", "archive_sha256": "",
            "tavrel_line": values["tavrel_text"], "quorrin_line": values["quorrin_text"],
            "quorrin_unlock": f"0x{int(values['quorrin_unlock_code'], 0):08x}"}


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


if __name__ == "__main__":
    # answerkey.py row KEY LEARNER: that learner's tavrel line, quorrin line
    # and unlock value, NUL-separated, for the shell scripts that read keys.
    import sys
    if len(sys.argv) != 4 or sys.argv[1] != "row":
        print("usage: answerkey.py row KEY LEARNER", file=sys.stderr)
        sys.exit(2)
    try:
        row = learner_row(read_key(sys.argv[2]), sys.argv[3])
    except (BadKey, OSError, UnicodeError, csv.Error) as e:
        print(f"answerkey: {sys.argv[2]}: {e}", file=sys.stderr)
        sys.exit(2)
    sys.stdout.write("\0".join([row["tavrel_line"], row["quorrin_line"], row["quorrin_unlock"]]) + "\0")
