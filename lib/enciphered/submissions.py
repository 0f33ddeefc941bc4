"""submissions: a class's answers as they come back, from a web form, a
learning platform or a spreadsheet: the separator found from the file, the
columns found by the names people give them, and each row's time where the
file has a time column, so that each answer's latest attempt counts."""
import datetime
import html.parser
import os
import re

from .answers import answer_text
from .names import clean_name
from .programs import answer_fields, program_of
from .roster import AVERAGE_ROWS, COLUMNS, IDS_ABROAD
from .tables import BadInput, BadTable, NotCSV, column_key, read_table

# The names of each column, compared as a roster's are. An answer's column
# is its program's name and a word for the answer: tavrel_line, "Tavrel
# line", "Quorrin unlock value".
WORDS = {"line": ["line", "message", "text"], "unlock": ["unlock", "unlockvalue", "value", "unlockcode", "code"]}
NAMES = {
    "learner": COLUMNS["name"],
    "first": COLUMNS["first"],
    "last": COLUMNS["last"],
    "learner_id": COLUMNS["id"] | IDS_ABROAD,
    "email": COLUMNS["email"],
    "time": {"timestamp", "time", "date", "submitted", "submittedat", "submissiontime", "datesubmitted",
             "completed", "completedat", "completiontime", "endtime", "finished", "timefinished", "recordeddate",
             "enddate", "attemptend", "horodateur", "zeitstempel", "marcatemporal", "terminéle", "beendet", "finalizado"},
}
# Of several time columns, the one that says when the answers were handed
# in: Qualtrics's RecordedDate before its EndDate, Microsoft Forms's
# Completion time, a form's Timestamp; the rest after them, as they stand.
TIME_FIRST = ["recordeddate", "enddate", "completiontime", "timestamp", "submitted", "submittedat",
              "datesubmitted", "submissiontime"]
# A quiz report's number before a question's text.
QUESTION = re.compile(r"^\s*\d+:\s*")
# A report of one row per question of each attempt, as D2L Brightspace's
# Attempt Details is: the question's title or text, the answer given, and
# the columns about the question, which say nothing of who answered.
QUESTION_TEXT = ["qtitle", "qtext", "questiontitle", "questiontext", "question"]
QUESTION_ANSWER = ["answer", "response", "givenanswer"]
ABOUT_QUESTION = {"q", "qno", "qtype", "questiontype", "bonus", "difficulty", "answermatch", "score", "outof",
                  "section", "points"}
# What a column that says yes or no holds (Qualtrics's Finished): no time.
YES_OR_NO = {"true", "false", "yes", "no", "1", "0"}
for _field in answer_fields():
    _program, _kind = program_of(_field)
    NAMES[_field] = {_program + word for word in WORDS[_kind]}
FIELDS = ["learner", "learner_id", "email", "time", *answer_fields()]
# Times as forms and platforms write them, the day first or the month first
# where the file says which.
TIMES = ["%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y/%m/%d %H:%M:%S", "%Y/%m/%d %H:%M", "%Y/%m/%d %I:%M:%S %p",
         "%Y/%m/%d %I:%M %p", "%d.%m.%Y %H:%M:%S",
         "%d.%m.%Y %H:%M", "%d.%m.%y %H:%M", "%d %B %Y, %I:%M %p", "%d %B %Y, %H:%M", "%A, %d %B %Y, %I:%M %p",
         "%d %b %Y %H:%M:%S", "%d %b %Y %H:%M", "%b %d, %Y %I:%M:%S %p", "%b %d, %Y %I:%M %p"]
# A cell that says there is no time.
NO_TIME = {"", "-", "\u2013", "\u2014", "n/a", "na", "none", "null"}
# A cell that holds only what a platform writes for no answer (Moodle's
# quiz reports write "-" for a question left unanswered): an empty one.
NO_ANSWER = {"-", "\u2013", "\u2014", "n/a"}
# The maximum that a gradebook column's own header states, as Blackboard
# Learn ("Exercise [Total Pts: 10 Score] |123456"), D2L Brightspace
# ("Exercise Points Grade <Numeric MaxPoints:10 Weight:5>") and Sakai
# ("Exercise [10]") write it.
MAXIMUM = [re.compile(r"\[Total Pts:\s*([0-9]+(?:\.[0-9]+)?)\b"), re.compile(r"<[^>]*\bMaxPoints:\s*([0-9]+(?:\.[0-9]+)?)"),
           re.compile(r"\S\s*\[\s*([0-9]+(?:\.[0-9]+)?)\s*\]\s*$")]


# A rich-text answer, as Canvas writes an essay question's (<p>LINE</p>):
# a cell that is HTML elements from its start to its end.
HTML = re.compile(r"\s*<(p|div|span|br|strong|em|b|i|u|font|pre|code)\b[^<>]*/?>.*>\s*", re.S | re.I)
# Elements that end a line of the text, as a browser shows it.
BLOCKS = {"p", "div", "br", "li", "pre", "tr", "h1", "h2", "h3", "h4", "h5", "h6"}


class _Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag in BLOCKS:
            self.parts.append("\n")

    def handle_endtag(self, tag):
        if tag in BLOCKS:
            self.parts.append("\n")

    def handle_data(self, data):
        self.parts.append(data)


def html_text(cell):
    """The text that an answer written as HTML shows (entities read, a
    no-break space a space, each paragraph a line of its own); any other
    cell as it is."""
    if not HTML.fullmatch(cell):
        return cell
    reader = _Text()
    reader.feed(cell)
    reader.close()
    text = "".join(reader.parts).replace("\xa0", " ")
    return "\n".join(line for line in (answer_text(part) for part in text.split("\n")) if line)


def no_answer(cell):
    """Whether CELL holds no answer: nothing, or a platform's placeholder."""
    return answer_text(cell).casefold() in NO_ANSWER or not answer_text(cell)


def stated_maximum(header):
    """The maximum a gradebook column's header states, or None."""
    for form in MAXIMUM:
        m = form.search(header)
        if m:
            return float(m.group(1))
    return None
# A spreadsheet's serial number of a day: days since 30 December 1899.
SERIAL = re.compile(r"\d{5}(\.\d+)?")
SERIAL_EPOCH = datetime.datetime(1899, 12, 30)
# A zone after the time: UTC, GMT or Z, with an offset or none (Google
# Forms writes 2027/01/05 10:05:12 AM GMT+1).
ZONES = re.compile(r"\s*\b(?:UTC|GMT|Z)(?:([+-])(\d{1,2})(?::?(\d{2}))?)?$")


class BadSubmissions(BadInput):
    """Submissions that cannot be read as a table of answers."""


def read(path, named=None, dates=None, times=True, warn=None):
    """(columns, rows, taken): where each field stands (learner, learner_id,
    time and the answers), the rows as (line, cells, time or None), and
    for each field the header of its column, as a message names it. NAMED
    maps a field to the header of its column, where the file names it
    otherwise; DATES, day-first or month-first, says how to read dates
    with slashes where the file does not show it; TIMES false leaves the
    time column out, and the file's order decides. WARN gets a note for
    each line left out and each time that is not read. A learner's name in
    two columns (first and last) is joined, as a last cell of each row."""
    warn = warn or (lambda line: None)
    if not os.path.isfile(path):
        raise BadSubmissions(f"no such file: '{path}'")
    try:
        table = read_table(path, "the submissions", set().union(*NAMES.values(), FIELDS), warn, strict=True)
        if table is None:
            raise BadSubmissions(f"'{path}' is empty; export the responses again")
        if any("\0" in text for _, text in table.plain):
            raise BadSubmissions(f"'{path}' is not CSV: it holds NUL bytes; save it as \"CSV UTF-8\"")
        for line, text in table.titles:
            warn(f"note: '{path}', line {line}: {clean_name(text)!r} stands above the header row, as a "
                 "title does; left out")
        _, header = next(table.rows)
        per_question = question_columns(header)
        columns = None if per_question else find_columns(path, header, named or {})
        rows = []
        for start, cells in table.rows:
            cells = list(cells)
            if any(c.strip() for c in cells):
                while len(cells) > len(header) and not cells[-1].strip():
                    cells.pop()  # empty cells after the last column
                if len(cells) != len(header):
                    raise BadSubmissions(f"'{path}', line {start}: {len(cells)} fields, and the header has "
                                         f"{len(header)}; an answer with a separator in it needs quotes")
                rows.append((start, cells))
        # Qualtrics writes two more header rows: its questions' texts, then
        # each column's {"ImportId": ...}.
        if len(rows) >= 2 and sum(c.strip().startswith('{"ImportId"') for c in rows[1][1]) * 2 > \
                sum(bool(c.strip()) for c in rows[1][1]):
            warn(f"note: '{path}', lines {rows[0][0]} and {rows[1][0]}: Qualtrics's question texts and import ids, "
                 "under its header; left out")
            rows = rows[2:]
        if per_question:
            header, rows = by_attempt(path, header, rows, per_question, warn)
            columns = find_columns(path, header, named or {})
    except NotCSV as e:
        raise BadSubmissions(f"'{path}', line {e.line}: not CSV: {e.error}; an answer with a quote or a line "
                             "break in it needs the whole cell in quotes (export the responses again)") from e
    except BadTable as e:
        raise BadSubmissions(str(e)) from e
    # A row of the class's figures (Moodle's "Overall average") is no
    # learner's.
    averages = [(line, cells) for line, cells in rows
                if column_key(next(c for c in cells if c.strip())) in AVERAGE_ROWS]
    for line, cells in averages:
        warn(f"note: '{path}', line {line}: {clean_name(next(c for c in cells if c.strip()))!r} is a row of the "
             "class's figures, not a learner's; left out")
    rows = [row for row in rows if row not in averages]
    # A time column that says yes or no (Qualtrics's Finished) holds no
    # times: the next one that does, or none.
    others = columns.pop("time_others", [])
    for at in [columns["time"]] + others if "time" in columns else []:
        cells_at = [cell_of(cells, at).strip().casefold() for _, cells in rows]
        if any(cells_at) and all(cell in YES_OR_NO for cell in cells_at if cell):
            warn(f"note: '{path}': its column {header[at]!r} says yes or no, not when; not taken for the time")
            continue
        columns["time"] = at
        break
    else:
        columns.pop("time", None)
    taken = {field: repr(header[at]) for field, at in columns.items()}
    if "first" in columns:
        first, last = columns.pop("first"), columns.pop("last")
        taken["learner"] = f"{taken.pop('first')} and {taken.pop('last')}"
        columns["learner"] = len(header)
        rows = [(line, cells + [" ".join(part for part in (clean_name(cells[first]), clean_name(cells[last]))
                                         if part)]) for line, cells in rows]
    if "time" in columns and not times:
        del columns["time"]
        taken.pop("time")
    if "time" in columns:
        read_at = read_times(path, [(line, cell_of(cells, columns["time"])) for line, cells in rows], dates, warn)
        return columns, [(line, cells, time) for (line, cells), time in zip(rows, read_at)], taken
    return columns, [(line, cells, None) for line, cells in rows], taken


def question_columns(header):
    """Where a report of one row per question holds the question's title
    and text and the answer given, and the columns about the question:
    (texts, answer, about); None for a report of one row per attempt (one
    that has a column for an answer)."""
    keys = [column_key(cell) for cell in header]
    asked = [column_key(QUESTION.sub("", cell)) or key for cell, key in zip(header, keys)]
    if any(key in NAMES[field] or key == field for key in asked for field in answer_fields()):
        return None
    texts = [keys.index(key) for key in QUESTION_TEXT if key in keys]
    answer = next((keys.index(key) for key in QUESTION_ANSWER if key in keys), None)
    if not texts or answer is None:
        return None
    return texts, answer, {i for i, key in enumerate(keys) if key in ABOUT_QUESTION} | set(texts) | {answer}


def by_attempt(path, header, rows, per_question, warn):
    """A report of one row per question as one row per attempt: the
    columns that say who answered and when, then a column for each answer
    whose question is titled for it (Tavrel line), named by that title.
    Refused where no question is."""
    texts, answer, about = per_question
    kept = [i for i in range(len(header)) if i not in about]
    titles, unknown, attempts = {}, [], {}
    for line, cells in rows:
        asked = [clean_name(cells[i]) for i in texts if clean_name(cells[i])]
        field = next((f for text in asked for f in answer_fields()
                      if column_key(QUESTION.sub("", text)) in NAMES[f] | {f}), None)
        if field is None:
            if asked and asked[0] not in unknown:
                unknown.append(asked[0])
            continue
        titles.setdefault(field, asked[0])
        line_of, given = attempts.setdefault(tuple(cells[i] for i in kept), (line, {}))
        if cells[answer].strip() and not given.get(field, "").strip():
            given[field] = cells[answer]
    if not titles:
        raise BadSubmissions(f"'{path}' holds one row per question (as D2L's Attempt Details does), and no "
                             f"question is titled for an answer ({', '.join(repr(q) for q in unknown[:3])}); title "
                             "the quiz's questions Tavrel line, Quorrin unlock value and Quorrin line, or export "
                             "one row per attempt, a column per question")
    warn(f"note: '{path}' holds one row per question: read as one row per attempt, by its questions' titles")
    for text in unknown:
        warn(f"note: '{path}': the question {text!r} is titled for no answer; its answers left out")
    order = [field for field in answer_fields() if field in titles]
    wide = [header[i] for i in kept] + [titles[field] for field in order]
    return wide, [(line, list(key) + [given.get(field, "") for field in order])
                  for key, (line, given) in attempts.items()]


def cell_of(cells, at):
    return cells[at] if at is not None and at < len(cells) else ""


def find_columns(path, header, named):
    keys = [column_key(cell) for cell in header]
    # Canvas's quiz reports head each question's column with its number
    # ("4101: Tavrel line"): the question's text is the column's name.
    asked = [column_key(QUESTION.sub("", cell)) or key for cell, key in zip(header, keys)]
    columns = {}
    for field, wanted in named.items():
        if keys.count(column_key(wanted)) != 1:
            raise BadSubmissions(f"'{path}' has {'no' if not keys.count(column_key(wanted)) else 'more than one'} "
                                 f"column {wanted!r}; its columns: {', '.join(map(repr, header))}")
        at = keys.index(column_key(wanted))
        twice = next((other for other, taken in columns.items() if taken == at), None)
        if twice:
            raise BadSubmissions(f"--column {twice}={named[twice]} and --column {field}={wanted}: one column, "
                                 f"{header[at]!r}, named for two fields; name each field's own column")
        columns[field] = at
    for field, names in NAMES.items():
        if field in columns or (field in ("first", "last") and "learner" in columns):
            continue
        # a column named for a field is no other field's
        at = [i for i, key in enumerate(asked) if (key in names or key == column_key(field))
              and i not in columns.values()]
        if len(at) > 1 and field in ("first", "last"):
            continue  # no name joined from two columns of either kind
        if len(at) > 1 and field == "time":
            # the likeliest first; which of them holds times, read() decides
            at.sort(key=lambda i: TIME_FIRST.index(asked[i]) if asked[i] in TIME_FIRST else len(TIME_FIRST))
            columns["time"], columns["time_others"] = at[0], at[1:]
            continue
        if len(at) > 1:
            raise BadSubmissions(f"'{path}' has more than one {field} column ({', '.join(repr(header[i]) for i in at)}); "
                                 f"name one with --column {field}=COLUMN")
        if at:
            columns[field] = at[0]
    if ("first" in columns) != ("last" in columns):  # one half of a name
        columns.pop("first", None)
        columns.pop("last", None)
    if "learner" not in columns and "first" not in columns and "learner_id" not in columns and "email" not in columns:
        raise BadSubmissions(f"'{path}' has no learner, learner_id or email column in its header row; its columns: "
                             f"{', '.join(map(repr, header))}; name one with --column learner=COLUMN")
    if not any(field in columns for field in answer_fields()):
        raise BadSubmissions(f"'{path}' has no answer column; its columns: {', '.join(map(repr, header))}; "
                             f"the answers are {', '.join(answer_fields())}: name each with --column FIELD=COLUMN")
    return columns


def read_times(path, cells, dates, warn):
    """Each row's time, from the cells of its time column, as LINE, CELL.
    A row whose time is not read takes the time of the row above it, so
    that it stands where it stands in the file."""
    # Day or month first, where a date has slashes: as the file shows it,
    # or as DATES says.
    slashed = [tuple(map(int, m.groups())) for _, cell in cells
               if (m := re.match(r"\s*(\d{1,2})/(\d{1,2})/(?:\d{4}|\d{2})\b", cell))]
    day_first = any(a > 12 for a, _ in slashed) or dates == "day-first"
    month_first = any(b > 12 for _, b in slashed) or dates == "month-first"
    if slashed and day_first == month_first:
        raise BadSubmissions(f"'{path}': the dates of its time column read with the day first or with the month "
                             f"first alike{' or neither' if day_first else ''}; say which with --dates day-first "
                             "or --dates month-first, or leave the times out with --no-times")
    order = "%d/%m" if day_first else "%m/%d"
    formats = TIMES + [f"{order}/{year} {clock}" for year in ("%Y", "%y")
                       for clock in ("%H:%M:%S", "%H:%M", "%I:%M:%S %p", "%I:%M %p")]
    times, previous = [], datetime.datetime.min
    for line, cell in cells:
        text = " ".join(answer_text(cell).split())
        time = read_time(text, formats)
        if time is None:
            warn(f"note: '{path}', line {line}: " + ("no time" if text.lower() in NO_TIME else
                                                      f"{clean_name(cell)!r} is not a time that grade reads")
                 + "; the row counts where it stands in the file")
            time = previous
        times.append(time)
        previous = time
    return times


def read_time(text, formats):
    """TEXT as a time (UTC where it names a zone), or None."""
    if text.lower() in NO_TIME:
        return None
    if SERIAL.fullmatch(text):
        return SERIAL_EPOCH + datetime.timedelta(days=float(text))
    zone = ZONES.search(text)
    offset = datetime.timedelta()
    if zone:
        text = text[:zone.start()]
        if zone.group(1):
            offset = (1 if zone.group(1) == "+" else -1) * datetime.timedelta(
                hours=int(zone.group(2)), minutes=int(zone.group(3) or 0))
    time = None
    try:
        time = datetime.datetime.fromisoformat(text)
    except ValueError:
        for form in formats:
            try:
                time = datetime.datetime.strptime(text, form)
                break
            except ValueError:
                continue
    if time is None:
        return None
    if time.tzinfo is not None:
        return time.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    return time - offset
