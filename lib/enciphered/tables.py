"""tables: a table's text as instructors' tools write it, for the readers
of rosters and of submissions: UTF-8 with or without its byte-order mark,
UTF-16 with its byte-order mark (a spreadsheet's "Unicode text"), the line
ends of any system (CR alone, as old spreadsheets on a Mac write them,
included), and the first sheet of an .xlsx or .ods workbook, as
tab-separated text. Anything else is refused with what it is and how to
mend it, never half-read."""
import codecs
import csv
import datetime
import io
import zipfile


class BadTable(Exception):
    pass


def read_text(path, what):
    """The text of the table at PATH; WHAT names it in a message ("the
    roster")."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise BadTable(f"cannot read {what} '{path}': {e.strerror}")
    if data.startswith(b"PK\x03\x04"):
        return workbook_text(path, what)
    for bom, codec in ((codecs.BOM_UTF16_LE, "utf-16-le"), (codecs.BOM_UTF16_BE, "utf-16-be")):
        if data.startswith(bom):
            try:
                text = data[len(bom):].decode(codec)
            except UnicodeDecodeError:
                raise BadTable(f"{what} '{path}' begins as UTF-16 text but is not: "
                               "save it again as CSV UTF-8")
            break
    else:
        if b"\0" in data:
            raise BadTable(f"{what} '{path}' is not CSV or text: it holds NUL bytes")
        if data.startswith(codecs.BOM_UTF8):
            data = data[len(codecs.BOM_UTF8):]
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            line = data[:e.start].count(b"\n") + data[:e.start].count(b"\r") * (b"\n" not in data) + 1
            column = e.start - max(data.rfind(b"\n", 0, e.start), data.rfind(b"\r", 0, e.start))
            if windows_1252(data):
                raise BadTable(f"{what} '{path}' is Windows-1252 text (Windows' \"ANSI\"), not UTF-8 "
                               f"(line {line}, column {column}): save it as \"CSV UTF-8\"")
            raise BadTable(f"{what} '{path}' is not CSV or text in UTF-8 (line {line}, column {column}): "
                           "save it as \"CSV UTF-8\"")
    # A file whose lines end at CR alone: its lines, as any other's.
    if "\r" in text and "\n" not in text:
        text = text.replace("\r", "\n")
    return text


def windows_1252(data):
    """Whether DATA reads as Windows-1252 text: bytes it defines, and some
    of them the letters and marks that Western names and answers hold."""
    try:
        text = data.decode("cp1252")
    except UnicodeDecodeError:
        return False
    return any(ch.isalpha() or ch in "\u2018\u2019\u201c\u201d\u2013\u2014" for ch in text if ord(ch) > 0x7f)


def workbook_text(path, what):
    """The first sheet of an .xlsx or .ods workbook, as tab-separated text."""
    try:
        with zipfile.ZipFile(path) as z:
            names = set(z.namelist())
            mimetype = z.read("mimetype").decode("ascii", "replace").strip() if "mimetype" in names else ""
    except (zipfile.BadZipFile, OSError, KeyError) as e:
        raise BadTable(f"{what} '{path}' is a damaged workbook ({e}): open it in its spreadsheet and save it again")
    if "xl/workbook.xml" in names:
        rows = _xlsx_rows(path, what)
    elif mimetype == "application/vnd.oasis.opendocument.spreadsheet":
        rows = _ods_rows(path, what)
    else:
        raise BadTable(f"{what} '{path}' is a ZIP archive, not a table or a workbook (.xlsx or .ods)")
    out = io.StringIO()
    writer = csv.writer(out, delimiter="\t", lineterminator="\n")
    for row in rows:
        writer.writerow(row)
    return out.getvalue()


def _cell(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return value.isoformat(sep=" ") if isinstance(value, datetime.datetime) else value.isoformat()
    return str(value)


def _needs(package, module):
    return BadTable(f"reading a workbook needs {module}: apt-get install {package}")


def _xlsx_rows(path, what):
    try:
        import openpyxl
    except ImportError:
        raise _needs("python3-openpyxl", "openpyxl")
    try:
        book = openpyxl.load_workbook(path, read_only=True, data_only=True)
        try:
            sheet = book.worksheets[0]
            rows = [[_cell(value) for value in row] for row in sheet.iter_rows(values_only=True)]
        finally:
            book.close()
    except Exception as e:  # the library's own errors for a broken workbook
        raise BadTable(f"{what} '{path}' is a damaged .xlsx workbook ({type(e).__name__}): "
                       "open it in its spreadsheet and save it again")
    return _trimmed(rows)


def _ods_rows(path, what):
    try:
        from odf import opendocument, table, teletype
    except ImportError:
        raise _needs("python3-odf", "odfpy")
    try:
        document = opendocument.load(path)
        sheets = document.spreadsheet.getElementsByType(table.Table)
        rows = []
        for row in sheets[0].getElementsByType(table.TableRow) if sheets else []:
            cells = []
            for cell in row.getElementsByType(table.TableCell):
                repeat = int(cell.getAttribute("numbercolumnsrepeated") or 1)
                value = teletype.extractText(cell)
                cells.extend([value] * min(repeat, 1000))
            repeat = int(row.getAttribute("numberrowsrepeated") or 1)
            rows.extend([cells] * min(repeat, 1000 if any(cells) else 1))
    except Exception as e:  # the library's own errors for a broken workbook
        raise BadTable(f"{what} '{path}' is a damaged .ods workbook ({type(e).__name__}): "
                       "open it in its spreadsheet and save it again")
    return _trimmed(rows)


def _trimmed(rows):
    """Every row as wide as the widest that holds something, without the
    empty rows after the last that does."""
    width = max((i + 1 for row in rows for i, c in enumerate(row) if c.strip()), default=0)
    rows = [(row + [""] * width)[:width] for row in rows]
    while rows and not any(c.strip() for c in rows[-1]):
        rows.pop()
    return rows
