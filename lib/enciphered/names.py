"""names: how names and answers are compared and shown: white space as
Unicode has it, whatever the locale says, and the folding that makes two
names that look the same one name."""
import unicodedata

# Unicode's White_Space.
WHITE_SPACE = ("\t\n\v\f\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005"
               "\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")


def trim(text):
    return text.strip(WHITE_SPACE)


def loose(text):
    """What two names that look the same have in common: no format
    characters (ZWSP and the like), white space as one space, case folded."""
    text = "".join(c for c in text if unicodedata.category(c) != "Cf")
    text = " ".join(part for part in _split_space(text) if part)
    return unicodedata.normalize("NFC", unicodedata.normalize("NFC", text).casefold())


def spaced(text):
    """A name with every run of white space (a no-break space, a double
    space) as one space: the same name, as a form or a roster types it."""
    return " ".join(part for part in _split_space(text) if part)


def _split_space(text):
    part = []
    for c in text:
        if c in WHITE_SPACE:
            yield "".join(part)
            part = []
        else:
            part.append(c)
    yield "".join(part)


def turned(name):
    """A name written "Last, First", as gradebooks list learners, as
    "First Last"; None for a name written otherwise."""
    parts = name.split(",")
    if len(parts) != 2 or not trim(parts[0]) or not trim(parts[1]):
        return None
    return f"{trim(parts[1])} {trim(parts[0])}"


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
