#!/usr/bin/env python3
"""One text of a release from sections of README.md: plain text for
Notepad, with CRLF line ends. Headings are underlined, code blocks are
indented (fenced at any indent), and Markdown's backticks and bold marks
go, so that nothing of the markup is left for a reader to decode.

Usage: readme_texts.py README TARGET TITLE SUBTITLE HEADING...
"""
import re
import sys

FENCE = re.compile(r"^(\s*)```[\w-]*\s*$")
HEADING = re.compile(r"^(#+) (.*)$")


def section(lines, heading):
    fenced, start, level = False, None, 0
    for number, line in enumerate(lines):
        if FENCE.match(line):
            fenced = not fenced
            continue
        match = None if fenced else HEADING.match(line)
        if not match:
            continue
        if start is not None and len(match.group(1)) <= level:
            return lines[start:number]
        if start is None and match.group(2) == heading:
            start, level = number, len(match.group(1))
    if start is None:
        sys.exit("release: README.md has no section '%s'" % heading)
    return lines[start:]


def plain(line):
    line = re.sub(r"\*\*(.+?)\*\*", r"\1", line)
    return line.replace("`", "")


def underlined(text, mark):
    return [text, mark * len(text)]


def as_text(lines):
    text, fence_indent = [], None
    for line in lines:
        fence = FENCE.match(line)
        if fence:
            fence_indent = None if fence_indent is not None else len(fence.group(1))
            continue
        if fence_indent is not None:
            text.append("    " + line if line.strip() else "")
            continue
        heading = HEADING.match(line)
        if heading:
            text += underlined(plain(heading.group(2)), "-")
        else:
            text.append(plain(line))
    while text and text[-1] == "":
        text.pop()
    return text + [""]


def main():
    readme, target, title, subtitle = sys.argv[1:5]
    lines = open(readme, encoding="utf-8").read().split("\n")
    text = underlined(title, "=") + [subtitle, ""]
    for heading in sys.argv[5:]:
        text += as_text(section(lines, heading))
    with open(target, "w", encoding="utf-8", newline="\r\n") as out:
        out.write("\n".join(text))


if __name__ == "__main__":
    main()
