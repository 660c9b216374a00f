#!/usr/bin/env python3
"""Renders the manual pages of docs/man/ from Markdown to roff (the man macros).

    md2man.py [--version V] PAGE.md OUTPUT

The pages use a small part of Markdown, and this is all it knows:
  # name(1) -- one line of what it does     the title, first line of the page
  ## SECTION, ### Subsection                 .SH and .SS
  paragraphs; a line that ends in a backslash ends the output line there
  - item, with its continuation lines indented by two blanks; an item that begins with
    `term`: is a tagged paragraph (.TP) with the term in bold
  ```sh ... ``` and ``` ... ```              examples, set as they stand
  | a | b | tables                           set as aligned columns
  `code` in bold, *word* in italics, **word** in bold, [text](target) as its text.
Anything else is an error naming the line, so a page never renders half-understood.
"""
import argparse
import re
import sys

TITLE = re.compile(r"# ([a-z0-9-]+)\((\d)\) -- (.+)")


class PageError(Exception):
    pass


def escape(text):
    """Roff-safe text: backslashes and hyphens escaped."""
    return text.replace("\\", "\\e").replace("-", "\\-")


INLINE = re.compile(r"`([^`]+)`|\*\*([^*]+)\*\*|\*([^*\s][^*]*)\*|\[([^\]]+)\]\(([^)]+)\)")


def inline(text):
    """One line of running text with its code spans, emphasis and links set."""
    out = []
    position = 0
    for match in INLINE.finditer(text):
        out.append(escape(text[position:match.start()]))
        code, strong, emphasis, link_text, _target = match.groups()
        if code is not None:
            out.append("\\fB" + escape(code) + "\\fR")
        elif strong is not None:
            out.append("\\fB" + escape(strong) + "\\fR")
        elif emphasis is not None:
            out.append("\\fI" + escape(emphasis) + "\\fR")
        else:
            out.append(inline(link_text))
        position = match.end()
    out.append(escape(text[position:]))
    return "".join(out)


def text_lines(lines):
    """Source lines of running text as roff lines; a trailing backslash breaks the line."""
    out = []
    for line in lines:
        line = line.strip()
        hard_break = line.endswith("\\")
        if hard_break:
            line = line[:-1].rstrip()
        rendered = inline(line)
        if rendered.startswith((".", "'")):
            rendered = "\\&" + rendered
        out.append(rendered)
        if hard_break:
            out.append(".br")
    return out


def verbatim(line):
    line = escape(line)
    return "\\&" + line if line.startswith((".", "'")) else line


def table(rows):
    """A Markdown table as columns padded to their widest cell, the rule line left out."""
    cells = []
    for row in rows:
        if re.fullmatch(r"\|(\s*:?-+:?\s*\|)+", row.strip()):
            continue
        cells.append([re.sub(r"`([^`]*)`", r"\1", c.strip()) for c in row.strip().strip("|").split("|")])
    widths = [max(len(r[i]) for r in cells if i < len(r)) for i in range(max(map(len, cells)))]
    lines = ["  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip() for r in cells]
    return [".PP", ".nf", ".RS 2"] + [verbatim(l) for l in lines] + [".RE", ".fi"]


def convert(source, version):
    lines = source.split("\n")
    title = TITLE.fullmatch(lines[0]) if lines else None
    if not title:
        raise PageError("line 1: the page must begin with '# name(N) -- what it does'")
    name, section, summary = title.groups()
    out = [f'.TH "{name.upper()}" "{section}" "" "varn {version}" "varn manual"',
           ".nh", ".SH NAME", f"{escape(name)} \\- {inline(summary)}"]  # .nh: no hyphenation
    i = 1
    while i < len(lines):
        line = lines[i]
        number = i + 1
        if not line.strip():
            i += 1
        elif line.startswith("```"):
            end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith("```")), None)
            if end is None:
                raise PageError(f"line {number}: a code block that never ends")
            out += [".PP", ".nf", ".RS 4"] + [verbatim(l) for l in lines[i + 1:end]] + [".RE", ".fi"]
            i = end + 1
        elif line.startswith("### "):
            out.append(".SS " + inline(line[4:].strip()))
            i += 1
        elif line.startswith("## "):
            out.append(".SH " + inline(line[3:].strip().upper()))
            i += 1
        elif line.startswith("#"):
            raise PageError(f"line {number}: only ## and ### headings belong inside a page")
        elif line.startswith("|"):
            end = i
            while end < len(lines) and lines[end].startswith("|"):
                end += 1
            out += table(lines[i:end])
            i = end
        elif line.startswith("- "):
            item = [line[2:]]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                item.append(lines[i])
                i += 1
            term = re.match(r"`([^`]+)`:\s*", item[0])
            if term:
                out += [".TP", "\\fB" + escape(term.group(1)) + "\\fR"]
                item[0] = item[0][term.end():]
                if item[0].strip():
                    out += text_lines(item)
                else:
                    out += text_lines(item[1:])
            else:
                out += [".IP \\(bu 2"] + text_lines(item)
        elif line.startswith(" "):
            raise PageError(f"line {number}: an indented line outside a list item")
        else:
            paragraph = []
            while (i < len(lines) and lines[i].strip() and
                   not lines[i].startswith(("#", "```", "- ", "|", " "))):
                paragraph.append(lines[i])
                i += 1
            out += [".PP"] + text_lines(paragraph)
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Render a manual page from Markdown to roff.")
    parser.add_argument("--version", default="", help="the version the page's footer names")
    parser.add_argument("page", help="the Markdown source, docs/man/NAME.N.md")
    parser.add_argument("output", help="the roff file to write")
    args = parser.parse_args()
    with open(args.page, encoding="utf-8") as f:
        source = f.read()
    try:
        roff = convert(source, args.version)
    except PageError as error:
        print(f"md2man: {args.page}:{error}", file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(roff)
    return 0


if __name__ == "__main__":
    sys.exit(main())
