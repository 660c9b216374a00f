#!/usr/bin/env python3
"""The leak check of the sanitizer build: the tests run with the suppressions file in
LSAN_OPTIONS, and a block lost in the project's own code still ends the program with
LeakSanitizer's report and a non-zero status.

usage: leak_test.py PROBE SUPPRESSIONS_FILE"""
import os
import subprocess
import sys

probe, suppressions = sys.argv[1:3]
failures = []
options = os.environ.get("LSAN_OPTIONS", "")
if os.path.realpath(suppressions) not in options and suppressions not in options:
    failures.append(f"the tests' LSAN_OPTIONS do not name {suppressions}: {options!r}")
result = subprocess.run([probe], capture_output=True, text=True, timeout=60)
if result.returncode == 0:
    failures.append("the probe's lost block went unreported: status 0")
if "ERROR: LeakSanitizer: detected memory leaks" not in result.stderr:
    failures.append("no leak report")
if "lose_a_block" not in result.stderr:
    failures.append("the report does not show the probe's own function")
if failures:
    print(result.stdout + result.stderr)
    print("\n".join(failures))
    sys.exit(1)
print(f"a leak in the project's code fails (status {result.returncode}) under {options}")
