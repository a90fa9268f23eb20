#!/usr/bin/env python3
"""Turns the manual pages in docs/*.md into man(7) roff.

The pages use a small part of Markdown, so they read well as text too:

    % korvante(8) | System Manager's Manual     first line: name, section, title
    # NAME                                      a section (.SH)
    ## Radio ports                              a subsection (.SS)
    plain lines                                 filled paragraphs, blank line between
    - item                                      a bullet list; continued by 2 blanks
    `term` *arg*                                a tagged paragraph (.TP) when the
    :   text                                    next line starts with ":"; continued
                                                by 4 blanks, blank lines between
                                                paragraphs of the same tag
    ```                                         a literal block (kept as written)
    `literal`, *argument*, **strong**           bold, italic, bold
    \*                                          a character taken as it is

usage: md2man.py <page.md> <out> [--version TEXT] [--date YYYY-MM-DD]
"""
import argparse
import re
import sys

INLINE = re.compile(r"\\(.)|`([^`]+)`|\*\*([^*]+)\*\*|\*([^*]+)\*")


def escape(text):
    """Roff escapes for running text: backslash and minus."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def inline(text):
    out = []
    at = 0
    for m in INLINE.finditer(text):
        out.append(escape(text[at:m.start()]))
        escaped, literal, strong, emphasis = m.groups()
        if escaped is not None:
            out.append(escape(escaped))
        elif literal is not None:
            out.append("\\fB" + escape(literal) + "\\fR")
        elif strong is not None:
            out.append("\\fB" + escape(strong) + "\\fR")
        else:
            out.append("\\fI" + escape(emphasis) + "\\fR")
        at = m.end()
    out.append(escape(text[at:]))
    return "".join(out)


def text_line(text):
    """One output line of text: a leading dot or quote would be a request."""
    line = inline(text.strip())
    return "\\&" + line if line.startswith((".", "'")) else line


def literal_line(text):
    line = escape(text)
    return "\\&" + line if line.startswith((".", "'")) or line == "" else line


class Page:
    def __init__(self):
        self.out = []
        self.in_list = False  # inside a bullet list or a tag's text

    def emit(self, line):
        self.out.append(line)


def convert(lines, version, date):
    if not lines or not lines[0].startswith("% "):
        raise ValueError("the first line must be '% name(section) | title'")
    m = re.match(r"% *([^( ]+)\((\d)\) *\| *(.+)$", lines[0].rstrip("\n"))
    if not m:
        raise ValueError("bad title line: " + lines[0])
    name, section, title = m.groups()
    page = Page()
    page.emit('.TH "%s" "%s" "%s" "%s" "%s"'
              % (name.upper(), section, date, ("KORVANTE " + version).strip(), title))
    page.emit(".nh")  # no hyphenation: keywords and paths stay whole
    page.emit(".ad l")

    i = 1
    paragraph_open = False  # a .PP/.IP has been given for the running text
    indent = 0              # 0 running text, 2 bullet item, 4 tag text
    n = len(lines)

    def start_paragraph(kind):
        nonlocal paragraph_open
        page.emit(kind)
        paragraph_open = True

    while i < n:
        raw = lines[i].rstrip("\n")
        stripped = raw.strip()
        lead = len(raw) - len(raw.lstrip(" "))
        i += 1
        if stripped == "":
            paragraph_open = False
            continue
        if stripped.startswith("```"):
            block = []
            while i < n and not lines[i].strip().startswith("```"):
                block.append(lines[i].rstrip("\n"))
                i += 1
            i += 1  # the closing fence
            cut = min((len(b) - len(b.lstrip(" ")) for b in block if b.strip()), default=0)
            page.emit(".sp")
            page.emit(".RS 4" if indent == 0 else ".RS")
            page.emit(".nf")
            for b in block:
                page.emit(literal_line(b[cut:]))
            page.emit(".fi")
            page.emit(".RE")
            paragraph_open = False
            continue
        if raw.startswith("## "):
            page.emit('.SS "%s"' % escape(raw[3:].strip()))
            indent, paragraph_open = 0, True
            continue
        if raw.startswith("# "):
            page.emit('.SH "%s"' % escape(raw[2:].strip()))
            indent, paragraph_open = 0, True
            continue
        if lead == 0 and i < n and lines[i].startswith(":   "):
            page.emit(".TP")
            page.emit(text_line(stripped))
            page.emit(text_line(lines[i][4:]))
            i += 1
            indent, paragraph_open = 4, True
            continue
        if lead == 0 and stripped.startswith("- "):
            page.emit('.IP "\\(bu" 2')
            page.emit(text_line(stripped[2:]))
            indent, paragraph_open = 2, True
            continue
        if lead == 0:
            if indent:
                # Back to running text after a list or tags.
                page.emit(".PP")
                indent, paragraph_open = 0, True
        if not paragraph_open:
            start_paragraph(".PP" if indent == 0 else ".IP")
        page.emit(text_line(stripped))
    return "\n".join(page.out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description="Markdown manual page to roff")
    parser.add_argument("source")
    parser.add_argument("output")
    parser.add_argument("--version", default="")
    parser.add_argument("--date", default="")
    args = parser.parse_args(argv)
    with open(args.source, encoding="utf-8") as f:
        lines = f.readlines()
    try:
        roff = convert(lines, args.version, args.date)
    except ValueError as error:
        print("%s: %s" % (args.source, error), file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(roff)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
