"""From a learning platform's gradebook export to grades it imports: the
export read as a roster, its columns carried through the key, and grade
run on submissions as forms and platforms write them, each a small file
in a table of cases with the grades it must give."""
import os
import subprocess
import sys
import tempfile
import unittest

from enciphered import key, roster
from enciphered.classbuild import with_columns

LIB = os.path.dirname(os.path.dirname(os.path.abspath(key.__file__)))

# A gradebook export: the points row under the header, the test learner,
# an assignment column and a computed one.
CANVAS = ("Student,ID,SIS User ID,SIS Login ID,Section,Exercise (123),Quiz 1 (124),Current Points\n"
          "    Points Possible,,,,,10,10,(read only)\n"
          '"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,,8,8\n'
          '"Hopper, Grace",1002,00418,grace@uni.edu,Section B,,9,9\n'
          '"Student, Test",1003,,,Section A,,,\n')
ANSWERS = {"1001": ("ada line", "0x00000011", "ada q"), "1002": ("grace line", "0x00000022", "grace q"),
           "1003": ("test line", "0x00000033", "test q")}
OWN = "learner,learner_id,tavrel_line,quorrin_unlock,quorrin_line,score,out_of,status,shared_with"
GRADES = OWN + ",SIS User ID,SIS Login ID,Section\n"
TEST_ROW = '"Student, Test",1003,missing,missing,missing,0,3,not handed in,,,,Section A\n'


def ada(grades, score, status="graded"):
    return f'"Lovelace, Ada",1001,{grades},{score},3,{status},,00417,ada@uni.edu,Section A\n'


def grace(grades, score, status="graded"):
    return f'"Hopper, Grace",1002,{grades},{score},3,{status},,00418,grace@uni.edu,Section B\n'


NOT_ADA = ada("missing,missing,missing", 0, "not handed in")
NOT_GRACE = grace("missing,missing,missing", 0, "not handed in")

# (case, submissions, options, the grades, what standard error says)
CASES = [
    ("first and last name, ids of responses",
     "Timestamp,ID,First name,Last name,Tavrel line,Quorrin unlock value\n"
     "12/1/26 10:01:00,1,Ada,Lovelace,ada line,17\n12/13/26 10:02:00,2,Grace,Hopper,ada line,0x22\n", [],
     GRADES + ada("right,right,missing", 2) + grace("wrong,right,missing", 1) + TEST_ROW,
     ["learner from 'First name' and 'Last name', learner_id from 'ID', time from 'Timestamp', "
      "tavrel_line from 'Tavrel line', quorrin_unlock from 'Quorrin unlock value'",
      "the ids ('ID') are 0 of the key's in 2 rows (numbers of the responses, perhaps), and the names "
      "('First name' and 'Last name') are 2 of the key's: graded by name, the ids left out; as who is who is "
      "in doubt, no answer is called shared"]),
    ("surname first, semicolons", "Surname;First name;Tavrel line\nHopper;Grace;grace line\n", [],
     GRADES + NOT_ADA
     + grace("right,missing,missing", 1) + TEST_ROW, []),
    ("names as the gradebook writes them, and ids", 'Name,ID,Tavrel line\n"Hopper, Grace",1002,ada line\n'
     "Ada Lovelace,1001,ada line\n", [],
     GRADES + ada("right,missing,missing", 1)
     + '"Hopper, Grace",1002,shared,missing,missing,0,3,graded,"Lovelace, Ada (1001)",00418,grace@uni.edu,Section B\n'
     + TEST_ROW, []),
    ("a name close to one", "Name,Tavrel line\nAda Lovelce,ada line\n", [],
     GRADES + NOT_ADA + NOT_GRACE + TEST_ROW,
     ["line 2: 'Ada Lovelce' is not on the key; close to 'Lovelace, Ada', a learner of the key; not graded"]),
    ("title lines", "Quiz responses\nExported 2026-12-01,,\nName,ID,Tavrel line\nAda Lovelace,1001,ada line\n", [],
     GRADES + ada("right,missing,missing", 1) + NOT_GRACE + TEST_ROW,
     ["note: 'SUBMISSIONS', line 1: 'Quiz responses' stands above the header row, as a title does; left out",
      "line 2: 'Exported 2026-12-01,,' stands above"]),
    # Each learner's later attempt by its time stands first in the file.
    ("two-digit years", "Timestamp,Name,Tavrel line\n12/2/26 10:00:00,Ada Lovelace,ada line\n"
     "12/1/26 10:00:00,Ada Lovelace,wrong\n12/13/26 9:00:00,Grace Hopper,grace line\n", [],
     GRADES + ada("right,missing,missing", 1) + grace("right,missing,missing", 1) + TEST_ROW, []),
    ("UTC and serial numbers", "Time,Name,Tavrel line\n2026-12-01 13:00:00 UTC,Ada Lovelace,ada line\n"
     "46357.5,Ada Lovelace,wrong\n", [],
     GRADES + ada("right,missing,missing", 1) + NOT_GRACE + TEST_ROW, []),
    ("times not read stand where they stand", "Timestamp,Name,Tavrel line\n2026-12-01 10:00,Ada Lovelace,wrong\n"
     "soon,Ada Lovelace,ada line\n2026-12-01 09:00,Grace Hopper,grace line\n-,Grace Hopper,wrong\n", [],
     GRADES + ada("right,missing,missing", 1) + grace("wrong,missing,missing", 0) + TEST_ROW,
     ["note: 'SUBMISSIONS', line 3: 'soon' is not a time that grade reads; the row counts where it stands in the file",
      "note: 'SUBMISSIONS', line 5: no time; the row counts where it stands in the file"]),
    # Google Forms' times, with the zone's offset: the first row is the
    # later, 10:30 UTC against 9:05.
    ("times with a zone's offset", "Timestamp,Name,Tavrel line\n2027/01/05 9:30:00 AM GMT-1,Ada Lovelace,wrong\n"
     "2027/01/05 10:05:12 AM GMT+1,Ada Lovelace,ada line\n", [],
     GRADES + ada("wrong,missing,missing", 0) + NOT_GRACE + TEST_ROW, []),
    ("--no-times", "Timestamp,Name,Tavrel line\n2026-12-01 11:00,Ada Lovelace,ada line\n"
     "2026-12-01 10:00,Ada Lovelace,wrong\n", ["--no-times"],
     GRADES + ada("wrong,missing,missing", 0) + NOT_GRACE + TEST_ROW,
     ["'SUBMISSIONS': learner from 'Name', tavrel_line from 'Tavrel line'\n"]),
    ("--points-column", "Name,Tavrel line,Quorrin unlock value\nAda Lovelace,ada line,0x11\n",
     ["--points-column", "Exercise (123)"],
     "Student,ID,SIS User ID,SIS Login ID,Section,Exercise (123)\n"
     '"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,6.67\n"Hopper, Grace",1002,00418,grace@uni.edu,Section B,\n'
     '"Student, Test",1003,,,Section A,\n', ["the score under 'Exercise (123)' is out of 10 (3 right answers give 10)"]),
    ("a new column, out of 3", "Name,Tavrel line,Quorrin unlock value\nAda Lovelace,ada line,0x11\n",
     ["--points-column", "Exercise 2", "--new-column"],
     "Student,ID,SIS User ID,SIS Login ID,Section,Exercise 2\n"
     '"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,2\n"Hopper, Grace",1002,00418,grace@uni.edu,Section B,\n'
     '"Student, Test",1003,,,Section A,\n', ["the score under 'Exercise 2' is out of 3, the count of right answers"]),
    # Qualtrics: two more header rows (question texts, import ids), and
    # a Finished column of True and False beside its times.
    ("Qualtrics's export", "StartDate,EndDate,Status,Finished,RecordedDate,ResponseId,Name,Tavrel line\n"
     "Start Date,End Date,Response Type,Finished,Recorded Date,Response ID,Your name,The line tavrel prints\n"
     '"{""ImportId"":""startDate""}","{""ImportId"":""endDate""}","{""ImportId"":""status""}",'
     '"{""ImportId"":""finished""}","{""ImportId"":""recordedDate""}","{""ImportId"":""_recordId""}",'
     '"{""ImportId"":""QID1_TEXT""}","{""ImportId"":""QID2_TEXT""}"\n'
     "2026-12-02 10:00:00,2026-12-02 10:05:00,IP Address,True,2026-12-02 10:05:01,R_1,Ada Lovelace,ada line\n"
     "2026-12-01 10:00:00,2026-12-01 10:05:00,IP Address,True,2026-12-01 10:05:01,R_2,Ada Lovelace,wrong\n", [],
     GRADES + ada("right,missing,missing", 1) + NOT_GRACE + TEST_ROW,
     ["note: 'SUBMISSIONS', lines 2 and 3: Qualtrics's question texts and import ids, under its header; left out",
      "learner from 'Name', time from 'RecordedDate', tavrel_line from 'Tavrel line'"]),
    # The key carries the roster's emails (SIS Login ID holds them).
    ("by email alone", "Email address,Tavrel line\nADA@uni.edu,ada line\ngrace@UNI.EDU,grace line\n", [],
     GRADES + ada("right,missing,missing", 1) + grace("right,missing,missing", 1) + TEST_ROW,
     ["email from 'Email address'"]),
    ("an email and another's name", "Name,Email,Tavrel line\nGrace Hopper,ada@uni.edu,ada line\n", [],
     GRADES + NOT_ADA + NOT_GRACE + TEST_ROW,
     ["line 2: the email 'ada@uni.edu' is Lovelace, Ada's, and the name 'Grace Hopper' is not; graded for nobody"]),
    # Near misses stay wrong, as ./check says, and are named for a second look.
    ("near misses", "Name,Tavrel line,Quorrin line\nAda Lovelace,ada line.,tavrel: ada q\n"
     'Grace Hopper,"""grace line""",grace q grace q\n', [],
     GRADES + ada("wrong,missing,wrong", 0) + grace("wrong,missing,wrong", 0) + TEST_ROW,
     ["note: Lovelace, Ada's tavrel_line is the right line but for a period after it; graded wrong, as ./check says",
      "note: Hopper, Grace's tavrel_line is the right line but for quotes around it",
      "note: Hopper, Grace's quorrin_line is the right line but for more than the line in the cell"]),
    ("a yes-or-no column is no time", "Finished,Name,Tavrel line\nTrue,Ada Lovelace,ada line\nTrue,Ada Lovelace,wrong\n", [],
     GRADES + ada("wrong,missing,missing", 0) + NOT_GRACE + TEST_ROW,
     ["note: 'SUBMISSIONS': its column 'Finished' says yes or no, not when; not taken for the time"]),
    ("another class's key", "Name,Tavrel line\nAda Lovelace,not it\nGrace Hopper,nor this\n", [],
     GRADES + ada("wrong,missing,missing", 0) + grace("wrong,missing,missing", 0) + TEST_ROW,
     ["warning: no answer of any of the 2 learners who handed in is right: the key"]),
    # Moodle's quiz reports write "-" for a question left unanswered: a
    # later attempt of placeholders wipes no right answer.
    ("placeholders are no answers", "Name,Tavrel line,Quorrin unlock value,Quorrin line\n"
     "Ada Lovelace,ada line,0x11,ada q\nAda Lovelace,-,\u2013,N/A\nGrace Hopper,\u2014,n/a,-\n", [],
     GRADES + ada("right,right,right", 3) + grace("missing,missing,missing", 0) + TEST_ROW, []),
    # The score on the column's own scale, where its header states one.
    ("Blackboard's column out of 10", "Name,Tavrel line,Quorrin unlock value,Quorrin line\n"
     "Ada Lovelace,ada line,0x11,ada q\nGrace Hopper,grace line,0x22,wrong\n",
     ["--points-column", "Exercise [Total Pts: 10 Score] |123456", "--new-column"],
     "Student,ID,SIS User ID,SIS Login ID,Section,Exercise [Total Pts: 10 Score] |123456\n"
     '"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,10\n"Hopper, Grace",1002,00418,grace@uni.edu,Section B,6.67\n'
     '"Student, Test",1003,,,Section A,\n',
     ["the score under 'Exercise [Total Pts: 10 Score] |123456' is out of 10 (3 right answers give 10)"]),
    ("D2L's column out of 10", "Name,Tavrel line\nAda Lovelace,ada line\n",
     ["--points-column", "Exercise Points Grade <Numeric MaxPoints:10 Weight:5>", "--new-column"],
     "Student,ID,SIS User ID,SIS Login ID,Section,Exercise Points Grade <Numeric MaxPoints:10 Weight:5>\n"
     '"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,3.33\n"Hopper, Grace",1002,00418,grace@uni.edu,Section B,\n'
     '"Student, Test",1003,,,Section A,\n', []),
    ("--points-out-of", "Name,Tavrel line,Quorrin unlock value\nAda Lovelace,ada line,0x11\n",
     ["--points-column", "Exercise 2", "--new-column", "--points-out-of", "20"],
     "Student,ID,SIS User ID,SIS Login ID,Section,Exercise 2\n"
     '"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,13.33\n"Hopper, Grace",1002,00418,grace@uni.edu,Section B,\n'
     '"Student, Test",1003,,,Section A,\n', ["is out of 20 (3 right answers give 20)"]),
    # Canvas writes an essay question's answer as HTML: the text it shows.
    ("answers written as HTML", "Name,Tavrel line,Quorrin line\nAda Lovelace,<p>ada&nbsp;line</p>,"
     "<p><span>ada q</span></p><p><br></p>\n"
     'Grace Hopper,"<p>grace line</p>\n<p>grace q</p>",<p></p>\n', [],
     GRADES + ada("right,missing,right", 2) + grace("wrong,missing,missing", 0) + TEST_ROW,
     ["note: Hopper, Grace's tavrel_line is the right line but for more than the line in the cell"]),
    # The same unusual wrong answers from two learners are copied; one
    # that more give (here all three) is a slip anyone makes.
    ("the same wrong answers", "Name,Tavrel line,Quorrin unlock value\nAda Lovelace,no idea at all,0x99\n"
     "Grace Hopper,no idea at all ,153\n", [],
     GRADES + '"Lovelace, Ada",1001,shared,shared,missing,0,3,graded,"Hopper, Grace (1002)",00417,ada@uni.edu,'
     'Section A\n"Hopper, Grace",1002,shared,shared,missing,0,3,graded,"Lovelace, Ada (1001)",00418,grace@uni.edu,'
     "Section B\n" + TEST_ROW, []),
    ("a wrong answer that all give", "Name,Tavrel line,Quorrin unlock value\nAda Lovelace,no idea,0x99\n"
     "Grace Hopper,no idea,0x99\nTest Student,no idea,0x98\n", [],
     GRADES + ada("wrong,shared,missing", 0).replace(",,00417", ',"Hopper, Grace (1002)",00417')
     + grace("wrong,shared,missing", 0).replace(",,00418", ',"Lovelace, Ada (1001)",00418')
     + '"Student, Test",1003,wrong,wrong,missing,0,3,graded,,,,Section A\n', []),
    ("a row of averages", "Last name,First name,Grade/10.00,Tavrel line\nLovelace,Ada,3.33,ada line\n"
     "Overall average,,3.33,\n", [],
     GRADES + ada("right,missing,missing", 1) + NOT_GRACE + TEST_ROW,
     ["note: 'SUBMISSIONS', line 3: 'Overall average' is a row of the class's figures, not a learner's; left out"]),
    # Forms in other languages: Google Forms' Horodateur and Marca
    # temporal, German names.
    ("a form in French", "Horodateur,Prénom,Nom,Tavrel line\n2026-12-02 10:00,Ada,Lovelace,ada line\n"
     "2026-12-01 10:00,Ada,Lovelace,wrong\n", [],
     GRADES + ada("right,missing,missing", 1) + NOT_GRACE + TEST_ROW,
     ["learner from 'Prénom' and 'Nom', time from 'Horodateur', tavrel_line from 'Tavrel line'"]),
    ("a form in German", "Zeitstempel,Vorname,Nachname,Tavrel line\n2026-12-02 10:00,Grace,Hopper,grace line\n", [],
     GRADES + NOT_ADA + grace("right,missing,missing", 1) + TEST_ROW,
     ["learner from 'Vorname' and 'Nachname', time from 'Zeitstempel'"]),
    ("a form in Spanish", "Marca temporal,Dirección de correo electrónico,Tavrel line\n"
     "2026-12-02 10:00,ada@uni.edu,ada line\n", [],
     GRADES + ada("right,missing,missing", 1) + NOT_GRACE + TEST_ROW,
     ["email from 'Dirección de correo electrónico', time from 'Marca temporal'"]),
    ("--bom", "Name,Tavrel line\nAda Lovelace,ada line\n", ["--bom"],
     "\ufeff" + GRADES + ada("right,missing,missing", 1) + NOT_GRACE + TEST_ROW, []),
]

# (case, submissions, options, what the refusal says)
REFUSED = [
    ("neither ids nor names", "ID,Name,Tavrel line\n1,Ann Lee,x\n2,Bo Ek,y\n", [],
     "'SUBMISSIONS': neither its ids nor its names tell who handed in: the ids ('ID') are 0 of the key's in 2 rows, and the "
     "names ('Name') are 0 of the key's in 2 rows; name the right columns with --column learner_id=COLUMN or "
     "--column learner=COLUMN"),
    ("ids of responses alone", "Response ID,Tavrel line\n1,x\n2,y\n", ["--column", "learner_id=Response ID"],
     "'SUBMISSIONS': the ids ('Response ID') are 0 of the key's in 2 rows, and no column names the learners"),
    ("a maximum against the column's own", "Name,Tavrel line\nAda Lovelace,x\n",
     ["--points-column", "Exercise [Total Pts: 10 Score] |1", "--new-column", "--points-out-of", "5"],
     "--points-out-of 5, but the column 'Exercise [Total Pts: 10 Score] |1' says it is out of 10; leave --points-out-of out"),
    ("a maximum against the row of points", "Name,Tavrel line\nAda Lovelace,x\n",
     ["--points-column", "Exercise (123)", "--points-out-of", "20"],
     "--points-out-of 20, but the column 'Exercise (123)' is out of, by the gradebook's row of points, 10; leave "
     "--points-out-of out"),
    ("a maximum without a column", "Name,Tavrel line\nAda Lovelace,x\n", ["--points-out-of", "5"],
     "--points-out-of goes with --points-column"),
    # A mistyped column would add a new one to the gradebook.
    ("a mistyped --points-column", "Name,Tavrel line\nAda Lovelace,x\n", ["--points-column", "Excercise (123)"],
     "--points-column 'Excercise (123)' is no column of the roster that the key carries; the close one is "
     "'Exercise (123)'; give the column's name as the gradebook export's header has it, or add --new-column"),
    ("the id's column for the score", "Name,Tavrel line\nAda Lovelace,x\n", ["--points-column", "ID"],
     "--points-column 'ID' is the roster's id column, which tells who a learner is"),
    ("a new column that is there", "Name,Tavrel line\nAda Lovelace,x\n",
     ["--points-column", "Section", "--new-column"],
     "--new-column: 'Section' is a column of the roster already; leave --new-column out"),
    ("one column for two fields", "Name,Tavrel line,Quorrin line\nAda Lovelace,x,y\n",
     ["--column", "tavrel_line=Tavrel line", "--column", "quorrin_line=Tavrel line"],
     "--column tavrel_line=Tavrel line and --column quorrin_line=Tavrel line: one column, 'Tavrel line', named for "
     "two fields; name each field's own column"),
    # One row per question, none of them titled for an answer.
    ("questions titled for no answer", "Username,Attempt #,Q #,Q Title,Q Text,Answer\n"
     "alovelace,1,1,Question 1,What does tavrel print?,x\nalovelace,1,2,Question 2,What unlocks quorrin?,1\n", [],
     "'SUBMISSIONS' holds one row per question (as D2L's Attempt Details does), and no question is titled for an "
     "answer ('Question 1', 'Question 2'); title the quiz's questions Tavrel line, Quorrin unlock value and Quorrin "
     "line, or export one row per attempt, a column per question"),
    # Two columns of first names: no name is joined, and none is guessed.
    ("first names twice", "First name,Given name,Surname,Tavrel line\nAda,Ada,Lovelace,x\n", [],
     "'SUBMISSIONS' has no learner, learner_id or email column in its header row"),
]


class Gradebook(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.notes = []
        self.learners = roster.read_roster(self.file("roster.csv", CANVAS), warn=self.notes.append)
        rows = []
        for learner in self.learners:
            line, unlock, quorrin = ANSWERS[learner["id"]]
            rows.append(with_columns({"learner": learner["name"], "learner_id": learner["id"], "archive": "",
                                      "archive_sha256": "", "tavrel_line": line, "quorrin_unlock": unlock,
                                      "quorrin_line": quorrin}, learner))
        self.key = os.path.join(self.work.name, "answers.csv")
        key.write_key(self.key, rows)

    def file(self, name, text):
        path = os.path.join(self.work.name, name)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return path

    def grade(self, *argv):
        return subprocess.run([sys.executable, "-B", "-m", "enciphered.grade", *argv], capture_output=True,
                              text=True, env=dict(os.environ, PYTHONPATH=LIB), cwd=self.work.name)

    def test_export_as_roster(self):
        self.assertEqual([(learner["name"], learner["id"], learner["line"]) for learner in self.learners],
                         [("Lovelace, Ada", "1001", 3), ("Hopper, Grace", "1002", 4), ("Student, Test", "1003", 5)])
        self.assertEqual(self.notes, [
            "note: the roster '" + os.path.join(self.work.name, "roster.csv") + "', line 2: 'Points Possible' is a "
            "gradebook's row of points, not a learner; left out",
            "warning: the roster '" + os.path.join(self.work.name, "roster.csv") + "', line 5: 'Student, Test' is "
            "a learning platform's test learner (its student view), built like any learner; leave the line out "
            "where nobody is to have that handout"])
        # The assignments' columns stay behind; the identity's go on.
        with open(self.key, encoding="utf-8") as f:
            self.assertEqual(f.readline(), "learner,learner_id,archive,archive_sha256,tavrel_line,quorrin_unlock,"
                             "quorrin_line,roster name:Student,roster id:ID,roster:SIS User ID,roster:SIS Login ID,"
                             "roster:Section,roster points:Exercise (123),roster points:Quiz 1 (124),"
                             "roster points:Current Points\n")
            # Each assignment's cells are its points: the grades stay behind.
            self.assertTrue(f.readline().endswith(",00417,ada@uni.edu,Section A,10,10,(read only)\n"))

    def test_rows_of_the_exports_own(self):
        # Google Classroom's due-date and points rows under its header are
        # no learners; a totals row's number is named.
        notes = []
        path = self.file("classroom.csv", "Last Name,First Name,Email Address,Exercise\n"
                         ',,,"Dec 20, 2026"\n,,,10\nLovelace,Ada,ada@uni.edu,9\nHopper,Grace,grace@uni.edu,\n6,,,\n')
        learners = roster.read_roster(path, warn=notes.append)
        self.assertEqual([learner["name"] for learner in learners], ["Ada Lovelace", "Grace Hopper", "6"])
        # The points row's 10 is the exercise's points; Ada's 9 stays behind.
        self.assertEqual(learners[0]["columns"], [("last", "Last Name", "Lovelace"), ("first", "First Name", "Ada"),
                                                  ("", "Email Address", "ada@uni.edu"), ("points", "Exercise", "10")])
        self.assertEqual(notes, [
            f"note: the roster '{path}', line 2: no learner, a row of the gradebook's own under its header (a due "
            "date, points); left out",
            f"note: the roster '{path}', line 3: no learner, a row of the gradebook's own under its header (a due "
            "date, points); left out",
            f"warning: the roster '{path}', line 6: '6' is a number, not a name (a total's row, perhaps); built like "
            "any learner: leave the line out where nobody is to have that handout"])

    def test_title_lines(self):
        notes = []
        path = self.file("titled.csv", "Class 3B\n\nName,Email\nAda Lovelace,a@x\n")
        self.assertEqual([learner["name"] for learner in roster.read_roster(path, warn=notes.append)],
                         ["Ada Lovelace"])
        self.assertEqual(notes, [f"note: the roster '{path}', line 1: 'Class 3B' stands above the header row, "
                                 "as a title does; left out"])
        # A name that holds a column's word is no header below titles.
        path = self.file("names", "Ann Lee\n`id`; & ; *\n")
        self.assertEqual([learner["name"] for learner in roster.read_roster(path)], ["Ann Lee", "`id`; & ; *"])

    def test_grades(self):
        for case, submissions, options, grades, said in CASES:
            with self.subTest(case=case):
                path = self.file("submissions.csv", submissions)
                done = self.grade(*options, self.key, path)
                self.assertEqual((done.returncode, done.stdout), (0, grades), done.stderr)
                for line in said:
                    self.assertIn(line.replace("SUBMISSIONS", path), done.stderr)

    def test_refused(self):
        for case, submissions, options, message in REFUSED:
            with self.subTest(case=case):
                path = self.file("submissions.csv", submissions)
                done = self.grade(*options, self.key, path)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertIn("grade: " + message.replace("SUBMISSIONS", path), done.stderr)

    def test_roster_as_it_is_now(self):
        # Grace dropped the class after the build and a learner joined: she
        # is named and left out of the import, the newcomer named.
        now = self.file("now.csv", CANVAS.replace('"Hopper, Grace",1002,00418,grace@uni.edu,Section B,,9,9\n', "")
                        + '"Newton, Isaac",1004,00420,isaac@uni.edu,Section B,,,\n')
        done = self.grade("--roster", now, "--points-column", "Exercise (123)", self.key,
                          self.file("submissions.csv", "Name,Tavrel line\nAda Lovelace,ada line\n"
                                    "Grace Hopper,grace line\n"))
        self.assertEqual((done.returncode, done.stdout), (0, "Student,ID,SIS User ID,SIS Login ID,Section,Exercise (123)\n"
                         '"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,3.33\n"Student, Test",1003,,,Section A,\n'),
                         done.stderr)
        for line in [f"grade: 1 learner in the key is not on this roster ('{now}'): Hopper, Grace (1002); left out of "
                     "the grades, and not counted",
                     f"grade: 1 learner of the roster '{now}' is not in the key (joined after the build, perhaps: "
                     "./exercise class with this roster adds them): line 5: Newton, Isaac",
                     "grade: 2 learners, 1 handed in: tavrel_line 1 right"]:
            self.assertIn(line, done.stderr)
        done = self.grade("--roster", self.file("none.csv", ""), self.key, now)
        self.assertEqual(done.returncode, 2)
        self.assertIn("names nobody", done.stderr)

    def test_roster_with_ids_a_spreadsheet_rewrote(self):
        # The roster now as a spreadsheet saved it: 0042 is 42 there, and
        # the learner is still on it.
        learners = roster.read_roster(self.file("ids.csv", "Name,ID\nAda Lovelace,0042\nGrace Hopper,0043\n"))
        path = os.path.join(self.work.name, "ids-key.csv")
        key.write_key(path, [with_columns({"learner": learner["name"], "learner_id": learner["id"], "archive": "",
                                           "archive_sha256": "", "tavrel_line": "ada line",
                                           "quorrin_unlock": "0x00000011", "quorrin_line": "ada q"}, learner)
                             for learner in learners])
        done = self.grade("--roster", self.file("now.csv", "Name,ID\nAda Lovelace,42\n"), path,
                          self.file("submissions.csv", "ID,Tavrel line\n0042,ada line\n"))
        self.assertEqual(done.stdout, OWN + "\nAda Lovelace,0042,right,missing,missing,1,3,graded,\n",
                         done.stderr)
        self.assertIn("1 learner in the key is not on this roster", done.stderr)

    def test_repeated_headers(self):
        # Teams heads each assignment's columns Points and Feedback, and a
        # gradebook may end in a row of averages: each column kept apart,
        # under its own name, and the averages no learner.
        notes = []
        path = self.file("teams.csv", "First Name,Last Name,Email Address,Exercise,Points,Feedback,Quiz 1,Points,"
                         "Feedback\nAda,Lovelace,ada@uni.edu,,10,,4,5,Good\nGrace,Hopper,grace@uni.edu,,10,,5,5,\n"
                         "Class average,,,,,,4.5,,\n")
        learners = roster.read_roster(path, warn=notes.append)
        self.assertEqual([learner["name"] for learner in learners], ["Ada Lovelace", "Grace Hopper"])
        self.assertEqual(notes, [
            f"note: the roster '{path}', line 1: the header names 'Points' 2 times (columns E, H); kept apart as "
            "'Points', 'Points (2)'",
            f"note: the roster '{path}', line 1: the header names 'Feedback' 2 times (columns F, I); kept apart as "
            "'Feedback', 'Feedback (2)'",
            f"note: the roster '{path}', line 4: 'Class average' is a row of the class's figures, not a learner; "
            "left out"])
        teams = os.path.join(self.work.name, "teams-key.csv")
        key.write_key(teams, [with_columns({"learner": learner["name"], "learner_id": learner["id"], "archive": "",
                                            "archive_sha256": "", "tavrel_line": f"{learner['name']} line",
                                            "quorrin_unlock": "0x00000011", "quorrin_line": "q"}, learner)
                              for learner in learners])
        submissions = self.file("submissions.csv", "Email,Tavrel line\nada@uni.edu,Ada Lovelace line\n")
        done = self.grade(teams, submissions)
        self.assertEqual(done.stdout.splitlines()[:2], [
            OWN + ",Email Address,Exercise,Points,Feedback,Quiz 1,Points (2),Feedback (2)",
            "Ada Lovelace,,right,missing,missing,1,3,graded,,ada@uni.edu,,10,,4,5,Good"], done.stderr)
        done = self.grade("--points-column", "Points", teams, submissions)
        self.assertEqual((done.returncode, done.stdout), (2, ""))
        self.assertIn("grade: --points-column 'Points' heads more than one column of the roster (kept apart as "
                      "'Points', 'Points (2)'); a platform could not tell which of them an import fills", done.stderr)

    def test_points_column_of_the_roster(self):
        # A roster without a points row carries the exercise's column: the
        # score goes under it, where it stands.
        learners = roster.read_roster(self.file("plain.csv", "Name,Exercise,ID\nAda Lovelace,,1001\n"))
        path = os.path.join(self.work.name, "plain-key.csv")
        key.write_key(path, [with_columns({"learner": "Ada Lovelace", "learner_id": "1001", "archive": "",
                                           "archive_sha256": "", "tavrel_line": "ada line",
                                           "quorrin_unlock": "0x00000011", "quorrin_line": "ada q"}, learners[0])])
        done = self.grade("--points-column", "Exercise", path,
                          self.file("submissions.csv", "Name,Tavrel line\nAda Lovelace,ada line\n"))
        self.assertEqual(done.stdout, "Name,Exercise,ID\nAda Lovelace,1,1001\n", done.stderr)

    def test_identity_the_key_carries(self):
        # Two learners of one name, told apart by the emails that the key
        # carries; D2L's usernames with their # (#wli), which a form writes
        # without.
        learners = roster.read_roster(self.file("d2l.csv", "Username,Name,Email\n#wli,Wei Li,wei1@uni.edu\n"
                                                "#wli2,Wei Li,wei2@uni.edu\n"))
        path = os.path.join(self.work.name, "d2l-key.csv")
        key.write_key(path, [with_columns({"learner": learner["name"], "learner_id": learner["id"], "archive": "",
                                           "archive_sha256": "", "tavrel_line": f"line {learner['id']}",
                                           "quorrin_unlock": "0x00000011", "quorrin_line": "q"}, learner)
                             for learner in learners])
        for submissions, grades in (
                ("Name,Email,Tavrel line\nWei Li,wei2@uni.edu,line #wli2\n",
                 "Wei Li,#wli,missing\nWei Li,#wli2,right\n"),
                ("Username,Tavrel line\nwli,line #wli\n", "Wei Li,#wli,right\nWei Li,#wli2,missing\n")):
            with self.subTest(submissions=submissions):
                done = self.grade(path, self.file("submissions.csv", submissions))
                got = "".join(",".join(row.split(",")[:3]) + "\n" for row in done.stdout.splitlines()[1:])
                self.assertEqual(got, grades, done.stderr)

    def test_numbers_of_responses(self):
        # Microsoft Forms' workbook numbers its responses in its ID column,
        # against a class whose ids are 1 to 5: the numbers are nobody's.
        import datetime
        import openpyxl
        learners = roster.read_roster(self.file("five.csv", "ID,Name,Email\n" + "".join(
            f"{n},{name},{name.split()[0].lower()}@x.org\n"
            for n, name in enumerate(["Ann Lee", "Bo Ek", "Cy Ek", "Di Ho", "Ed Ng"], 1))))
        path = os.path.join(self.work.name, "five-key.csv")
        key.write_key(path, [with_columns({"learner": learner["name"], "learner_id": learner["id"], "archive": "",
                                           "archive_sha256": "", "tavrel_line": f"line {learner['id']}",
                                           "quorrin_unlock": "0x00000011", "quorrin_line": "q"}, learner)
                             for learner in learners])
        book = openpyxl.Workbook()
        sheet = book.active
        sheet.append(["ID", "Start time", "Completion time", "Email", "Name", "Tavrel line"])
        for n, (email, name, line) in enumerate([("cy@x.org", "Cy Ek", "line 3"), ("ann@x.org", "Ann Lee", "line 1"),
                                                 ("ed@x.org", "Ed Ng", "line 5")], 1):
            sheet.append([n, datetime.datetime(2027, 1, 5, 10, n), datetime.datetime(2027, 1, 5, 10, n, 30), email,
                          name, line])
        responses = os.path.join(self.work.name, "responses.xlsx")
        book.save(responses)
        done = self.grade(path, responses)
        self.assertEqual([",".join(row.split(",")[:3] + row.split(",")[7:9]) for row in done.stdout.splitlines()[1:]],
                         ["Ann Lee,1,right,graded,", "Bo Ek,2,missing,not handed in,", "Cy Ek,3,right,graded,",
                          "Di Ho,4,missing,not handed in,", "Ed Ng,5,right,graded,"], done.stderr)
        self.assertIn("grade: the ids ('ID') are 1 to 3 down the file, as a form numbers its responses, not the "
                      "learners' ids: graded by 'Email' and 'Name', the ids left out; where they are the key's ids, "
                      "name their column with --column learner_id=COLUMN\n", done.stderr)
        # Named with --column, they are taken for ids, and the names beside
        # them refuse them.
        done = self.grade("--column", "learner_id=ID", path, responses)
        self.assertEqual([row.split(",")[2] for row in done.stdout.splitlines()[1:]], ["missing"] * 5, done.stderr)
        self.assertIn("grade: line 2: the id '1' is Ann Lee's, and the name 'Cy Ek' is another learner's (Cy Ek, 3); "
                      "graded for nobody\n", done.stderr)

    def test_one_email_for_two_learners(self):
        # Siblings who give their family's address, and a learner enrolled
        # again under a new id: the email alone tells neither row, and no
        # first row takes the answers (nor another learner the blame).
        notes = []
        learners = roster.read_roster(self.file("emails.csv", "Name,Email\nAnn Lee,family@x.org\n"
                                                "Bo Lee,Family@x.org\nÉmile Zola,emile@x.org\n"
                                                "Ada Lovelace,ada@x.org\n"), warn=notes.append)
        self.assertEqual(notes, [f"warning: the roster '{self.work.name}/emails.csv', lines 2, 3: one email, "
                                 "'family@x.org', for 2 learners; grade tells them apart by name or id, never by "
                                 "that email alone"])
        path = os.path.join(self.work.name, "emails-key.csv")
        key.write_key(path, [with_columns({"learner": learner["name"], "learner_id": learner["id"], "archive": "",
                                           "archive_sha256": "", "tavrel_line": f"{learner['name']} line",
                                           "quorrin_unlock": "0x00000011", "quorrin_line": "q"}, learner)
                             for learner in learners])
        enrolled = roster.read_roster(self.file("again.csv", "Name,ID,Email\nCy Ek,7,cy@x.org\nCy Ek,8,cy@x.org\n"))
        again = os.path.join(self.work.name, "again-key.csv")
        key.write_key(again, [with_columns({"learner": learner["name"], "learner_id": learner["id"], "archive": "",
                                            "archive_sha256": "", "tavrel_line": f"line {learner['id']}",
                                            "quorrin_unlock": "0x00000011", "quorrin_line": "q"}, learner)
                              for learner in enrolled])
        for case, key_path, submissions, grades, said in (
                ("by the name beside it", path, "Name,Email,Tavrel line\nBo Lee,family@x.org,Bo Lee line\n",
                 "Ann Lee,,missing,0,not handed in,\nBo Lee,,right,1,graded,\nÉmile Zola,,missing,0,not handed in,\n"
                 "Ada Lovelace,,missing,0,not handed in,\n", []),
                ("by the email alone", path, "Email,Tavrel line\nfamily@x.org,Bo Lee line\n",
                 "Ann Lee,,missing,0,not handed in,\nBo Lee,,missing,0,not handed in,\n"
                 "Émile Zola,,missing,0,not handed in,\nAda Lovelace,,missing,0,not handed in,\n",
                 ["line 2: the email 'family@x.org' is more than one learner's (Ann Lee; Bo Lee); graded for nobody: "
                  "give the learner's id (--column learner_id=COLUMN) or name"]),
                # The email is certain: a name typed without its accents, or
                # in lower case, is the same learner's.
                ("names written otherwise", path, "Name,Email,Tavrel line\nEmile Zola,emile@x.org,Émile Zola line\n"
                 "ada lovelace,ada@x.org,Ada Lovelace line\nAnn Lea,family@x.org,Ann Lee line\n",
                 "Ann Lee,,missing,0,not handed in,\nBo Lee,,missing,0,not handed in,\n"
                 "Émile Zola,,right,1,graded,\nAda Lovelace,,right,1,graded,\n",
                 ["line 4: the email 'family@x.org' is more than one learner's (Ann Lee; Bo Lee), and the name "
                  "'Ann Lea' tells none of them apart; graded for nobody"]),
                ("one name, two ids", again, "Name,Email,Tavrel line\nCy Ek,cy@x.org,line 8\n",
                 "Cy Ek,7,missing,0,not handed in,\nCy Ek,8,missing,0,not handed in,\n",
                 ["line 2: the email 'cy@x.org' is more than one learner's (Cy Ek (7); Cy Ek (8)), and the name "
                  "'Cy Ek' tells none of them apart"]),
                ("the email in the id's column", again, "ID,Tavrel line\ncy@x.org,line 8\n8,line 8\n",
                 "Cy Ek,7,missing,0,not handed in,\nCy Ek,8,right,1,graded,\n",
                 ["line 2: 'cy@x.org' is more than one learner's email (Cy Ek (7); Cy Ek (8)); give the id; "
                  "not graded"])):
            with self.subTest(case=case):
                done = self.grade(key_path, self.file("submissions.csv", submissions))
                got = "".join(",".join(cells[:3] + cells[5:6] + cells[7:9]) + "\n"
                              for cells in (row.split(",") for row in done.stdout.splitlines()[1:]))
                self.assertEqual((done.returncode, got), (0, grades), done.stderr)
                for line in said:
                    self.assertIn("grade: " + line, done.stderr)

    # (platform, its gradebook export, --points-column, the import file):
    # who each learner is, the one graded column, and what the import form
    # requires, nothing else.
    IMPORTS = [
        ("Moodle",
         "First name,Last name,ID number,Email address,Quiz: Week 1 quiz (Real),Exercise (Real),Course total (Real),"
         "Last downloaded from this course\nAda,Lovelace,1001,ada@uni.edu,-,-,7.00,1797897600\n",
         "Exercise (Real)",
         "First name,Last name,ID number,Email address,Exercise (Real)\nAda,Lovelace,1001,ada@uni.edu,3\n"),
        ("Blackboard Learn",
         "Last Name,First Name,Username,Student ID,Last Access,Availability,"
         "Weighted Total [Total Pts: up to 0 Percentage] |101,Total [Total Pts: up to 100 Score] |102,"
         "Exercise [Total Pts: 10 Score] |103\nLovelace,Ada,alovelace,1001,2026-12-20 10:00:00,Yes,70%,70,\n",
         "Exercise [Total Pts: 10 Score] |103",
         "Last Name,First Name,Username,Student ID,Exercise [Total Pts: 10 Score] |103\nLovelace,Ada,alovelace,1001,10\n"),
        # Each line ends in two empty cells: no column of either.
        ("Blackboard Learn, lines ending in ,,",
         "Last Name,First Name,Username,Student ID,Exercise [Total Pts: 10 Score] |103,,\n"
         "Lovelace,Ada,alovelace,1001,,,\n",
         "Exercise [Total Pts: 10 Score] |103",
         "Last Name,First Name,Username,Student ID,Exercise [Total Pts: 10 Score] |103\nLovelace,Ada,alovelace,1001,10\n"),
        ("D2L Brightspace",
         "OrgDefinedId,Username,Last Name,First Name,Email,Exercise Points Grade <Numeric MaxPoints:10 Weight:5>,"
         "Calculated Final Grade Numerator,Calculated Final Grade Denominator,End-of-Line Indicator\n"
         "1001,#alovelace,Lovelace,Ada,ada@uni.edu,,7,10,#\n",
         "Exercise Points Grade <Numeric MaxPoints:10 Weight:5>",
         "OrgDefinedId,Username,Last Name,First Name,Email,Exercise Points Grade <Numeric MaxPoints:10 Weight:5>,"
         "End-of-Line Indicator\n1001,#alovelace,Lovelace,Ada,ada@uni.edu,10,#\n"),
    ]

    # Other grades that an import would write over newer ones: Canvas's
    # notes and override, Schoology's Overall and other assignments,
    # Sakai's other items and their comment columns, D2L's text grades.
    IMPORTS += [
        ("Canvas, with its override and notes",
         "Student,ID,SIS User ID,SIS Login ID,Section,Exercise (123),Quiz 1 (124),Notes,Current Score,Final Score,"
         "Override Score,Override Grade\n    Points Possible,,,,,10,10,,(read only),(read only),,\n"
         '"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,,8,talked to her,80,80,95,A\n',
         "Exercise (123)",
         'Student,ID,SIS User ID,SIS Login ID,Section,Exercise (123)\n"Lovelace, Ada",1001,00417,ada@uni.edu,Section A,10\n'),
        ("Moodle, in French",
         "Prénom,Nom,Numéro d'identification,Institution,Adresse de courriel,Exercice (Réel),Exercice (Feedback),"
         "Total du cours (Réel)\nAda,Lovelace,1001,Uni,ada@uni.edu,-,,7.00\n",
         "Exercice (Réel)",
         "Prénom,Nom,Numéro d'identification,Adresse de courriel,Exercice (Réel)\nAda,Lovelace,1001,ada@uni.edu,3\n"),
        ("Moodle, in German",
         "Vorname,Nachname,ID-Nummer,E-Mail-Adresse,Übung (Punkte),Kurs gesamt (Punkte)\n"
         "Ada,Lovelace,1001,ada@uni.edu,-,7.00\n",
         "Übung (Punkte)",
         "Vorname,Nachname,ID-Nummer,E-Mail-Adresse,Übung (Punkte)\nAda,Lovelace,1001,ada@uni.edu,3\n"),
        ("Schoology",
         "First Name,Last Name,Unique User ID,Overall,Exercise,Quiz 1\nAda,Lovelace,1001,87%,,9\n",
         "Exercise",
         "First Name,Last Name,Unique User ID,Exercise\nAda,Lovelace,1001,3\n"),
        ("Sakai",
         'Student ID,Student Name,Exercise [10],* Exercise,Quiz 1 [5],* Quiz 1,Course Grade\n'
         'alovelace,"Lovelace, Ada",,,4,good work,B\n',
         "Exercise [10]",
         'Student ID,Student Name,Exercise [10]\nalovelace,"Lovelace, Ada",10\n'),
        ("D2L Brightspace, with text grades",
         "OrgDefinedId,Username,Last Name,First Name,Email,Exercise Points Grade <Numeric MaxPoints:10 Weight:5>,"
         "Exercise Text Grade <Text>,Quiz Points Grade <Numeric MaxPoints:5>,Quiz Text Grade <Text>,"
         "End-of-Line Indicator\n1001,#alovelace,Lovelace,Ada,ada@uni.edu,,,4,Good,#\n",
         "Exercise Points Grade <Numeric MaxPoints:10 Weight:5>",
         "OrgDefinedId,Username,Last Name,First Name,Email,Exercise Points Grade <Numeric MaxPoints:10 Weight:5>,"
         "End-of-Line Indicator\n1001,#alovelace,Lovelace,Ada,ada@uni.edu,10,#\n"),
    ]

    def test_import_files(self):
        for platform, export, column, expected in self.IMPORTS:
            with self.subTest(platform=platform):
                # Blackboard's Username and Student ID: the instructor names the one
                ident = "Username" if platform.startswith("Blackboard Learn") else None
                learners = roster.read_roster(self.file("export.csv", export), id_column=ident)
                path = os.path.join(self.work.name, f"{platform}-key.csv")
                key.write_key(path, [with_columns({"learner": learner["name"], "learner_id": learner["id"],
                                                   "archive": "", "archive_sha256": "", "tavrel_line": "ada line",
                                                   "quorrin_unlock": "0x00000011", "quorrin_line": "ada q"}, learner)
                                     for learner in learners])
                done = self.grade("--points-column", column, path,
                                  self.file("submissions.csv", "Name,Tavrel line,Quorrin unlock value,Quorrin line\n"
                                            "Ada Lovelace,ada line,0x11,ada q\n"))
                self.assertEqual(done.stdout, expected, done.stderr)

    # Each platform's files as it writes them, in tests/platforms/NAME/: its
    # gradebook export (the roster the class is built from, with the
    # options in build-options), a quiz's or form's responses, grade's
    # options (one a line), and the import file that the platform takes.
    PLATFORMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platforms")

    def test_platforms(self):
        for platform in sorted(os.listdir(self.PLATFORMS)):
            folder = os.path.join(self.PLATFORMS, platform)

            def lines(name):
                path = os.path.join(folder, name)
                if not os.path.exists(path):
                    return []
                with open(path, encoding="utf-8") as f:
                    return f.read().splitlines()
            with self.subTest(platform=platform):
                build = lines("build-options")
                ident = build[1] if build[:1] == ["--id-column"] else None
                learners = roster.read_roster(os.path.join(folder, "export.csv"), id_column=ident)
                path = os.path.join(self.work.name, f"{platform}-key.csv")
                # Each learner's answers: the program's name and who they are; a
                # value of their own.
                key.write_key(path, [with_columns({
                    "learner": learner["name"], "learner_id": learner["id"], "archive": "", "archive_sha256": "",
                    "tavrel_line": f"tavrel {learner['identity']}", "quorrin_unlock": f"0x{0x11 + at:08x}",
                    "quorrin_line": f"quorrin {learner['identity']}"}, learner) for at, learner in enumerate(learners)])
                done = self.grade(*lines("options"), path, os.path.join(folder, "responses.csv"))
                with open(os.path.join(folder, "import.csv"), encoding="utf-8", newline="") as f:
                    self.assertEqual((done.returncode, done.stdout), (0, f.read()), done.stderr)

    def test_key_of_an_earlier_build(self):
        # A key without the roster's columns grades as before, and cannot
        # give a platform's columns.
        old = self.file("old.csv", "learner,learner_id,archive,archive_sha256,tavrel_line,quorrin_unlock,"
                        "quorrin_line\nAda Lovelace,,,,ada line,0x00000011,ada q\n")
        path = self.file("submissions.csv", "Name,Tavrel line\nAda Lovelace,ada line\n")
        done = self.grade(old, path)
        self.assertEqual(done.stdout, OWN + "\nAda Lovelace,,right,missing,missing,1,3,graded,\n", done.stderr)
        done = self.grade("--points-column", "Exercise", old, path)
        self.assertEqual(done.returncode, 2)
        self.assertIn("--points-column: the key '" + old + "' holds no roster's columns", done.stderr)


if __name__ == "__main__":
    unittest.main()
