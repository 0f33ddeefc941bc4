"""roster: the learners of a class, as a roster names them, and who each
one is: the id where the roster has ids, else the name. Class builds and
grading tell learners apart by this identity alone."""
import decimal
import hashlib
import re
import unicodedata

from .names import clean_name, loose, shown, spaced, trim
from .tables import SEPARATORS, BadInput, BadTable, NotCSV, column_key, column_name, read_table


class BadRoster(BadInput):
    """A roster that cannot be read as one."""


def identity(learner_id, name):
    """Who a learner is: the id where there is one, else the name."""
    return learner_id or name


def row_identity(row):
    """The identity of a row of the answer key."""
    return identity(row["learner_id"], row["learner"])


# The columns of a roster, by the names that spreadsheets, forms and
# learning platforms give them, compared without case, spaces, - or _.
COLUMNS = {
    "name": {"name", "names", "fullname", "student", "students", "studentname", "learner", "learners",
             "learnername", "participant", "participants", "participantname", "displayname"},
    "first": {"firstname", "givenname", "forename", "first"},
    "last": {"lastname", "surname", "familyname", "last"},
    "id": {"id", "studentid", "studentnumber", "learnerid", "username", "userid", "login",
           "matriculationnumber", "idnumber"},
    "email": {"email", "emailaddress", "mail"},
}
# The same columns as French, German and Spanish platforms head them
# (Moodle's Prénom, Nom, Adresse de courriel; Vorname, Nachname,
# E-Mail-Adresse; Nombre, Apellido(s), Dirección de correo).
ABROAD = {
    "name": {"nomcomplet", "nometprénom", "étudiant", "étudiante", "apprenant", "vollständigername", "teilnehmer",
             "nombrecompleto", "estudiante", "alumno", "participante"},
    "first": {"prénom", "vorname", "nombre"},
    "last": {"nom", "nomdefamille", "nachname", "familienname", "apellido", "apellidos"},
    "email": {"adressedecourriel", "courriel", "adresseemail", "adresseélectronique", "emailadresse",
              "direccióndecorreo", "correoelectrónico", "correo", "direccióndecorreoelectrónico"},
}
for _kind, _words in ABROAD.items():
    COLUMNS[_kind] |= _words
# Their ids, which name the learners in submissions and go back in an
# import, but which no roster takes for its id unless told (--id-column):
# a roster read before by name keeps every learner's identity.
IDS_ABROAD = {"numérodidentification", "identifiant", "numéroétudiant", "idnummer", "matrikelnummer",
              "benutzername", "númerodeid", "númerodeidentificación", "nombredeusuario"}
HEADER_WORDS = set().union(*COLUMNS.values())
# A learning platform's gradebook export: a row under the header that holds
# each assignment's points, not a learner; and the test learner of its
# student view.
POINTS_ROW = {"pointspossible", "possible", "maxpoints", "maximum"}
NUMBER = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)")
# A row that holds nothing but a section's name (Section A, Group 2), as a
# teacher's own sheet heads the learners of each.
SECTION_ROW = re.compile(r"(section|group|class|groupe|classe|gruppe|klasse|grupo|clase)\b", re.I)
# A row of the gradebook's figures for the whole class, not a learner.
AVERAGE_ROWS = {"average", "classaverage", "overallaverage", "courseaverage", "sectionaverage", "mean",
                "classmean", "median", "classmedian"}
TEST_LEARNERS = {"student, test", "test student", "test, student", "studentview, test"}
# The columns by which a platform's import matches its learners, as its
# gradebook export heads them, beside the roster's own name, first, last,
# id and email: Canvas's SIS User ID, SIS Login ID, Integration ID, Root
# Account and Section (its import requires them), Schoology's Unique User
# ID, D2L Brightspace's OrgDefinedId, Sakai's Student Name. An import file
# holds these, the one graded column and nothing else: any other grade
# (Canvas's Override Score, Schoology's Overall, Moodle's "(Feedback)",
# D2L's "Text Grade", Sakai's "* Item" comments, another assignment)
# carried back would write stale grades over newer ones.
IMPORT_IDENTITY = set().union(*COLUMNS.values()) | IDS_ABROAD | {
    "sisuserid", "sisloginid", "integrationid", "rootaccount", "section", "uniqueuserid", "orgdefinedid",
    "studentname", "emailaddress"}
# A platform's column that its import form requires, and where: D2L's
# End-of-Line Indicator, last.
IMPORT_LAST = {"endoflineindicator"}


def import_column(header):
    """Whether a gradebook export's column HEADER is one that its import
    needs, besides the graded column."""
    key = column_key(header)
    return key in IMPORT_IDENTITY or key in IMPORT_LAST


def id_key(text):
    """What an id is to a spreadsheet: a number loses its leading zeros and
    its form (0042 is 42, 1e3 is 1000); anything else, as names compare.
    D2L Brightspace writes its usernames with a # before them (#alovelace),
    which a form's alovelace is too."""
    t = trim(text)
    t = t[1:] if t.startswith("#") and len(t) > 1 else t
    if re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", t):
        return "number:" + format(decimal.Decimal(t).normalize(), "f")
    return "text:" + loose(t)


def read_roster(path, name_column=None, id_column=None, warn=None):
    """The learners, in roster order: dicts with name, id (or ''), identity,
    the line where each stands, and the roster's columns (each a tag, its
    header and the learner's cell; the tag says which is the name, first,
    last or id). A plain list of names, one a line, or a table with a
    header row, its separator found from the file (a comma, a semicolon, a
    tab, or a first line sep=X), its columns by name; WARN, if given, gets
    a line for each name that looks like more than a name, for the test
    learner of a platform, and a note for each line that is left out (the
    title lines above the header, a gradebook's points row)."""
    warn = warn or (lambda line: None)
    try:
        table = read_table(path, "the roster", HEADER_WORDS, warn)
        if table is None:
            raise BadRoster(f"the roster '{path}' names nobody; give a list of names, one a line, or a "
                            "table whose header row names its columns")
        for line, text in table.titles:
            warn(f"note: the roster '{path}', line {line}: {shown(clean_name(text))} stands above the "
                 "header row, as a title does; left out")
        first_at, header = next(table.rows)
        header = list(header)
        # A header that ends in empty cells (Blackboard's ends each line
        # with a separator): those are no columns.
        while len(header) > 1 and not trim(header[-1]):
            header.pop()
        header = apart(path, header, first_at, warn)
        columns = find_columns(path, header, name_column, id_column, first_at)
        if columns is None:
            learners = _read_plain(table.plain)
        else:
            learners = _read_table(path, table.rows, columns, header, warn, table.headings)
    except NotCSV as e:
        raise BadRoster(f"the roster '{path}', line {e.line}: not CSV: {e.error}; a cell with a quote or a line "
                        "break in it needs the whole cell in quotes (save it again from its spreadsheet as CSV)") from e
    except BadTable as e:
        raise BadRoster(str(e)) from e
    if not learners:
        raise BadRoster(f"the roster '{path}' names nobody; give a list of names, one a line, or a "
                            "table whose header row names its columns")
    # In a list of names, a separator in a name is a row read whole.
    separators = SEPARATORS if columns is None else []
    for learner in learners:
        odd = odd_name(learner["name"], [] if learner.get("quoted") else separators)
        if odd:
            warn(f"warning: the roster '{path}', line {learner['line']}: {shown(learner['name'])} {odd}")
        if loose(learner["name"]) in TEST_LEARNERS:
            warn(f"warning: the roster '{path}', line {learner['line']}: {shown(learner['name'])} is a learning "
                 "platform's test learner (its student view), built like any learner; leave the line out "
                 "where nobody is to have that handout")
    _refuse_twice(path, learners)
    _one_email(path, learners, warn)
    for learner in learners:
        learner["identity"] = identity(learner["id"], learner["name"])
    return learners


def apart(path, header, line, warn):
    """HEADER with each name that it repeats (Teams heads each
    assignment's columns Points and Feedback) kept apart: the second
    NAME (2), the third NAME (3); WARN is told. The key carries each
    column under its own name, never one in place of another."""
    seen, out = {}, []
    for at, name in enumerate(header):
        if not trim(name) or name not in seen:
            seen.setdefault(name, [])
            seen[name].append(at)
            out.append(name)
            continue
        seen[name].append(at)
        n = len(seen[name])
        while f"{name} ({n})" in header or f"{name} ({n})" in out:
            n += 1
        out.append(f"{name} ({n})")
    for name, places in seen.items():
        if trim(name) and len(places) > 1:
            warn(f"note: the roster '{path}', line {line}: the header names {name!r} {len(places)} times (columns "
                 + ", ".join(column_name(at) for at in places) + "); kept apart as "
                 + ", ".join(repr(out[at]) for at in places))
    return out


def find_columns(path, header, name_column, id_column, line):
    """Where the name (or first and last name) and the id stand in HEADER,
    or None for a plain list of names."""
    keys = [column_key(cell) for cell in header]

    def named(option, wanted):
        want = column_key(wanted)
        if keys.count(want) != 1:
            raise BadRoster(f"the roster '{path}', line {line}: {'no' if not keys.count(want) else 'more than one'} "
                            f"column {wanted!r} ({option}); its columns: {', '.join(map(repr, header))}")
        return keys.index(want)

    def found(kind):
        at = [i for i, key in enumerate(keys) if key in COLUMNS[kind]]
        if len(at) > 1:
            raise BadRoster(f"the roster '{path}', line {line}: more than one {kind} column "
                            f"({', '.join(repr(header[i]) for i in at)}); name one with "
                            f"--{'id' if kind == 'id' else 'name'}-column")
        return at[0] if at else None

    columns = {"name": None, "first": None, "last": None, "id": None}
    if name_column:
        columns["name"] = named("--name-column", name_column)
    else:
        columns["name"] = found("name")
        if columns["name"] is None:
            columns["first"], columns["last"] = found("first"), found("last")
            if (columns["first"] is None) != (columns["last"] is None):
                columns["first"] = columns["last"] = None
    columns["id"] = named("--id-column", id_column) if id_column else found("id")
    if columns["name"] is None and columns["first"] is None:
        if len(header) > 1 or any(key in HEADER_WORDS for key in keys):
            raise BadRoster(f"the roster '{path}', line {line}, looks like a header, and names no learner "
                            f"column; its columns: {', '.join(map(repr, header))}; name them with "
                            "--name-column COLUMN (and --id-column COLUMN)")
        return None
    return columns


def odd_name(name, separators):
    """Why NAME may be more than a learner's name, or ''."""
    if "@" in name:
        return "holds an @, as an e-mail address does"
    if any(sep in name for sep in separators):
        return "holds a separator, as a whole row would"
    if column_key(name) in HEADER_WORDS:
        return "is a column's name, as a header's would be"
    if spaced(name) != name:
        return "holds white space other than single spaces; grade takes it as " + shown(spaced(name))
    return ""


def _refuse_twice(path, learners):
    with_ids = any(learner["id"] for learner in learners)
    field = "id" if with_ids else "name"
    exact, alike = {}, {}
    for learner in learners:
        value = learner[field]
        key = id_key(value) if with_ids else loose(value)
        other = exact.get(value) or alike.get(key)
        if other is not None:
            raise BadRoster(
                f"the roster '{path}' names one learner twice: line {other['line']} "
                f"({shown(other[field])}) and line {learner['line']} ({shown(value)})"
                + ("; ids must be unique, and a spreadsheet makes one id of 0042 and 42"
                   if with_ids else
                   "; names that differ only in case, white space or invisible "
                   "characters are the same name"))
        exact[value] = alike[key] = learner


def _one_email(path, learners, warn):
    """WARN of each email that the roster gives more than one learner (a
    family's address, a learner enrolled again under a new id)."""
    by_email = {}
    for learner in learners:
        for _, header, cell in learner["columns"]:
            if column_key(header) in COLUMNS["email"] and trim(cell):
                by_email.setdefault(trim(cell).casefold(), []).append(learner)
    for email, found in by_email.items():
        if len(found) > 1:
            warn(f"warning: the roster '{path}', lines {', '.join(str(learner['line']) for learner in found)}: one "
                 f"email, {email!r}, for {len(found)} learners; grade tells them apart by name or id, never by "
                 "that email alone")


def _read_plain(lines):
    learners = []
    for number, line in lines:
        name = clean_name(line)
        # A name in quotes, as a one-column CSV export writes one.
        quoted = len(name) >= 2 and name[0] == name[-1] == '"'
        if quoted:
            name = clean_name(name[1:-1].replace('""', '"'))
        if name:
            learners.append({"name": name, "id": "", "line": number, "quoted": quoted, "columns": []})
    return learners


def _read_table(path, rows, columns, header, warn, headings=()):
    """The learners of ROWS, (line, cells) under the HEADER; the rows on
    the lines HEADINGS (a workbook's cells merged across a row) head the
    sections of a sheet, and are no learners."""
    width = len(header)
    tags = {at: kind for kind, at in columns.items() if at is not None}
    # The gradebook's points for its assignments' columns, from its row of
    # points: those columns go on into the key headed as points, each
    # learner's cell the points, their grades left behind on the platform.
    points = {}
    learners = []
    for number, cells in rows:
        if not any(trim(cell) for cell in cells):
            continue
        cells = list(cells)
        while len(cells) > width and not trim(cells[-1]):
            cells.pop()  # empty cells after the last column
        if len(cells) != width:
            raise BadRoster(f"the roster '{path}', line {number}: {len(cells)} fields, and the header has "
                            f"{width}; a name with a separator in it needs quotes")
        first = next(trim(cell) for cell in cells if trim(cell))
        if column_key(first) in AVERAGE_ROWS:
            warn(f"note: the roster '{path}', line {number}: {shown(clean_name(first))} is a row of the "
                 "class's figures, not a learner; left out")
            continue
        alone = sum(bool(trim(cell)) for cell in cells) == 1
        if number in headings or (alone and SECTION_ROW.match(first)):
            warn(f"note: the roster '{path}', line {number}: {shown(clean_name(first))} heads a section of the "
                 "sheet, not a learner; left out")
            continue
        if not learners and column_key(first) in POINTS_ROW:
            points.update((at, trim(cells[at])) for at in range(width) if at not in tags and trim(cells[at]))
            warn(f"note: the roster '{path}', line {number}: {shown(clean_name(first))} is a gradebook's "
                 "row of points, not a learner; left out")
            continue

        def cell(kind):
            return clean_name(cells[columns[kind]]) if columns[kind] is not None else ""
        name = cell("name") if columns["name"] is not None else " ".join(
            part for part in (cell("first"), cell("last")) if part)
        ident = cell("id")
        if not name and not ident and not learners:
            # Under the header, before any learner: a row of the export's
            # own, as Google Classroom writes a due date and points there;
            # a row of numbers alone gives its columns' points.
            given = {at: trim(cells[at]) for at in range(width) if trim(cells[at])}
            if all(NUMBER.fullmatch(cell) for cell in given.values()):
                points.update((at, cell) for at, cell in given.items() if at not in tags)
            warn(f"note: the roster '{path}', line {number}: no learner, a row of the gradebook's own under "
                 "its header (a due date, points); left out")
            continue
        if not name:
            raise BadRoster(f"the roster '{path}', line {number}: no name; give the learner's name, or "
                            "delete the line")
        if re.fullmatch(r"[\d\s.,:%/+-]+", name):
            warn(f"warning: the roster '{path}', line {number}: {shown(name)} is a number, not a name (a "
                 "total's row, perhaps); built like any learner: leave the line out where nobody is to have "
                 "that handout")
        if columns["id"] is not None and not ident:
            raise BadRoster(f"the roster '{path}', line {number}: no id; give the learner's id, or "
                            "delete the line")
        learners.append({"name": name, "id": ident, "line": number,
                         "columns": [(tags.get(at, ""), header[at], cells[at]) for at in range(width)]})
    for learner in learners:
        learner["columns"] = [("points", name, points[at]) if at in points else (tag, name, cell)
                              for at, (tag, name, cell) in enumerate(learner["columns"])]
    return learners


def archive_name(learner):
    """The name of a learner's archive: the name as ASCII, and a digest of
    the identity, which tells two learners of one name apart."""
    ascii_name = unicodedata.normalize("NFKD", learner["name"]).encode("ascii", "ignore").decode()
    slug = "".join(c.lower() if c.isascii() and c.isalnum() else "-" for c in ascii_name)
    slug = "-".join(part for part in slug.split("-") if part)[:40].strip("-")
    digest = hashlib.sha256(learner["identity"].encode()).hexdigest()[:12]
    return f"{slug or 'learner'}-{digest}"
