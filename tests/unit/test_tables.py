"""Rosters and submissions as spreadsheets and platforms write them, read by
the one reader of tables that both use: a table of files, each made as its
tool makes it, and what each reader makes of it."""
import codecs
import os
import tempfile
import unittest
import zipfile

from enciphered import roster, submissions, tables

NAMES = ["Ada Lovelace", "Émile Zola", "Grace Hopper"]


def csv_text(sep="\t"):
    return "".join(sep.join(row) + "\n" for row in [["Name", "Tavrel line"]] + [[n, "x"] for n in NAMES])


def utf16(path):  # a spreadsheet's "Unicode text": UTF-16 LE with its BOM, tabs, CR LF
    with open(path, "wb") as f:
        f.write(codecs.BOM_UTF16_LE + csv_text().replace("\n", "\r\n").encode("utf-16-le"))


def utf16_be(path):
    with open(path, "wb") as f:
        f.write(codecs.BOM_UTF16_BE + csv_text().encode("utf-16-be"))


def cr_only(path):  # an old spreadsheet on a Mac: lines end at CR alone
    with open(path, "wb") as f:
        f.write(csv_text(",").replace("\n", "\r").encode("utf-8"))


def xlsx(path):
    import openpyxl
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.append(["Name", "Tavrel line"])
    for name in NAMES:
        sheet.append([name, "x"])
    book.create_sheet("Other").append(["Nobody", "y"])
    book.save(path)


def ods(path):
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableCell, TableRow
    from odf.text import P
    document = OpenDocumentSpreadsheet()
    for title, rows in (("Class", [["Name", "Tavrel line"]] + [[n, "x"] for n in NAMES]), ("Other", [["Nobody", "y"]])):
        sheet = Table(name=title)
        for row in rows:
            tr = TableRow()
            for value in row:
                cell = TableCell(valuetype="string")
                cell.addElement(P(text=value))
                tr.addElement(cell)
            sheet.addElement(tr)
        document.spreadsheet.addElement(sheet)
    document.save(path)


READ = [("utf-16-le", utf16, ".txt"), ("utf-16-be", utf16_be, ".txt"), ("cr-only", cr_only, ".csv"),
        ("xlsx", xlsx, ".xlsx"), ("ods", ods, ".ods")]


def cp1252(path):
    with open(path, "wb") as f:
        f.write(csv_text(",").encode("cp1252"))


# A roster as a hand-made workbook: a group's cell merged over its two
# learners, and a learner who left, hidden.
GROUPED = [["Group", "Name", "Email"], ["Group 1", "Ada Lovelace", "ada@x.org"], [None, "Grace Hopper", "grace@x.org"],
           ["Group 2", "Émile Zola", "emile@x.org"]]


def grouped_xlsx(path):
    import openpyxl
    book = openpyxl.Workbook()
    sheet = book.active
    for row in GROUPED:
        sheet.append(row)
    sheet.merge_cells("A2:A3")
    sheet.row_dimensions[4].hidden = True
    book.save(path)


def grouped_ods(path, hidden="collapse"):
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import CoveredTableCell, Table, TableCell, TableRow
    from odf.text import P
    document = OpenDocumentSpreadsheet()
    sheet = Table(name="Class")
    for number, row in enumerate(GROUPED, 1):
        tr = TableRow(visibility=hidden) if number == 4 else TableRow()
        for column, value in enumerate(row):
            if value is None:
                tr.addElement(CoveredTableCell())
                continue
            cell = TableCell(valuetype="string", numberrowsspanned=2) if (number, column) == (2, 0) else \
                TableCell(valuetype="string")
            cell.addElement(P(text=value))
            tr.addElement(cell)
        sheet.addElement(tr)
    document.spreadsheet.addElement(sheet)
    document.save(path)


def filtered_ods(path):  # the row hidden by an autofilter, as LibreOffice writes it
    grouped_ods(path, hidden="filter")


def broken_xlsx(path):
    xlsx(path + ".whole")
    with open(path + ".whole", "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[:len(data) // 2])


def cut_sheet_xlsx(path):  # a sheet's XML cut off before its end
    xlsx(path + ".whole")
    with zipfile.ZipFile(path + ".whole") as z:
        items = [(item, z.read(item.filename)) for item in z.infolist()]
    with zipfile.ZipFile(path, "w") as out:
        for item, data in items:
            if item.filename == "xl/worksheets/sheet1.xml":
                data = (b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
                        b'<row r="1"><c r="A1" t="inlineStr"><is><t>Name</t></is></c></row></sheetData>')
            out.writestr(item, data)


def zip_of_text(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("notes.txt", "hello")


# (file, how it is made, its suffix, what the refusal says, the error
# that caused it, at the end of the chain)
REFUSED = [("windows-1252", cp1252, ".csv", 'is Windows-1252 text (Windows\' "ANSI"), not UTF-8 (line 3, column 1): '
            'save it as "CSV UTF-8"', "UnicodeDecodeError"),
           ("broken-xlsx", broken_xlsx, ".xlsx", "is a damaged workbook (BadZipFile: ", "BadZipFile"),
           ("cut sheet", cut_sheet_xlsx, ".xlsx", "is a damaged .xlsx workbook (ParseError: no element found: line 1, "
            "column 165): open it in its spreadsheet and save it again", "ParseError"),
           ("zip", zip_of_text, ".zip", "is a ZIP archive, not a table or a workbook", "BadTable")]


class Tables(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def made(self, name, make, suffix):
        path = os.path.join(self.work.name, name + suffix)
        make(path)
        return path

    def test_read(self):
        for name, make, suffix in READ:
            with self.subTest(file=name):
                path = self.made(name, make, suffix)
                self.assertEqual([learner["name"] for learner in roster.read_roster(path)], NAMES)
                columns, rows, _ = submissions.read(path)
                self.assertEqual([cells[columns["learner"]] for _, cells, _ in rows], NAMES)
                self.assertEqual([line for line, _, _ in rows], [2, 3, 4])

    def test_workbook_as_shown(self):
        for name, make, suffix in (("xlsx", grouped_xlsx, ".xlsx"), ("ods", grouped_ods, ".ods"),
                                   ("ods, filtered", filtered_ods, ".ods")):
            with self.subTest(file=name):
                path = self.made("grouped", make, suffix)
                notes = []
                learners = roster.read_roster(path, warn=notes.append)
                self.assertEqual([(learner["name"], learner["columns"][0][2], learner["columns"][2][2])
                                  for learner in learners],
                                 [("Ada Lovelace", "Group 1", "ada@x.org"), ("Grace Hopper", "Group 1", "grace@x.org"),
                                  ("Émile Zola", "Group 2", "emile@x.org")])
                self.assertEqual(notes, [
                    f"warning: the roster '{path}', row 4: hidden in the workbook, and read like any other row "
                    "('Group 2', 'Émile Zola', 'emile@x.org'); delete the row where it is not to count",
                    f"note: the roster '{path}', rows 2 to 3: the cells A2:A3 are merged; read as the spreadsheet "
                    "shows them, 'Group 1' in column A of each row"])

    def test_workbook_cells_with_separators(self):
        # A workbook's cells as they are, commas and quotes in them: a
        # header that holds commas is named as it stands.
        import openpyxl
        header = ["Name", "Tavrel line, as it prints it, exactly", "Notes; more"]
        rows = [["Lovelace, Ada", 'a "line", with commas', "x\ty"], ["Grace Hopper", "b;c", ""]]
        book = openpyxl.Workbook()
        for row in [header] + rows:
            book.active.append(row)
        path = os.path.join(self.work.name, "class.xlsx")
        book.save(path)
        learners = roster.read_roster(path)
        self.assertEqual([(learner["name"], learner["columns"][1][1:], learner["columns"][2][1:])
                          for learner in learners],
                         [("Lovelace, Ada", ("Tavrel line, as it prints it, exactly", 'a "line", with commas'),
                           ("Notes; more", "x\ty")),
                          ("Grace Hopper", ("Tavrel line, as it prints it, exactly", "b;c"), ("Notes; more", ""))])
        columns, read, taken = submissions.read(path, {"tavrel_line": "Tavrel line, as it prints it, exactly"})
        self.assertEqual(taken["tavrel_line"], "'Tavrel line, as it prints it, exactly'")
        self.assertEqual([(line, cells[columns["learner"]], cells[columns["tavrel_line"]]) for line, cells, _ in read],
                         [(2, "Lovelace, Ada", 'a "line", with commas'), (3, "Grace Hopper", "b;c")])

    def test_teachers_own_workbook(self):
        # A title over the sheet, a group heading over the columns, each
        # section headed by a row merged across, and the averages under.
        import openpyxl
        book = openpyxl.Workbook()
        sheet = book.active
        for row in (["Class 3B, spring term"], ["Learner", None, "Marks"], ["First name", "Last name", "Email", "Exercise"],
                    ["Tuesday set"], ["Ada", "Lovelace", "ada@x.org"], ["Grace", "Hopper", "grace@x.org"], ["Group 2"],
                    ["Émile", "Zola", "emile@x.org"], ["Average", None, None, 7.5]):
            sheet.append(row)
        for cells in ("A1:D1", "A2:B2", "C2:D2", "A4:D4"):
            sheet.merge_cells(cells)
        path = os.path.join(self.work.name, "class.xlsx")
        book.save(path)
        notes = []
        learners = roster.read_roster(path, warn=notes.append)
        self.assertEqual([(learner["name"], learner["line"], learner["columns"][2][1:]) for learner in learners],
                         [("Ada Lovelace", 5, ("Email", "ada@x.org")), ("Grace Hopper", 6, ("Email", "grace@x.org")),
                          ("Émile Zola", 8, ("Email", "emile@x.org"))])
        for note in (f"note: the roster '{path}', line 1: 'Class 3B, spring term' stands above the header row",
                     f"note: the roster '{path}', line 2: 'Learner Marks' stands above the header row",
                     f"note: the roster '{path}', line 4: 'Tuesday set' heads a section of the sheet, not a learner",
                     f"note: the roster '{path}', line 7: 'Group 2' heads a section of the sheet, not a learner",
                     f"note: the roster '{path}', line 9: 'Average' is a row of the class's figures"):
            self.assertTrue(any(line.startswith(note) for line in notes), (note, notes))

    def test_ids_as_shown(self):
        # An id typed 0042 in a column formatted 0000 is 0042, as the
        # spreadsheet shows it and its CSV export writes it.
        import openpyxl
        book = openpyxl.Workbook()
        sheet = book.active
        for row in (["Name", "ID"], ["Ada Lovelace", 42], ["Grace Hopper", 12345], ["Émile Zola", 7.0]):
            sheet.append(row)
        for cell in sheet["B"][1:]:
            cell.number_format = "0000"
        sheet["B4"].number_format = "General"
        path = os.path.join(self.work.name, "ids.xlsx")
        book.save(path)
        self.assertEqual([(learner["name"], learner["id"]) for learner in roster.read_roster(path)],
                         [("Ada Lovelace", "0042"), ("Grace Hopper", "12345"), ("Émile Zola", "7")])

    def test_refused(self):
        for name, make, suffix, message, cause in REFUSED:
            with self.subTest(file=name):
                path = self.made(name, make, suffix)
                for read, error in ((roster.read_roster, roster.BadRoster),
                                    (submissions.read, submissions.BadSubmissions)):
                    with self.assertRaises(error) as caught:
                        read(path)
                    self.assertIsInstance(caught.exception, tables.BadInput)
                    self.assertIn(message, str(caught.exception))
                    root = caught.exception
                    while root.__cause__ is not None:
                        root = root.__cause__
                    self.assertEqual(type(root).__name__, cause)


if __name__ == "__main__":
    unittest.main()
