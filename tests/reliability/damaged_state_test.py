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
# varn-boinc's own rows add what its record holds beyond varn's: the check of its fields and
# the length of the output it points into.
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import FNV_BASIS, boinc_state_record, expect, finish, fresh_dir, plan_units, write  # noqa: E402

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


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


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
    directory = fresh_dir(ARGS.work, "varn-" + what.replace(" ", "-"))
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
    plan = os.path.join(fresh_dir(ARGS.work, "batch-" + what.replace(" ", "-")), "plan")
    planned = run([ARGS.batch, "plan", str(KMIN), str(KMAX), str(SHIFT), "--units", "1", "--no-estimate",
                   "--dir", plan, "--varn", ARGS.varn, "--check", ARGS.check], ARGS.work)
    if not expect(planned.returncode == 0, f"varn-batch plan: {planned.stderr}"):
        return
    unit = os.path.join(plan, plan_units(plan)[0][0])
    write(os.path.join(unit, "VARN-state.txt"), record)
    write(os.path.join(unit, "SOL-VARN.txt"), "10 1 2148804868924891\n")
    status = run([ARGS.batch, "status", "--units", "--dir", plan], ARGS.work)
    unit_line = [line for line in status.stdout.splitlines() if line.lstrip().startswith("unit 1 ")]
    expect(unit_line and "failed (damaged state file" in unit_line[0],
           f"varn-batch status, {what}:\n{status.stdout}{status.stderr}")
    collect = run([ARGS.batch, "collect", "--dir", plan], ARGS.work)
    expect(collect.returncode != 0 and "not finished" in collect.stderr,
           f"varn-batch collect, {what}: status {collect.returncode}\n{collect.stdout}{collect.stderr}")


RECORDS = b"10 1 2148804868924891\n"
WORK_1 = b"Work: K=1 candidates=24 base2_tests=66 hash=0123456789abcdef\n"
DONE = f"Done: KMIN={KMIN} KMAX={KMAX} SHIFT={SHIFT} K_TOTAL=10\n".encode()
FINISHED = RECORDS + WORK_1 + b"".join(f"Work: K={k} candidates=24 base2_tests=72 hash=0123456789abcdef\n".encode()
                                       for k in range(2, 11)) + DONE


def boinc_record(K, ITER, length=0, candidates=0):
    return boinc_state_record(KMIN, KMAX, SHIFT, K, ITER, 7, length, candidates, 0, FNV_BASIS)


def changed_check(record):
    fields, check = record.rsplit(" ", 1)
    return f"{fields} {int(check) ^ 1}\n"


def changed_field(record):
    """The candidates field changed after the check was made, as an edit would."""
    fields = record.split(" ")
    fields[7] = str(int(fields[7]) + 12345)
    return " ".join(fields)


BOINC_DAMAGED = [
    # what, record, output, a part of the one message
    ("a check that does not match", changed_check(boinc_record(2, 3, len(RECORDS + WORK_1))), RECORDS + WORK_1,
     "Cannot parse VARN-boinc-state.txt !!!"),
    ("a work count changed", changed_field(boinc_record(1, 4, 0, 448781)), b"", "Cannot parse VARN-boinc-state.txt !!!"),
    ("a length inside a line", boinc_record(2, 0, 10), RECORDS + WORK_1, "does not end a line of SOL-VARN.txt"),
    ("a length beyond the output", boinc_record(2, 0, len(RECORDS) + 100), RECORDS,
     "SOL-VARN.txt holds 22 bytes, fewer than the 122"),
    ("a finished unit without its closing line", boinc_record(11, 0, len(FINISHED) - len(DONE)),
     FINISHED[:-len(DONE)], "does not end with its closing line"),
    ("a finished unit cut before its closing line", boinc_record(11, 0, len(FINISHED) - len(DONE)), FINISHED,
     "does not end with its closing line"),
    ("a finished unit of an empty output", boinc_record(11, 0, 0), b"", "does not end with its closing line"),
]


def boinc_start(what, record, output):
    """Starts varn-boinc in a directory of its own (the runtime's finish takes two seconds, so
    the runs go side by side)."""
    directory = fresh_dir(ARGS.work, "boinc-" + what.replace(" ", "-"))
    write(os.path.join(directory, "VARN-ini.txt"), f"{KMIN} {KMAX} {SHIFT}\n")
    write(os.path.join(directory, "VARN-boinc-state.txt"), record)
    write(os.path.join(directory, "SOL-VARN.txt"), output)
    process = subprocess.Popen([ARGS.boinc], cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, errors="replace")
    return directory, process


def boinc_wait(process):
    try:
        out, _ = process.communicate(timeout=60)
        return process.returncode, out
    except subprocess.TimeoutExpired:
        process.kill()
        return None, process.communicate()[0]


def boinc_refused(what, record, output, message, directory, process):
    status, _ = boinc_wait(process)
    log = (read(os.path.join(directory, "stderr.txt")) or b"").decode(errors="replace").splitlines()
    # Beside the runtime's lines ("hh:mm:ss (pid): ...") and the kernel line, one line: the message.
    ours = [line for line in log if not line.startswith("varn-boinc: sieve kernel") and " (" not in line[:25]]
    expect(status == 1 and len(ours) == 1 and message in ours[0] and log and "called boinc_finish(1)" in log[-1],
           f"varn-boinc, {what}: status {status}, stderr.txt {log}")
    expect(read(os.path.join(directory, "VARN-boinc-state.txt")) == record.encode()
           and read(os.path.join(directory, "SOL-VARN.txt")) == output,
           f"varn-boinc, {what}: the state file or the output was changed")


boinc_cases = []
for what, K, ITER in DAMAGED:
    record = f"{KMIN} {KMAX} {SHIFT} {K} {ITER} 7\n"
    varn_reads(what, record)
    batch_reads(what, record)
    boinc_cases.append((what, boinc_record(K, ITER), b"", "VARN-boinc-state.txt resumes at "))

if ARGS.boinc:
    boinc_cases += BOINC_DAMAGED
    # The ten fields of an older build carry no check: nothing vouches for them, and the unit
    # runs from its start (which loses nothing), to a whole output.
    older = f"{KMIN} {KMAX} {SHIFT} 5 3 7 0 0 0 {FNV_BASIS}\n"
    older_dir, older_run = boinc_start("a record of an older build", older, b"left over\n")
    started = [(c, boinc_start(*c[:3])) for c in boinc_cases]
    for case, (directory, process) in started:
        boinc_refused(*case, directory, process)
    status, out = boinc_wait(older_run)
    output = read(os.path.join(older_dir, "SOL-VARN.txt")) or b""
    log = (read(os.path.join(older_dir, "stderr.txt")) or b"").decode(errors="replace")
    expect(status == 0 and "Beginning a new search" in out and output.endswith(DONE)
           and output.count(b"Work: K=") == 10 and b"left over" not in output and "without its check" in log,
           f"varn-boinc, a record of an older build: status {status}\n{out[-300:]}{log}")

finish()
