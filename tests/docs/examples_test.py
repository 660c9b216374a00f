#!/usr/bin/env python3
"""Every command quoted in the README, the docs and the manual pages still runs as written.

The commands are the lines of the ```sh blocks of README.md, docs/*.md, docs/man/*.md and
tests/README.md. Each is split as a shell splits it (without running a shell) into the
commands between `&&`, `||`, `;` and `|`; wrappers (`taskset -c L`, `/usr/bin/time`, `env`,
NAME=VALUE assignments) are set aside and `cd` moves the directory the next paths are taken
from. Then every command's program must exist, and its options must parse, without a search
being run:
  varn, varn-opencl      the argument count of varn (0, 3 or 4 numbers after the options) and
                         the options that varn-opencl's own usage text names;
  varn-check             run on files that do not exist: a usage error says "Usage:";
  varn-batch, varn-boinc-work, bench/batch-throughput
                         the program's own argparse parser, stopped right after it parsed;
  the benchmarks         --benchmark_list_tests with the example's filter lists something;
  shell scripts          every option named occurs in the script;
  cmake                  every -DVARN_... option is one the build knows;
  other programs         one of the outside tools the documents may name.
The build-option table of the README is held against the build's cache as well.
"""
import argparse
import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import expect, failures  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--source", required=True)
parser.add_argument("--build", required=True)
ARGS = parser.parse_args()
SOURCE = os.path.realpath(ARGS.source)
BUILD = os.path.realpath(ARGS.build)

# Installed names and where this build (or the source tree) has them.
PROGRAMS = {
    "varn": os.path.join(BUILD, "varn"),
    "varn-check": os.path.join(BUILD, "checker", "varn-check"),
    "varn-batch": os.path.join(SOURCE, "scripts", "varn-batch"),
    "varn-opencl": os.path.join(BUILD, "programs", "varn-opencl", "varn-opencl"),
    "varn-boinc": os.path.join(BUILD, "programs", "varn-boinc", "varn-boinc"),
    "varn-boinc-work": os.path.join(SOURCE, "scripts", "varn-boinc-work"),
    "varn-boinc-validate": os.path.join(SOURCE, "scripts", "varn-boinc-validate"),
    "varn-boinc-assimilate": os.path.join(SOURCE, "scripts", "varn-boinc-assimilate"),
}
# Programs a build makes only where their libraries are found: the optional part they belong to.
OPTIONAL = {"varn-opencl": "varn-opencl", "varn-boinc": "varn-boinc",
            "varn_bench": "benchmarks", "varn_bench_device": "benchmarks"}
# Outside tools the documents may name (a program of the project is never among them).
OUTSIDE = {"cd", "mkdir", "echo", "cat", "export", "rm", "cp", "ls", "man", "git", "cmake",
           "ctest", "make", "sbatch", "squeue", "scancel", "scontrol", "script_validator",
           "script_assimilator",
           "clinfo", "parallel", "head", "tail", "sort", "perf", "valgrind", "tmux"}
SEPARATORS = {"&&", "||", ";", "|", "&"}

cache = {}
with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
    for line in f:
        entry = re.match(r"([A-Za-z_][A-Za-z0-9_]*):[A-Z]+=(.*)", line)
        if entry:
            cache[entry.group(1)] = entry.group(2)
# What the configure decided for each optional part ("varn-opencl: built").
with open(os.path.join(BUILD, "optional-parts.txt"), encoding="utf-8") as f:
    BUILT_PARTS = {line.split(":")[0] for line in f if line.rstrip().endswith(": built")}


def built(name):
    """Whether this build makes the optional program NAME."""
    return OPTIONAL[name] in BUILT_PARTS


SCRATCH = tempfile.mkdtemp(prefix="varn-examples-")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=60, cwd=SCRATCH,
                          stdin=subprocess.DEVNULL, **kwargs)


# The argparse programs, stopped right after their outermost parse: a parse error is argparse's
# own exit status 2 with its message; a program that never reaches its parser prints no mark.
PARSE_ONLY = r"""
import argparse, os, runpy, sys
MARK = "examples-test: parsed"
inside = [0]
def exits_when_parsed(parse):
    def parsed(self, *args, **kwargs):
        outermost = inside[0] == 0
        inside[0] += 1
        result = parse(self, *args, **kwargs)
        inside[0] -= 1
        if outermost:
            print(MARK, flush=True)
            os._exit(0)
        return result
    return parsed
argparse.ArgumentParser.parse_args = exits_when_parsed(argparse.ArgumentParser.parse_args)
argparse.ArgumentParser.parse_known_args = exits_when_parsed(argparse.ArgumentParser.parse_known_args)
script = sys.argv[1]
sys.argv = sys.argv[1:]
sys.path.insert(0, os.path.dirname(os.path.abspath(script)))
runpy.run_path(script, run_name="__main__")
"""


def check_argparse(where, script, words, env):
    answer = run([sys.executable, "-c", PARSE_ONLY, script] + words, env=env)
    expect(answer.returncode == 0 and "examples-test: parsed" in answer.stdout,
           f"{where}: {os.path.basename(script)} {shlex.join(words)} does not parse "
           f"(status {answer.returncode}): {answer.stderr.strip()[-400:]}")


def options_in_usage(program):
    """The --options that a C++ program's own usage or help text names."""
    texts = []
    for probe in (["--help"], ["--no-such-option-here"]):
        answer = run([program] + probe)
        texts.append(answer.stdout + answer.stderr)
    return set(re.findall(r"--[a-z][a-z0-9-]*", "\n".join(texts))) - {"--no-such-option-here"}


def is_number(word):
    return re.match(r"\s*[+-]?\d", word) is not None


def check_positionals(where, name, positionals):
    expect(len(positionals) in (0, 3, 4) and all(is_number(w) for w in positionals),
           f"{where}: {name} takes no arguments or KMIN KMAX SHIFT [LINEAR], not {shlex.join(positionals)}")


def check_varn_opencl(where, program, words):
    known = options_in_usage(program) if os.path.exists(program) else None
    rest = list(words)
    while rest and rest[0].startswith("--"):
        option = rest.pop(0)
        if known is not None:
            expect(option in known, f"{where}: varn-opencl has no option {option} (it names {sorted(known)})")
        if option == "--device":
            expect(bool(rest) and rest.pop(0).isdigit(), f"{where}: --device takes a device number")
    check_positionals(where, "varn-opencl", rest)


def check_varn_check(where, program, words):
    answer = run([program] + words)
    expect("Usage:" not in answer.stderr,
           f"{where}: varn-check {shlex.join(words)} is a usage error: {answer.stderr.strip()}")


def check_benchmark(where, program, words, env):
    answer = run([program, "--benchmark_list_tests"] + words, env=env)
    expect(answer.returncode == 0 and answer.stdout.strip(),
           f"{where}: {os.path.basename(program)} {shlex.join(words)} lists no benchmark "
           f"(status {answer.returncode}): {answer.stderr.strip()[-300:]}")


def check_shell_script(where, path, words):
    text = open(path, encoding="utf-8").read()
    for word in words:
        option = re.match(r"--?[A-Za-z][A-Za-z0-9-]*", word)
        if option:
            expect(option.group(0) in text, f"{where}: {os.path.basename(path)} knows no option {option.group(0)}")


def check_cmake(where, words):
    for word in words:
        option = re.match(r"-D(VARN_[A-Z0-9_]+)=", word)
        if option:
            expect(option.group(1) in cache, f"{where}: the build has no option {option.group(1)}")


def resolve(word, cwd):
    """A program named by path: the file it names, with the source tree's build/ read as BUILD."""
    path = os.path.normpath(os.path.join(cwd, os.path.expanduser(word)))
    build_in_source = os.path.join(SOURCE, "build")
    if path == build_in_source or path.startswith(build_in_source + os.sep):
        path = BUILD + path[len(build_in_source):]
    return path


def check_command(where, words, cwd, env):
    """One simple command; returns the directory the next command starts in."""
    while words and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*=.*", words[0]):
        name, value = words.pop(0).split("=", 1)
        env[name] = value
    while words and words[0] in ("taskset", "/usr/bin/time", "time", "env", "nice"):
        wrapper = words.pop(0)
        if wrapper == "taskset" and words[:1] == ["-c"]:
            words = words[2:]
        while wrapper == "/usr/bin/time" and words and words[0].startswith("-"):
            words = words[2:] if words[0] in ("-f", "-o") else words[1:]
    if not words:
        return cwd
    program, rest = words[0], words[1:]
    if program == "cd":
        return os.path.normpath(os.path.join(cwd, os.path.expanduser(rest[0]))) if rest else cwd
    name = os.path.basename(program)
    if "/" in program:
        path = resolve(program, cwd)
    elif program in PROGRAMS:
        path = PROGRAMS[program]
    else:
        expect(program in OUTSIDE, f"{where}: {program} is neither a program of varn nor a known tool")
        if program == "cmake":
            check_cmake(where, rest)
        return cwd
    if name in OPTIONAL and not built(name):
        print(f"{where}: {name} is not built here; its options are not checked")
        return cwd
    expect(os.path.isfile(path) and os.access(path, os.X_OK), f"{where}: no program {program} ({path})")
    if not os.path.isfile(path):
        return cwd
    if name == "varn":
        check_positionals(where, "varn", rest)
    elif name == "varn-opencl":
        check_varn_opencl(where, path, rest)
    elif name == "varn-check":
        check_varn_check(where, path, rest)
    elif name == "varn-boinc":
        expect(not rest, f"{where}: varn-boinc takes no arguments")
    elif name.startswith("varn_bench"):
        check_benchmark(where, path, rest, env)
    else:
        first_line = open(path, "rb").readline()
        if b"python" in first_line:
            check_argparse(where, path, rest, env)
        elif first_line.startswith(b"#!"):
            check_shell_script(where, path, rest)
    return cwd


def commands_of(block):
    """The lines of a ```sh block, continuations joined, as lists of words per command."""
    text = re.sub(r"\\\n", " ", block)
    for line in text.split("\n"):
        lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|<>")
        lexer.whitespace_split = True
        lexer.commenters = "#"
        words = []
        skip_next = False
        for token in lexer:
            if skip_next:
                skip_next = False
            elif token in SEPARATORS:
                yield words
                words = []
            elif re.fullmatch(r"[<>&]+", token):
                skip_next = True  # a redirection and the file it names
            else:
                words.append(token)
        yield words


documents = [os.path.join(SOURCE, "README.md"), os.path.join(SOURCE, "tests", "README.md")]
documents += sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
documents += sorted(glob.glob(os.path.join(SOURCE, "docs", "man", "*.md")))
seen = 0
for document in documents:
    relative = os.path.relpath(document, SOURCE)
    text = open(document, encoding="utf-8").read()
    for block in re.finditer(r"^```sh\n(.*?)^```$", text, re.M | re.S):
        first_line = text.count("\n", 0, block.start()) + 2
        cwd = SOURCE
        env = dict(os.environ)
        for words in commands_of(block.group(1)):
            if words:
                seen += 1
                cwd = check_command(f"{relative}, block at line {first_line}: {shlex.join(words)}",
                                    list(words), cwd, env)

expect(seen > 0, "no command found in the documents")

# The README's table of build options names options this build knows.
readme = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
table = re.search(r"^## Build options\n(.*?)^## ", readme, re.M | re.S)
expect(table is not None, "README.md has no section 'Build options'")
if table:
    for option in re.findall(r"^\| `([A-Z_0-9]+)`", table.group(1), re.M):
        expect(option in cache, f"README.md, Build options: the build has no option {option}")

print(f"{seen} commands checked in {len(documents)} documents")
sys.exit(1 if failures else 0)
