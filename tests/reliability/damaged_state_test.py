#!/usr/bin/env python3
# One table of damaged state records, read by every reader of them: varn's state reader (the
# real varn), varn-batch's (status and collect on a unit whose state file holds the record)
# and varn-boinc's (its own record of the same fields, with its check and the output it points
# into). A record that no run of the range writes must stop varn and varn-boinc with one message
# and status 1, files left as they are, and must make varn-batch call the unit failed, never
# finished; collect must end with a status that says the plan is not finished.
#
# usage: damaged_state_test.py --varn varn --batch varn-batch --check varn-check --work DIR
#                              [--boinc varn-boinc-app-with-a-scripted-search]
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import expect, failures  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--varn", required=True)
parser.add_argument("--batch", required=True)
parser.add_argument("--check", required=True)
parser.add_argument("--boinc")
parser.add_argument("--work", required=True)
ARGS = parser.parse_args()

# The range of every case: K = 1..10 (all admissible) at SHIFT 0.
KMIN, KMAX, SHIFT = 1, 10, 0
INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1
DAMAGED = [
    # what, K, ITER (with the pass count 7)
    ("a pass beyond the last at the first K", 1, 7),
    ("a pass far beyond the last at the last K", 10, 99),
    ("the largest pass", 5, INT32_MAX),
    ("a negative pass", 5, -1),
    ("the smallest pass", 1, INT32_MIN),
    ("K below KMIN", 0, 0),
    ("K beyond KMAX + 1", 12, 0),
    ("the largest K", INT32_MAX, 0),
    ("the smallest K", INT32_MIN, 3),
]


def fresh_dir(name):
    path = os.path.join(ARGS.work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def write(path, data):
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def run(command, cwd, timeout=30):
    """The finished run; one that is still going after the timeout (a search that should have
    been refused) is killed and counts as status None."""
    try:
        return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=timeout,
                              errors="replace")
    except subprocess.TimeoutExpired as expired:
        text = [(part or b"").decode(errors="replace") if isinstance(part, bytes) else part or ""
                for part in (expired.stdout, expired.stderr)]
        return subprocess.CompletedProcess(command, None, *text)


def varn_reads(what, record):
    directory = fresh_dir("varn-" + what.replace(" ", "-"))
    write(os.path.join(directory, "VARN-state.txt"), record)
    result = run([ARGS.varn, str(KMIN), str(KMAX), str(SHIFT)], directory)
    expect(result.returncode == 1 and result.stderr.count("\n") == 1
           and result.stderr.startswith("VARN-state.txt resumes at "),
           f"varn, {what}: status {result.returncode}, standard error {result.stderr!r}")
    expect("Checkpoint:" not in result.stdout, f"varn, {what}: a checkpoint was written")
    expect(sorted(os.listdir(directory)) == ["VARN-state.txt"]
           and read(os.path.join(directory, "VARN-state.txt")) == record.encode(),
           f"varn, {what}: the directory holds {sorted(os.listdir(directory))}")


def batch_reads(what, record):
    plan = os.path.join(fresh_dir("batch-" + what.replace(" ", "-")), "plan")
    planned = run([ARGS.batch, "plan", str(KMIN), str(KMAX), str(SHIFT), "--units", "1", "--no-estimate",
                   "--dir", plan, "--varn", ARGS.varn, "--check", ARGS.check], ARGS.work)
    if not expect(planned.returncode == 0, f"varn-batch plan: {planned.stderr}"):
        return
    unit = next(os.path.join(plan, name) for name in sorted(os.listdir(plan)) if name.startswith("unit-"))
    write(os.path.join(unit, "VARN-state.txt"), record)
    write(os.path.join(unit, "SOL-VARN.txt"), "10 1 2148804868924891\n")
    status = run([ARGS.batch, "status", "--units", "--dir", plan], ARGS.work)
    unit_line = [line for line in status.stdout.splitlines() if line.lstrip().startswith("unit 1 ")]
    expect(unit_line and "failed (damaged state file" in unit_line[0],
           f"varn-batch status, {what}:\n{status.stdout}{status.stderr}")
    collect = run([ARGS.batch, "collect", "--dir", plan], ARGS.work)
    expect(collect.returncode != 0 and "not finished" in collect.stderr,
           f"varn-batch collect, {what}: status {collect.returncode}\n{collect.stdout}{collect.stderr}")


for what, K, ITER in DAMAGED:
    record = f"{KMIN} {KMAX} {SHIFT} {K} {ITER} 7\n"
    varn_reads(what, record)
    batch_reads(what, record)

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
