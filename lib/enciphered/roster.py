"""roster: the learners of a class, as a roster names them, and who each
one is: the id where the roster has ids, else the name. Class builds and
grading tell learners apart by this identity alone."""
import csv
import hashlib
import io
import unicodedata

from .names import clean_name, loose, shown, trim


class BadRoster(Exception):
    """A roster that cannot be read as one."""


def identity(learner_id, name):
    """Who a learner is: the id where there is one, else the name."""
    return learner_id or name


def row_identity(row):
    """The identity of a row of the answer key."""
    return identity(row["learner_id"], row["learner"])


def read_roster(path):
    """The learners, in roster order: dicts with name, id (or ''), identity
    and the line where each stands."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise BadRoster(f"cannot read the roster '{path}': {e.strerror}")
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data[:e.start].count(b"\n") + 1
        raise BadRoster(f"the roster '{path}' is not UTF-8 text (line {line})")
    lines = text.split("\n")
    first = next((line for line in lines if trim(line)), None)
    if first is None:
        raise BadRoster(f"the roster '{path}' names nobody")
    header = [trim(cell).casefold() for cell in next(csv.reader([first.rstrip("\r")]))]
    learners = (_read_csv(path, text, header) if "name" in header else _read_plain(lines))
    if not learners:
        raise BadRoster(f"the roster '{path}' names nobody")
    with_ids = any(learner["id"] for learner in learners)
    field = "id" if with_ids else "name"
    exact, alike = {}, {}
    for learner in learners:
        value = learner[field]
        other = exact.get(value) or alike.get(loose(value))
        if other is not None:
            raise BadRoster(
                f"the roster '{path}' names one learner twice: line {other['line']} "
                f"({shown(other[field])}) and line {learner['line']} ({shown(value)})"
                + ("; ids must be unique" if with_ids else
                   "; names that differ only in case, white space or invisible "
                   "characters are the same name"))
        exact[value] = alike[loose(value)] = learner
        learner["identity"] = identity(learner["id"], learner["name"])
    return learners


def _read_plain(lines):
    learners = []
    for number, line in enumerate(lines, 1):
        name = clean_name(line)
        if name:
            learners.append({"name": name, "id": "", "line": number})
    return learners


def _read_csv(path, text, header):
    if header.count("name") > 1 or header.count("id") > 1:
        raise BadRoster(f"the roster '{path}', line 1: more than one 'name' or 'id' column")
    name_at = header.index("name")
    id_at = header.index("id") if "id" in header else None
    # Lines end at LF alone, as an editor counts them; a row is named by
    # the line it starts on.
    reader = csv.reader(io.StringIO(text, newline="\n"))
    learners = []
    started = False
    try:
        while True:
            number = reader.line_num + 1
            cells = next(reader, None)
            if cells is None:
                break
            if not started:
                started = any(trim(cell) for cell in cells)
                continue  # the header row
            if not any(trim(cell) for cell in cells):
                continue
            name = clean_name(cells[name_at]) if name_at < len(cells) else ""
            ident = clean_name(cells[id_at]) if id_at is not None and id_at < len(cells) else ""
            if not name:
                raise BadRoster(f"the roster '{path}', line {number}: no name")
            if id_at is not None and not ident:
                raise BadRoster(f"the roster '{path}', line {number}: no id")
            learners.append({"name": name, "id": ident, "line": number})
    except csv.Error as e:
        raise BadRoster(f"the roster '{path}', line {reader.line_num}: not CSV: {e}")
    return learners


def archive_name(learner):
    """The name of a learner's archive: the name as ASCII, and a digest of
    the identity, which tells two learners of one name apart."""
    ascii_name = unicodedata.normalize("NFKD", learner["name"]).encode("ascii", "ignore").decode()
    slug = "".join(c.lower() if c.isascii() and c.isalnum() else "-" for c in ascii_name)
    slug = "-".join(part for part in slug.split("-") if part)[:40].strip("-")
    digest = hashlib.sha256(learner["identity"].encode()).hexdigest()[:12]
    return f"{slug or 'learner'}-{digest}"
