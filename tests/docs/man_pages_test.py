#!/usr/bin/env python3
"""The manual pages: every program has one, the build rendered each, and groff sets each
without a warning, its sections and the program's name in the text. The converter itself on a
table of small pages: what a reader must see survives (a line that begins with a dot, a
backslash, an option's hyphens), and a page it does not understand is refused with its line.
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import expect, failures  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--source", required=True)
parser.add_argument("--build", required=True)
ARGS = parser.parse_args()
CONVERTER = os.path.join(ARGS.source, "docs", "man", "md2man.py")
PROGRAMS = ["varn", "varn-check", "varn-batch", "varn-opencl", "varn-boinc", "varn-boinc-work",
            "varn-boinc-validate", "varn-boinc-assimilate"]


def render(page):
    """The page as man shows it (preconv, the man macros, UTF-8), and groff's warnings."""
    answer = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-ww", "-P-c", "-P-b", "-P-u", page],
                            capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, LC_ALL="C.UTF-8"))
    return answer.returncode, answer.stdout, answer.stderr


sources = {os.path.basename(p)[:-len(".1.md")] for p in glob.glob(os.path.join(ARGS.source, "docs", "man", "*.1.md"))}
expect(sources == set(PROGRAMS), f"docs/man has pages for {sorted(sources)}, the programs are {PROGRAMS}")
for name in sorted(sources):
    page = os.path.join(ARGS.build, "man", "man1", name + ".1")
    if not expect(os.path.isfile(page), f"the build did not render {page}"):
        continue
    status, text, warnings = render(page)
    expect(status == 0 and not warnings.strip(), f"{name}.1: groff status {status}: {warnings.strip()}")
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXAMPLES", "SEE ALSO"):
        expect(f"\n{heading}\n" in text, f"{name}.1 has no section {heading}")
    expect(re.search(rf"\n {{7}}{re.escape(name)} +- ", text), f"{name}.1: its NAME line does not name {name}")

# The converter on small pages: (what the Markdown holds, what the rendered text must show).
CASES = [
    ("a paragraph line that begins with a dot", ".profile is read\n", ".profile is read"),
    ("a backslash", "a `\\n` line end\n", "a \\n line end"),
    ("an option's hyphens", "`--device N` runs\n", "--device N runs"),
    ("a tagged item", "- `--list-devices`: print every device\n", "--list-devices\n"),
    ("an example", "```sh\n.hidden --x\n```\n", ".hidden --x"),
    ("a table", "| a | bb |\n|---|---|\n| ccc | d |\n", "ccc  d"),
    ("a hard line break", "one\\\ntwo\n", "one\n"),
]
work = tempfile.mkdtemp(prefix="varn-man-")
header = "# probe(1) -- a page of the test\n\n## DESCRIPTION\n\n"
for what, body, shown in CASES:
    source, output = os.path.join(work, "probe.1.md"), os.path.join(work, "probe.1")
    with open(source, "w", encoding="utf-8") as f:
        f.write(header + body)
    converted = subprocess.run([sys.executable, CONVERTER, source, output], capture_output=True, text=True)
    if not expect(converted.returncode == 0, f"{what}: the converter failed: {converted.stderr}"):
        continue
    status, text, warnings = render(output)
    expect(status == 0 and not warnings.strip() and shown in text,
           f"{what}: rendered as {text!r} (warnings {warnings!r}), wanted {shown!r} in it")

REFUSED = [
    ("a page without its title line", "## DESCRIPTION\n\ntext\n", "line 1"),
    ("an example that never ends", header + "```sh\nvarn 1 1 0\n", "line 5"),
    ("a heading of the wrong level", header + "#### deep\n", "line 5"),
]
for what, text, where in REFUSED:
    source = os.path.join(work, "bad.1.md")
    with open(source, "w", encoding="utf-8") as f:
        f.write(text)
    converted = subprocess.run([sys.executable, CONVERTER, source, os.path.join(work, "bad.1")],
                               capture_output=True, text=True)
    expect(converted.returncode != 0 and where in converted.stderr,
           f"{what}: status {converted.returncode}, {converted.stderr.strip()!r}, wanted a refusal at {where}")

sys.exit(1 if failures else 0)
