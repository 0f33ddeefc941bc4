"""tables: a table as instructors' tools write it, for the readers of
rosters and of submissions: text in UTF-8 with or without its byte-order
mark, UTF-16 with its byte-order mark (a spreadsheet's "Unicode text"),
the line ends of any system (CR alone, as old spreadsheets on a Mac write
them, included), or the first sheet of an .xlsx or .ods workbook, read as
its rows and cells (never written out as text and split again). Anything
else is refused with what it is and how to mend it, never half-read. And
where a table's header row stands, by one finder for text and workbooks
alike: the separator of a text, and the title lines a platform's export
puts above it."""
import codecs
import csv
import datetime
import io
import re
import zipfile

from .names import loose, trim

SEPARATORS = [",", ";", "\t"]
# How far down a header row is looked for, below title lines.
TITLE_LINES = 10


class BadInput(Exception):
    """Input that a tool refuses: its message names the file, where in it,
    what is wrong and what to do; the error that caused it, where one did,
    is its __cause__."""


class BadTable(BadInput):
    """A table that cannot be read as one."""


class NotCSV(BadInput):
    """A text's row that CSV cannot read: LINE, and the reader's error."""

    def __init__(self, line, error):
        super().__init__(f"line {line}: not CSV: {error}")
        self.line, self.error = line, error


class Table:
    """A table as read, from its header row on. titles: (line, text) of
    each line above the header that is left out; plain: (line, text) of
    every line, for a list of names, one a line; rows: (line, cells) of
    the header row and each row under it, a row named by the line it
    starts on (a workbook's row by its number); headings: the lines of a
    workbook whose every cell is merged across columns (a section's
    heading over its rows)."""

    def __init__(self, titles, plain, rows, headings=()):
        self.titles, self.plain, self.rows, self.headings = titles, plain, rows, set(headings)


class Sheet(list):
    """A workbook's first sheet: its rows of cells, and the indexes of the
    rows whose every cell that holds something is merged across columns."""

    def __init__(self, rows, spanning):
        super().__init__(rows)
        self.spanning = spanning


def read_table(path, what, words, warn=None, strict=False):
    """The table at PATH, its header row found among the first lines as
    find_header finds it, with WORDS the column names the reader knows;
    None where the table holds nothing. WHAT names it in a message ("the
    roster"); WARN, if given, gets a line for each row that a workbook
    hides and each range of merged cells. STRICT: a quote out of place in
    a text is an error, as csv's strict mode has it. The rows of a text
    raise NotCSV where they are not CSV."""
    found = read_file(path, what, warn)
    if isinstance(found, Sheet):
        at, titles = header_of([i for i, row in enumerate(found) if any(trim(cell) for cell in row)],
                               found.__getitem__, words, found.spanning.__contains__)
        if at is None:
            return None
        return Table([(i + 1, " ".join(trim(cell) for cell in found[i] if trim(cell))) for i in titles],
                     [(i + 1, "\t".join(row)) for i, row in enumerate(found)],
                     iter([(i + 1, row) for i, row in enumerate(found) if i >= at]),
                     [i + 1 for i in found.spanning])
    lines = found.split("\n")
    separator, at, titles = find_header(lines, words)
    if at is None:
        return None
    return Table([(i + 1, lines[i]) for i in titles], list(enumerate(lines, 1)),
                 _csv_rows("\n".join(lines[at:]), separator or ",", at, strict))


def _csv_rows(text, separator, skip, strict):
    # Lines end at LF alone, as an editor counts them; a row is named by
    # the line it starts on.
    reader = csv.reader(io.StringIO(text, newline="\n"), delimiter=separator, strict=strict)
    while True:
        number = reader.line_num + 1 + skip
        try:
            cells = next(reader, None)
        except csv.Error as e:
            raise NotCSV(reader.line_num + skip, e) from e
        if cells is None:
            return
        yield number, cells


def read_file(path, what, warn=None):
    """The text of the table at PATH, or a workbook's first sheet as its
    rows of cells; WHAT names it in a message ("the roster"). WARN, if
    given, gets a line for each row that a workbook hides and each range
    of merged cells."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise BadTable(f"cannot read {what} '{path}': {e.strerror}") from e
    if data.startswith(b"PK\x03\x04"):
        return workbook_rows(path, what, warn)
    for bom, codec in ((codecs.BOM_UTF16_LE, "utf-16-le"), (codecs.BOM_UTF16_BE, "utf-16-be")):
        if data.startswith(bom):
            try:
                text = data[len(bom):].decode(codec)
            except UnicodeDecodeError as e:
                raise BadTable(f"{what} '{path}' begins as UTF-16 text but is not ({e.reason} at byte "
                               f"{e.start + len(bom)}): save it again as CSV UTF-8") from e
            break
    else:
        if b"\0" in data:
            raise BadTable(f"{what} '{path}' is not CSV or text: it holds NUL bytes; save it as \"CSV UTF-8\"")
        if data.startswith(codecs.BOM_UTF8):
            data = data[len(codecs.BOM_UTF8):]
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            line = data[:e.start].count(b"\n") + data[:e.start].count(b"\r") * (b"\n" not in data) + 1
            column = e.start - max(data.rfind(b"\n", 0, e.start), data.rfind(b"\r", 0, e.start))
            if windows_1252(data):
                raise BadTable(f"{what} '{path}' is Windows-1252 text (Windows' \"ANSI\"), not UTF-8 "
                               f"(line {line}, column {column}): save it as \"CSV UTF-8\"") from e
            raise BadTable(f"{what} '{path}' is not CSV or text in UTF-8 (line {line}, column {column}): "
                           "save it as \"CSV UTF-8\"") from e
    # A file whose lines end at CR alone: its lines, as any other's.
    if "\r" in text and "\n" not in text:
        text = text.replace("\r", "\n")
    return text


def column_key(text):
    """A column's name as it is compared: no case, no spaces, - or _."""
    return "".join(c for c in loose(text) if c.isalnum())


def cells_of(line, separator):
    line = line.rstrip("\r")
    return next(csv.reader([line], delimiter=separator), []) if separator else [line]


def best_separator(line):
    """The one of comma, semicolon and tab that splits LINE into the most
    cells; None where none splits it."""
    counts = {sep: len(cells_of(line, sep)) for sep in SEPARATORS}
    separator = max(SEPARATORS, key=lambda sep: counts[sep])
    return separator if counts[separator] > 1 else None


def find_header(lines, words):
    """(separator, header line's index, title lines' indexes) of a text's
    LINES, as header_of finds them. The separator is Excel's first line
    sep=X where there is one, else the one that splits the header line
    into the most cells, None for one column."""
    filled = [i for i, line in enumerate(lines) if trim(line)]
    if not filled:
        return None, None, []
    m = re.fullmatch(r"\s*sep=(.)\s*", lines[filled[0]].rstrip("\r"))
    if m:
        return m.group(1), (filled[1] if len(filled) > 1 else None), []
    at, titles = header_of(filled, lambda i: cells_of(lines[i], best_separator(lines[i])), words)
    return best_separator(lines[at]), at, titles


def header_of(filled, cells_at, words, spanning=lambda at: False):
    """(header row's index, title rows' indexes) of a table, a text's or a
    workbook's: FILLED the indexes of its rows that are not blank,
    CELLS_AT(index) a row's cells, split only as the search reaches it.
    The header is the first row that is not blank, unless rows of one
    cell each (a title, an export's date) or, in a workbook, rows whose
    cells are each merged across columns (a title over the sheet, a group
    heading over the columns it names) stand above a row that is plainly
    a header: two of its cells are of WORDS, the column names that the
    reader knows, or its one cell is. The index is None where no row is
    left."""
    if not filled:
        return None, []
    for at in filled[:TITLE_LINES]:
        cells = [cell for cell in cells_at(at) if trim(cell)]
        known = sum(column_key(cell) in words for cell in cells)
        if not spanning(at) and (known >= 2 or (known and len(cells) == 1)):
            return at, [i for i in filled if i < at]
        if len(cells) > 1 and not spanning(at):
            break  # a row of cells is the header, known words or not
    return filled[0], []


def windows_1252(data):
    """Whether DATA reads as Windows-1252 text: bytes it defines, and some
    of them the letters and marks that Western names and answers hold."""
    try:
        text = data.decode("cp1252")
    except UnicodeDecodeError:
        return False
    return any(ch.isalpha() or ch in "\u2018\u2019\u201c\u201d\u2013\u2014" for ch in text if ord(ch) > 0x7f)


def workbook_rows(path, what, warn=None):
    """The first sheet of an .xlsx or .ods workbook, as rows of cells, the
    cells as the spreadsheet shows them: merged cells hold their value
    in the first column they span, on each row they span, and the others
    are empty. WARN gets a line for each hidden row that holds something
    (a learner who left, say: read like any other) and each range of
    merged cells."""
    warn = warn or (lambda line: None)
    try:
        with zipfile.ZipFile(path) as z:
            names = set(z.namelist())
            mimetype = z.read("mimetype").decode("ascii", "replace").strip() if "mimetype" in names else ""
    except (zipfile.BadZipFile, OSError, KeyError) as e:
        raise BadTable(f"{what} '{path}' is a damaged workbook ({type(e).__name__}: {e}): open it in its "
                       "spreadsheet and save it again") from e
    if "xl/workbook.xml" in names:
        rows, hidden, merged = _xlsx_rows(path, what)
    elif mimetype == "application/vnd.oasis.opendocument.spreadsheet":
        rows, hidden, merged = _ods_rows(path, what)
    else:
        raise BadTable(f"{what} '{path}' is a ZIP archive, not a table or a workbook (.xlsx or .ods)")
    rows = _trimmed(rows)
    for at in sorted(hidden):
        if at < len(rows) and any(c.strip() for c in rows[at]):
            warn(f"warning: {what} '{path}', row {at + 1}: hidden in the workbook, and read like any other row "
                 f"({', '.join(repr(c) for c in rows[at] if c.strip())}); delete the row where it is not to count")
    for top, left, bottom, right in sorted(merged):
        if top < len(rows):
            warn(f"note: {what} '{path}', "
                 + (f"row {top + 1}" if top == bottom else f"rows {top + 1} to {bottom + 1}")
                 + f": the cells {column_name(left)}{top + 1}:{column_name(right)}{bottom + 1} are merged; read "
                 f"as the spreadsheet shows them, {rows[top][left]!r} in column {column_name(left)}"
                 + ("" if top == bottom else " of each row") + (", the other columns empty" if left != right else ""))
    across = {}
    for top, left, bottom, right in merged:
        if right > left:
            for at in range(top, bottom + 1):
                across.setdefault(at, set()).add(left)
    spanning = {at for at, row in enumerate(rows)
                if any(trim(c) for c in row) and all(i in across.get(at, ()) for i, c in enumerate(row) if trim(c))}
    return Sheet(rows, spanning)


def _cell(value, form="General"):
    """A cell's VALUE as text; a whole number whose number format FORM is
    zeros alone (0000) shown as the spreadsheet shows it, 0042, since an
    id typed so is 0042 in every export of it."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, (int, float)) and float(value).is_integer():
        text = str(int(value))
        if re.fullmatch(r"0+", form or "") and value >= 0:
            return text.rjust(len(form), "0")
        return text
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return value.isoformat(sep=" ") if isinstance(value, datetime.datetime) else value.isoformat()
    return str(value)


def column_name(at):
    """A spreadsheet's name of column AT (0 is A)."""
    name = ""
    at += 1
    while at:
        at, rest = divmod(at - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def _spread(rows, merged):
    """ROWS with each merged range's value in its first column on each of
    its rows, as the spreadsheet shows it."""
    for top, left, bottom, _ in merged:
        if top < len(rows) and left < len(rows[top]):
            value = rows[top][left]
            for at in range(top + 1, min(bottom + 1, len(rows))):
                row = rows[at]
                row.extend([""] * (left + 1 - len(row)))
                row[left] = value
    return rows


def _needs(package, module):
    return BadTable(f"reading a workbook needs {module}: apt-get install {package}")


def _xlsx_rows(path, what):
    try:
        import openpyxl
    except ImportError as e:
        raise _needs("python3-openpyxl", "openpyxl") from e
    try:
        # Not read-only: that mode knows neither hidden rows nor merged cells.
        book = openpyxl.load_workbook(path, data_only=True)
        try:
            sheet = book.worksheets[0]
            rows = [[_cell(cell.value, getattr(cell, "number_format", "General")) for cell in row]
                    for row in sheet.iter_rows()]
            hidden = {number - 1 for number, dimension in sheet.row_dimensions.items() if dimension.hidden}
            merged = [(r.min_row - 1, r.min_col - 1, r.max_row - 1, r.max_col - 1) for r in sheet.merged_cells.ranges]
        finally:
            book.close()
    except Exception as e:  # the library's own errors for a broken workbook
        raise BadTable(f"{what} '{path}' is a damaged .xlsx workbook ({type(e).__name__}: {e}): "
                       "open it in its spreadsheet and save it again") from e
    return _spread(rows, merged), hidden, merged


def _ods_rows(path, what):
    try:
        from odf import opendocument, table, teletype
    except ImportError as e:
        raise _needs("python3-odf", "odfpy") from e
    try:
        document = opendocument.load(path)
        sheets = document.spreadsheet.getElementsByType(table.Table)
        rows, hidden, merged = [], set(), []
        kinds = {table.TableCell().qname, table.CoveredTableCell().qname}
        for row in sheets[0].getElementsByType(table.TableRow) if sheets else []:
            cells = []
            # A merged range is a cell that spans, and covered cells after
            # it (and below it), which keep the columns in their places.
            for cell in (node for node in row.childNodes if node.qname in kinds):
                repeat = int(cell.getAttribute("numbercolumnsrepeated") or 1)
                covered = cell.qname == table.CoveredTableCell().qname
                value = "" if covered else teletype.extractText(cell)
                if not covered:
                    across = int(cell.getAttribute("numbercolumnsspanned") or 1)
                    down = int(cell.getAttribute("numberrowsspanned") or 1)
                    if across > 1 or down > 1:
                        merged.append((len(rows), len(cells), len(rows) + down - 1, len(cells) + across - 1))
                cells.extend([value] * min(repeat, 1000))
            repeat = int(row.getAttribute("numberrowsrepeated") or 1)
            if row.getAttribute("visibility") in ("collapse", "filter"):
                hidden.update(range(len(rows), len(rows) + min(repeat, 1000)))
            rows.extend([list(cells) for _ in range(min(repeat, 1000 if any(cells) else 1))])
    except Exception as e:  # the library's own errors for a broken workbook
        raise BadTable(f"{what} '{path}' is a damaged .ods workbook ({type(e).__name__}: {e}): "
                       "open it in its spreadsheet and save it again") from e
    return _spread(rows, merged), hidden, merged


def _trimmed(rows):
    """Every row as wide as the widest that holds something, without the
    empty rows after the last that does."""
    width = max((i + 1 for row in rows for i, c in enumerate(row) if c.strip()), default=0)
    rows = [(row + [""] * width)[:width] for row in rows]
    while rows and not any(c.strip() for c in rows[-1]):
        rows.pop()
    return rows
