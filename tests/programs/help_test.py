#!/usr/bin/env python3
# Every program but varn answers --help (a few lines on what it does, its arguments and its
# manual page) and --version ("NAME VERSION (commit C)") on standard output with status 0, in
# an empty directory with an empty HOME that stay empty: no runtime starts, no file is made.
# varn keeps its command line: one argument is a usage error (the banner, the usage line,
# status 1), and nothing is written either.
#
# usage: help_test.py --varn VARN --work DIR NAME=PATH...
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import expect, failures  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--varn", required=True)
parser.add_argument("--work", required=True)
parser.add_argument("programs", nargs="+", help="NAME=PATH")
ARGS = parser.parse_args()


def run_in_empty_directory(name, command):
    """The run's result and whatever it left in its directory or HOME."""
    directory = os.path.join(ARGS.work, name)
    shutil.rmtree(directory, ignore_errors=True)
    home = os.path.join(directory, "home")
    cwd = os.path.join(directory, "cwd")
    os.makedirs(home)
    os.makedirs(cwd)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
    result = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=60)
    return result, sorted(os.listdir(cwd)) + sorted(os.listdir(home))


for program in ARGS.programs:
    name, path = program.split("=", 1)
    for option, answer in (("--help", r"\A(?i:usage): .*\n(.*\n)+"),
                           ("--version", re.escape(name) + r" \d+\.\d+\.\d+ \(commit ([0-9a-f]+(-dirty)?|unknown)\)\n\Z")):
        what = f"{name} {option}"
        result, left = run_in_empty_directory(f"{name}{option}", [path, option])
        expect(result.returncode == 0, f"{what}: status {result.returncode}\n{result.stderr}")
        expect(re.match(answer, result.stdout), f"{what}: standard output {result.stdout!r}")
        expect(result.stderr == "", f"{what}: standard error {result.stderr!r}")
        expect(not left, f"{what}: left {left}")
        if option == "--help":
            lines = result.stdout.splitlines()
            expect(len(lines) <= 40 and f"man {name}" in result.stdout,
                   f"{what}: {len(lines)} lines, manual page named: {f'man {name}' in result.stdout}")

for option in ("--help", "--version"):
    what = f"varn {option}"
    result, left = run_in_empty_directory(f"varn{option}", [ARGS.varn, option])
    expect(result.returncode == 1, f"{what}: status {result.returncode}")
    expect(result.stdout.startswith("Compiled ") and result.stdout.count("\n") == 1,
           f"{what}: standard output {result.stdout!r}")
    expect(result.stderr == f"Usage: {ARGS.varn} [KMIN KMAX SHIFT [LINEAR]]\n", f"{what}: standard error {result.stderr!r}")
    expect(not left, f"{what}: left {left}")

sys.exit(1 if failures else 0)
