# Helpers shared by the reliability scripts: the command line they are given by CTest, runs of
# a program in a work directory, and the two record formats the program writes; with the
# checks, fresh work directories and files of the test support, which they take from here.
import argparse
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import expect, failures, fill_file_system, finish, fresh_dir, plant, write  # noqa: E402,F401

STATE_FILE = "VARN-state.txt"
RESULTS_FILE = "SOL-VARN.txt"
STATE_RECORD = re.compile(r"(-?\d+) (-?\d+) (-?\d+) (-?\d+) (-?\d+) (-?\d+)\n")
RESULTS_RECORD = re.compile(r"(\d+) (-?\d+) (-?\d+)")



def parse_arguments(scenarios):
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(scenarios))
    parser.add_argument("--varn", required=True)
    parser.add_argument("--fault-driver", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--work", required=True)
    return parser.parse_args()


def read(directory, name):
    try:
        with open(os.path.join(directory, name), "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return None


def default_signals():
    """Child set-up: SIGINT and SIGTERM at their default action even when the test itself was
    started with them ignored (a shell's background job), so the signals really stop varn."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def environment(extra=None):
    env = dict(os.environ)
    # A sanitized program refuses a preloaded library ahead of its runtime unless told not to.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    env.update(extra or {})
    return env


def run(directory, program, *arguments, env=None, timeout=120):
    return subprocess.run([program, *map(str, arguments)], cwd=directory, capture_output=True,
                          text=True, env=environment(env), timeout=timeout,
                          preexec_fn=default_signals)


def start(directory, program, *arguments, env=None):
    return subprocess.Popen([program, *map(str, arguments)], cwd=directory, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=environment(env),
                            preexec_fn=default_signals)


def state_fields(text):
    """The six integers of a complete state record, or None for anything else."""
    match = STATE_RECORD.fullmatch(text or "")
    return tuple(int(field) for field in match.groups()) if match else None


def results_lines(text):
    """(well-formed records, damaged lines) of a results file; a last line without its line end
    counts as damaged."""
    records, damaged = [], []
    lines = (text or "").split("\n")
    for index, line in enumerate(lines):
        if index == len(lines) - 1:
            if line:
                damaged.append(line)
        elif RESULTS_RECORD.fullmatch(line):
            records.append(line)
        else:
            damaged.append(line)
    return records, damaged


def describe(result):
    return f"status {result.returncode}\n--- stdout\n{result.stdout}--- stderr\n{result.stderr}"
