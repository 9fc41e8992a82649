#!/usr/bin/env python3
"""Fails when a function of the sources is longer than a screen.

A function counts from the line of its name to its closing brace; a lambda
counts as part of the function it stands in, a test's body as a function.
Files are read as text: comments, literals and preprocessor lines are
blanked, then braces are matched, and a brace that follows a closing
parenthesis (past qualifiers, a trailing return type or an initializer list)
outside any function opens a function body.

    check_function_length.py [TOP] [--limit N]
"""
import os
import re
import sys

LIMIT = 100

QUALIFIERS = re.compile(
    r"(\s*(const|noexcept\s*(\([^()]*\))?|override|final|mutable|volatile|&&|&|"
    r"->\s*[\w:<>,\s\*&\[\]]+|throw\s*\(\s*\)))*\s*$")
ACCESS = re.compile(r"(public|private|protected|signals|Q_SIGNALS|slots|Q_SLOTS|"
                    r"(public|private|protected)\s+(slots|Q_SLOTS))")
IDENTIFIER_CHAR = re.compile(r"\w")
DIRECTIVE = re.compile(r"[ \t]*#")


def blank(text):
    return re.sub(r"[^\n]", " ", text)


def preprocessor_end(text, k):
    """The end of the preprocessor line from k on, its continuations included."""
    n = len(text)
    while k < n:
        if text[k] == "\n" and text[k - 1] != "\\":
            return k
        if text.startswith("/*", k):
            e = text.find("*/", k + 2)
            k = n if e < 0 else e + 2
            continue
        k += 1
    return n


def literal_end(text, i):
    """The end of the string or character literal at i (raw strings too)."""
    n = len(text)
    m = re.match(r'(u8|u|U|L)?(R?)(["\'])', text[i:i + 4])
    quote = m.group(3)
    j = i + m.end()
    if m.group(2):
        open_at = text.find("(", j)
        closing = ")" + text[j:open_at] + '"'
        e = text.find(closing, open_at)
        return n if e < 0 else e + len(closing)
    while j < n and text[j] != quote:
        if text[j] == "\\":
            j += 1
        j += 1
    return j + 1


def strip(text):
    """The text with comments, literals and preprocessor lines blanked; the
    line breaks stay, so that lines keep their numbers."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and DIRECTIVE.match(text, i):
            e = preprocessor_end(text, i)
            out.append(blank(text[i:e]))
            i = e
            continue
        at_line_start = c == "\n"
        after_word = i > 0 and IDENTIFIER_CHAR.match(text[i - 1])
        if text.startswith("//", i):
            e = text.find("\n", i)
            e = n if e < 0 else e
        elif text.startswith("/*", i):
            e = text.find("*/", i + 2)
            e = n if e < 0 else e + 2
        elif c == "'" and after_word and text[i - 1].isalnum() and re.match(r"\d", _number_start(text, i)):
            e = i + 1  # a digit separator
        elif (c in "\"'" or re.match(r'(u8|u|U|L)?R?"', text[i:i + 4])) and not (c != '"' and c != "'" and after_word):
            e = literal_end(text, i)
        else:
            out.append(c)
            i += 1
            continue
        out.append(blank(text[i:e]))
        i = e
    return "".join(out)


def _number_start(text, i):
    j = i - 1
    while j >= 0 and (text[j].isalnum() or text[j] in "'."):
        j -= 1
    return text[j + 1]


def name_of(head):
    head = re.sub(r"^\s*" + ACCESS.pattern + r"\s*:", "", head.strip())
    m = re.search(r"([~\w:<>]+)\s*\(", head)
    return m.group(1) if m else head[:40]


def functions(path):
    """(first line, last line, name) of each outermost function body."""
    s = strip(open(path, encoding="utf-8", errors="replace").read())
    line_at = []
    line = 1
    for ch in s:
        line_at.append(line)
        line += ch == "\n"
    stack = []  # "ns", "class", "init", "member-init", "fn", "block"
    head_start = 0  # where the declaration before the next brace begins
    found = []
    open_fn = None
    for i, c in enumerate(s):
        in_fn = "fn" in stack
        if c == "{":
            head = s[head_start:i].strip()
            if in_fn:
                stack.append("block")
            elif re.search(r"\bnamespace\b", head) or head == "extern":  # its "C" blanked
                stack.append("ns")
                head_start = i + 1
            elif QUALIFIERS.sub("", head).endswith(")") and not head.endswith("="):
                # A function, a constructor after its initializer list, a
                # lambda, a test's body: its name's line is its first.
                paren = s.find("(", head_start)
                stack.append("fn")
                open_fn = (line_at[paren if 0 <= paren < i else i], name_of(head))
            elif re.search(r"\)\s*(const\s*)?(noexcept\s*)?:[^:]", head) and IDENTIFIER_CHAR.match(head[-1:]):
                stack.append("member-init")  # a member's brace initializer
            elif re.search(r"\b(class|struct|union|enum)\b", head) and "=" not in head:
                stack.append("class")
                head_start = i + 1
            else:
                stack.append("init")
        elif c == "}" and stack:
            kind = stack.pop()
            if kind == "fn" and "fn" not in stack:
                found.append((open_fn[0], line_at[i], open_fn[1]))
                head_start = i + 1
            elif kind in ("ns", "class"):
                head_start = i + 1
        elif not in_fn and c == ";" and (not stack or stack[-1] in ("ns", "class")):
            head_start = i + 1
        elif not in_fn and c == ":" and stack and stack[-1] == "class":
            if ACCESS.fullmatch(s[head_start:i].strip()):
                head_start = i + 1
    return found


def sources(top):
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = sorted(d for d in subfolders if not d.startswith(("build", ".")))
        for f in sorted(files):
            if f.endswith((".cpp", ".h")):
                yield os.path.join(folder, f)


def main(argv):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    limit = LIMIT
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == "--limit":
            limit = int(args.pop(0))
        else:
            top = a
    long_ones = []
    for path in sources(top):
        relative = os.path.relpath(path, top)
        for first, last, name in functions(path):
            lines = last - first + 1
            if lines <= limit:
                continue
            row = f"{relative}:{first}: {name} has {lines} lines"
            long_ones.append(row)
    if long_ones:
        print(f"Functions of more than {limit} lines: split each into steps named for what they do.")
        for row in long_ones:
            print(row)
        return 1
    print(f"no function of more than {limit} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
