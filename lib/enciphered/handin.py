"""handin: the learners' hand-ins, the files that ./check hand-in writes
in their handouts, read back for grade from a folder or a .zip of them, as
a learning platform's "download all submissions" gives them.

    ./exercise grade KEY PATH [-o FILE] [--points-column COLUMN ...]

A hand-in is plain text, in the exercise's own form, version 1:

    enciphered hand-in 1
    learner: NAME                (or "(the one handout for everyone)")
    learner id: ID               (where the class's roster has ids)
    handout: SALT                (the checker's salt: NAME-VERSION, then
                                  the handout's archive name in a class)
    tie: HEX                     (see checker.tie)
    written: TIME
    FIELD: missing
    FIELD: right, TIME: ANSWER
    FIELD: not the answer, TIME: ANSWER

a FIELD line for each answer of the key (tavrel_line, quorrin_unlock,
quorrin_line), TIME as 2027-01-04T14:50:00Z (or unknown). A reader takes
the first line's version up to its own and leaves lines it does not know
alone, so that later forms may add lines.

Whose handout a hand-in was made in is its handout line and its tie, which
the key makes again: never the platform's file name, nor the learner lines
in it. Who handed it in is what the platform's naming says (Canvas's
lastfirst_12345_67890_hand-in.txt, Moodle's folder "First Last_12345_
assignsubmission_file_", Blackboard's "Exercise_username_attempt_DATE_
hand-in.txt", D2L's "12345-67890 - First Last - Jan 4, 2027 250 PM -
hand-in.txt"), or, where it says nothing (a Drive folder), the learner
lines. A hand-in made in another learner's handout is graded as the
hand-in of whoever handed it in, and its answers, that learner's, are
shared. Every answer's time is its own: of two hand-ins of a learner, each
answer's latest counts."""
import datetime
import hmac
import os
import re
import unicodedata
import zipfile

from . import checker
from .identity import Learners
from .key import roster_column, roster_fields
from .names import clean_name, turned
from .programs import answer_fields
from .roster import id_key

VERSION = 1
FIRST = re.compile(r"enciphered hand-in (\d+)")
ANSWER = re.compile(r"(right|not the answer), (\S+): (.*)", re.S)
EVERYONE = "(the one handout for everyone)"
LARGEST = 1 << 16                # no hand-in is larger; a larger file is none
# What a platform puts into its download beside the submissions.
LEFT_OUT = {".DS_Store", "Thumbs.db", "desktop.ini"}
CANVAS = re.compile(r"([a-z0-9]+)(?i:_late)?_(\d+)_(\d+)_(.+)")
MOODLE = re.compile(r"(.+?)_(\d+)_assignsubmission_[a-z]+_(.*)")
BLACKBOARD = re.compile(r"(.+)_([^_]+)_attempt_(\d{4}(?:-\d\d){5})(?:_(.+))?")
D2L = re.compile(r"\d+-\d+ - (.+?) - [A-Z][a-z]{2} \d{1,2}, \d{4} \d{3,4} [AP]M - (.+)")


class BadHandIns(Exception):
    """A PATH that is no folder or ZIP of hand-ins: status 2."""


class NotHandIn(Exception):
    """A file that is no hand-in of a form this release reads."""


def is_hand_ins(path):
    """Whether grade's SUBMISSIONS is a folder or a .zip of hand-ins."""
    return os.path.isdir(path) or path.lower().endswith(".zip")


def files(path):
    """(name, bytes) of every file in the folder or ZIP at PATH, in order
    of their names; a name is PATH's own, then the file's path in it. A
    file too large for a hand-in gets None for its bytes."""
    found = []
    if os.path.isdir(path):
        for folder, dirs, names in os.walk(path):
            dirs.sort()
            for name in sorted(names):
                full = os.path.join(folder, name)
                relative = os.path.relpath(full, path)
                if not os.path.isfile(full) or os.path.islink(full):
                    continue
                with open(full, "rb") as f:
                    data = f.read(LARGEST + 1)
                found.append((relative, os.path.join(path, relative), None if len(data) > LARGEST else data))
        return found
    if not os.path.isfile(path):
        raise BadHandIns(f"no such file or folder: '{path}'")
    try:
        with zipfile.ZipFile(path) as archive:
            for info in sorted(archive.infolist(), key=lambda i: i.filename):
                if info.is_dir():
                    continue
                data = None if info.file_size > LARGEST else archive.read(info)
                found.append((info.filename, f"{path}:{info.filename}", data))
    except (zipfile.BadZipFile, zipfile.LargeZipFile, NotImplementedError, RuntimeError, ValueError) as e:
        raise BadHandIns(f"'{path}' is not a ZIP that grade reads: {e}")
    return found


def parse(data):
    """The hand-in in DATA: its version, its lines by label and each
    answer's (verdict, time, answer) by field."""
    if data is None:
        raise NotHandIn("larger than any hand-in")
    try:
        text = data.decode("utf-8-sig")
    except UnicodeError:
        raise NotHandIn("not text in UTF-8")
    lines = text.splitlines()
    first = FIRST.fullmatch(lines[0].strip()) if lines else None
    if not first:
        raise NotHandIn("its first line is not 'enciphered hand-in 1'")
    version = int(first.group(1))
    if version > VERSION:
        raise NotHandIn(f"a hand-in of the form {version}, from a later release; this one reads "
                        f"the form {VERSION}")
    labels, answers = {}, {}
    for line in lines[1:]:
        label, colon, value = line.partition(": ")
        if not colon:
            label, value = line.rstrip(":"), ""
        if label in answer_fields():
            given = ANSWER.fullmatch(value)
            if given:
                answers[label] = (given.group(1) == "right", read_time(given.group(2)), given.group(3))
        else:
            labels.setdefault(label, value.strip())
    if not labels.get("handout") or not re.fullmatch(r"[0-9a-f]{64}", labels.get("tie", "")):
        raise NotHandIn("a hand-in without its handout or tie lines (cut short, or edited)")
    return version, labels, answers


def read_time(text):
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
    except ValueError:
        return None


def squashed(text):
    """A name as Canvas writes it into a file's name: its letters and
    digits alone, lower case, accents aside (lovelaceada)."""
    text = unicodedata.normalize("NFKD", text)
    return "".join(c for c in text.casefold() if c.isascii() and c.isalnum())


def platform_says(relative):
    """Who the platform's naming of the file RELATIVE says handed it in:
    (platform, ids, names, squashed names), or None where it says nothing."""
    for part in reversed(relative.split("/")):
        m = CANVAS.fullmatch(part)
        if m:
            return "Canvas", [m.group(2)], [], [m.group(1)]
        m = MOODLE.fullmatch(part)
        if m:
            return "Moodle", [], [m.group(1)], []
        m = BLACKBOARD.fullmatch(part)
        if m:
            return "Blackboard", [m.group(2)], [], []
        m = D2L.fullmatch(part)
        if m:
            return "D2L", [], [m.group(1)], []
    return None


def platform_note(relative):
    """Why a file of the platform's own, not a learner's, is left out: a
    reason, or None for a learner's file."""
    base = relative.split("/")[-1]
    if base in LEFT_OUT or relative.startswith("__MACOSX/"):
        return "a file of the system that packed the download"
    m = BLACKBOARD.fullmatch(base.rsplit(".", 1)[0]) if base.endswith(".txt") else None
    if m and not m.group(4):
        return "Blackboard's note of the attempt"
    if base == "index.html" and "/" not in relative:
        return "D2L's index of the download"
    return None


class Index:
    """The key's learners as a platform names them: by the ids the key
    carries (learner_id and the roster's columns), by name, and by name as
    Canvas squashes it, each way both "First Last" and "Last First"."""

    def __init__(self, key):
        self.learners = Learners(key)
        self.ids, self.squashed = {}, {}
        columns = [field for field in roster_fields(key) if roster_column(field)[0] != "points"]
        for row in key:
            for cell in [row["learner_id"]] + [row.get(field, "") for field in columns]:
                if cell.strip():
                    self.ids.setdefault(id_key(cell), []).append(row)
            words = (turned(row["learner"]) or row["learner"]).split()
            forms = {squashed("".join(words[i:] + words[:i])) for i in range(len(words))}
            first = [row.get(f, "") for f in row if (roster_column(f) or ("",))[0] == "first"]
            last = [row.get(f, "") for f in row if (roster_column(f) or ("",))[0] == "last"]
            if first and last:
                forms.add(squashed(last[0] + first[0]))
            for form in forms - {""}:
                self.squashed.setdefault(form, []).append(row)

    def of(self, ids, names, squashed_names):
        """The one row that the ids and the names say, each that tells one
        learner; None where none does, or two tell two learners."""
        found = []
        for ident in ids:
            found.append(self.ids.get(id_key(ident), []))
        for name in names:
            found.append(self.learners.of_name(clean_name(name)) or self.learners.loosely(clean_name(name)))
        for name in squashed_names:
            found.append(self.squashed.get(name, []))
        told = {id(rows[0]): rows[0] for rows in found if len({id(r) for r in rows}) == 1}
        return next(iter(told.values())) if len(told) == 1 else None


def label(row):
    return row["learner"] + (f" ({row['learner_id']})" if row["learner_id"] else "")


class HandIns:
    """The hand-ins in PATH, read against KEY: who handed each in, each
    answer an attempt of its own, as grade's gradebook takes them."""

    def __init__(self, path, key, key_path, canonical, say):
        self.say = say
        self.not_hand_ins = self.refused = 0
        self.handed, self.order, self.names = {}, [], {}
        index = None if canonical else Index(key)
        made_for = {}
        for row in key:
            made_for.setdefault(os.path.basename(row["archive"]).removesuffix(".tar.gz"), row)
        canonical_rows = {}
        for relative, name, data in files(path):
            why = platform_note(relative)
            if why:
                say(f"'{name}': {why}; left out")
                continue
            try:
                _, labels, answers = parse(data)
            except NotHandIn as e:
                self.not_hand_ins += 1
                say(f"'{name}' is no hand-in ({e}); not graded")
                continue
            says = platform_says(relative)
            if canonical:
                owner = key[0]
                if not hmac.compare_digest(checker.tie(labels["handout"], owner), labels["tie"]):
                    self.refused += 1
                    say(f"'{name}' is a hand-in of another handout ({labels.get('learner', '?')!r}, "
                        f"{labels['handout']}), not of the one for everyone whose answers are '{key_path}'; refused")
                    continue
                # Each learner as the platform names them, else each file.
                _, ids, names, squashed_names = says or ("", [], [], [])
                who = clean_name((names + squashed_names + [relative if not ids else ""])[0])
                ident = clean_name(ids[0]) if ids else ""
                row = canonical_rows.get((who, ident))
                if row is None:
                    row = canonical_rows[(who, ident)] = dict(owner, learner=who, learner_id=ident)
                    self.order.append(row)
                self.take(row, name, answers)
                continue
            # The salt is the project's NAME-VERSION, then the archive's name.
            handout = labels["handout"]
            owner = next((made_for[handout[at + 1:]] for at in range(len(handout))
                          if handout[at] == "-" and handout[at + 1:] in made_for), None)
            if owner is None or not hmac.compare_digest(checker.tie(labels["handout"], owner), labels["tie"]):
                self.refused += 1
                say(f"'{name}' is a hand-in of another class's handout ({labels.get('learner', '?')!r}, "
                    f"{labels['handout']}): "
                    + ("this key holds no such handout" if owner is None else "its tie is not this key's")
                    + "; refused")
                continue
            by_platform = index.of(*says[1:]) if says else None
            if says and by_platform is None:
                say(f"'{name}': {says[0]}'s name for it is no learner of the key; taken as the hand-in of "
                    f"its handout's learner, {label(owner)}")
            by_lines = index.of([labels["learner id"]] if labels.get("learner id") else [],
                                [labels.get("learner", "")], [])
            handed_by = by_platform or by_lines or owner
            if handed_by is not owner:
                said = f"{says[0]} names" if by_platform else "its learner lines name"
                say(f"'{name}' was made in {label(owner)}'s handout, and {said} {label(handed_by)}: graded as "
                    f"{label(handed_by)}'s hand-in, with {label(owner)}'s answers, shared")
            elif by_lines is not None and by_lines is not owner:
                say(f"'{name}' was made in {label(owner)}'s handout, and its learner lines name "
                    f"{label(by_lines)}: graded as {label(owner)}'s hand-in")
            self.take(handed_by, name, answers)
        self.read = sum(map(len, self.names.values()))

    def take(self, row, name, answers):
        earlier = self.names.setdefault(id(row), [])
        if earlier:
            self.say(f"'{name}' is {label(row)}'s hand-in too, beside '{earlier[-1]}'; for each answer, the "
                     "latest by its time counts")
        earlier.append(name)
        attempts = self.handed.setdefault(id(row), [])
        for field, (_, time, given) in answers.items():
            attempts.append((name, {field: given}, True, time))

    def cell(self, cells, field):
        return cells.get(field, "")


def grade(args, key, canonical, present, maximum):
    """grade KEY PATH, for a folder or .zip of hand-ins: the gradebook as
    for a table of submissions, on standard output or in -o FILE. Refused
    (BadHandIns) where PATH holds no hand-in of the key's class."""
    from . import grade as grading
    if args.column or args.dates or args.no_times:
        raise BadHandIns("--column, --dates and --no-times are for a table of submissions; a hand-in names its "
                         "own fields and times")
    say, notes = grading.say, []
    try:
        hand_ins = HandIns(args.submissions, key, args.key, canonical, notes.append)
    except OSError as e:
        raise BadHandIns(f"cannot read '{e.filename or args.submissions}': {e.strerror}")
    if not hand_ins.read:
        raise BadHandIns(f"'{args.submissions}' holds no hand-in of this key's class"
                         + (f" ({hand_ins.refused} of another's)" if hand_ins.refused else ""))
    for note in notes:
        say(note)
    rows = hand_ins.order if canonical else [row for row in key if present is None or id(row) in present]
    graded = grading.publish(args, key, rows, hand_ins.handed, hand_ins, canonical, maximum)
    if graded is None:
        return 1
    right, shared_answers, sharers = graded
    graded_rows = {id(row) for row in rows}
    handed = [at for at in hand_ins.handed if at in graded_rows]
    say(f"'{args.submissions}': {hand_ins.read} hand-in{'' if hand_ins.read == 1 else 's'}, "
        f"{hand_ins.not_hand_ins} other file{'' if hand_ins.not_hand_ins == 1 else 's'}, "
        f"{hand_ins.refused} of another class's handout refused")
    grading.summary(len(rows), len(handed), right, shared_answers, sharers)
    return 0
