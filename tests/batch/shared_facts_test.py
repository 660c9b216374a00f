#!/usr/bin/env python3
# varn-batch against the program it drives: its facts of the program (varn_batch.facts) equal
# the values the C++ build compiles, the SHIFT it allows each K is the program's, and it reads
# every state record as varn's own reader does (the verdict of tests/batch/program_facts on the
# same file), over a table of awkward records.
#
# usage: shared_facts_test.py --script varn-batch --facts program_facts --work DIR
import argparse
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import batch_package, expect, failures  # noqa: E402

parser = argparse.ArgumentParser()
for option in ("--script", "--facts", "--work"):
    parser.add_argument(option, required=True)
ARGS = parser.parse_args()
batch_package(ARGS.script)
from varn_batch import facts, state_record  # noqa: E402

program = json.loads(subprocess.run([ARGS.facts, "constants"], capture_output=True, text=True,
                                    check=True).stdout)
copies = {
    "PARAMETER_FILE": facts.INI_FILE, "STATE_FILE": facts.STATE_FILE,
    "RESULTS_FILE": facts.RESULTS_FILE, "ITER_COUNT": facts.PASSES, "K_LIMIT": facts.K_LIMIT,
    "SHIFT_LIMIT": facts.SHIFT_LIMIT, "ADMISSIBILITY_PRIMES": list(facts.CRT_PRIMES),
    "STATE_READ_LIMIT": facts.STATE_READ_LIMIT,
    "LINEAR_INDEX_LIMIT": facts.LINEAR_INDEX_LIMIT,
    "MODULUS_LIMIT": facts.MODULUS_LIMIT, "FIRST_TESTED_OFFSET": facts.FIRST_TESTED_OFFSET,
    "LAST_TESTED_OFFSET": facts.LAST_TESTED_OFFSET,
    # The report's prediction follows the search's classes and sizes.
    "PRIM23": facts.PRIM23, "CRT_MOD": facts.CRT_MOD, "SIEVE_TERMS": facts.SIEVE_TERMS,
    "WINDOW_SIZE": facts.WINDOW_POSITIONS, "MIN_LENGTH": facts.MIN_LENGTH,
    "SIEVE_LIMIT": facts.SIEVE_LIMIT,
    # The entry width of the byte tables, which the estimate follows.
    "BASIS59": facts.BASIS59, "WIDE_OFFSET": facts.WIDE_OFFSET, "MIN_ENTRY_BYTES": facts.MIN_ENTRY_BYTES,
    "MAX_ENTRY_BYTES": facts.MAX_ENTRY_BYTES,
    "KEPT_PAIRS": [[i, c37, c41] for i in range(facts.PASSES) for c37 in range(13)
                   for c41 in range(17) if facts.keeps_pair(i, c37, c41)],
}
for name, value in copies.items():
    expect(program.get(name) == value, f"{name}: varn-batch has {value!r}, the program {program.get(name)!r}")
# The weights of the passes in the estimates are the kept pairs of each pass.
pairs_per_pass = [sum(1 for p in program["KEPT_PAIRS"] if p[0] == i) for i in range(program["ITER_COUNT"])]
expect(pairs_per_pass == list(facts.PASS_WEIGHTS),
       f"PASS_WEIGHTS: varn-batch has {facts.PASS_WEIGHTS}, the search keeps {pairs_per_pass} pairs")
expect(facts.K_WEIGHT == 1355, f"K_WEIGHT {facts.K_WEIGHT}: the passes of a K keep 1355 pairs")

# The SHIFT each K allows, where the bounds change (K 2829 and 2830: the safe SHIFT drops below
# the working one) and at the ends of the range.
SHIFT_KS = [1, 2, 1000, 2829, 2830, 100003, 10000019, 587342217, facts.K_LIMIT]
shown = subprocess.run([ARGS.facts, "shifts", *map(str, SHIFT_KS)], capture_output=True, text=True,
                       check=True).stdout.split("\n")
for k, line in zip(SHIFT_KS, shown):
    got = f"{k} {facts.largest_working_shift(k)} {facts.largest_safe_shift(k)}"
    expect(line == got, f"SHIFT bounds of K={k}: varn-batch has {got!r}, the program {line!r}")

# The entry width of every class of K modulo 59 (the admissible K of 1..118), and of large K.
WIDTH_KS = [k for k in range(1, 119) if facts.is_admissible(k)] + [1000003, 10000001, 100000007, facts.K_LIMIT]
shown = subprocess.run([ARGS.facts, "widths", *map(str, WIDTH_KS)], capture_output=True, text=True,
                       check=True).stdout.split("\n")
widths = [f"{k} {facts.entry_bytes(k)}" for k in WIDTH_KS]
expect(shown[:len(WIDTH_KS)] == widths,
       f"entry widths: varn-batch has {[w for w, s in zip(widths, shown) if w != s]}, the program "
       f"{[s for w, s in zip(widths, shown) if w != s]}")
expect({int(w.split()[1]) for w in widths} == set(range(9, 14)), f"the K tried miss a width: {widths}")

# Records that the two readers could take differently: trailing garbage after the sixth
# number (fine for %d) or inside a field (cuts the scan short), signs, non-ASCII digits and
# underscores (which int() takes and %d does not), 32-bit edges, white space of every kind,
# NUL bytes, an empty file, and a record behind 64 KiB of blanks.
RECORDS = [
    b"1 120 0 50 3 7\n", b"1 120 0 50 3 7x\n", b"1 120 0 50 3x 7\n", b"1 120 0 50 3 7",
    b"  1\t120\r\n0\v50\f3 7\n", b"+1 +120 +0 +50 +3 +7\n", b"-5 10 0 -5 0 7\n",
    b"1 120 0 50 3\n", b"", b"\n", b"1 120 0 5_0 3 7\n", "1 120 0 \u0665\u0660 3 7\n".encode(),
    b"1 120 0 50 3 - 7\n", b"1 120 0 50 3 +\n", b"2147483647 2147483647 0 1 0 7\n",
    b"1 2147483648 0 1 0 7\n", b"1 120 0 -2147483648 0 7\n", b"1 120 0 -2147483649 0 7\n",
    b"1 120 0 99999999999999999999999 0 7\n", b"1 120 0 50\x00 3 7\n", b"1 120 0 50 3 7\x00\n",
    b"1,120,0,50,3,7\n", b"0x10 120 0 50 3 7\n", b"1 120 0 50 3 0007\n",
    b" " * 65530 + b"1 2 3 4 5 6\n", b" " * 65536 + b"1 2 3 4 5 6\n",
    b"1 2 3 4 5 " + b" " * 65530 + b"6",
]
work = os.path.join(ARGS.work, "shared-facts")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
path = os.path.join(work, "VARN-state.txt")
for record in RECORDS:
    with open(path, "wb") as f:
        f.write(record)
    verdict = subprocess.run([ARGS.facts, "state", path], capture_output=True, text=True,
                             check=True).stdout.split()
    want = [int(v) for v in verdict[1:]] if verdict[0] == "ok" else None
    got = state_record.read_state_record(path)
    shown = repr(record if len(record) < 60 else record[:30] + b"..." + record[-20:])
    expect(got == want, f"state record {shown}: varn-batch reads {got}, varn {verdict}")

# What a run does with a record that parses, for the unit's range: start afresh (another
# range), resume, or stop (a K outside KMIN..KMAX + 1 or an ITER outside 0..6 with K still to
# search), which varn-batch must call failed and never finished.
RESUMPTIONS = [
    (b"5 10 0 7 3 7\n", 5, 10, 0), (b"5 10 0 11 0 7\n", 5, 10, 0), (b"5 10 0 12 0 7\n", 5, 10, 0),
    (b"5 10 0 500 0 7\n", 5, 10, 0), (b"5 10 0 4 0 7\n", 5, 10, 0), (b"5 10 0 1 0 7\n", 5, 10, 0),
    (b"5 10 0 -5 0 7\n", 5, 10, 0), (b"5 10 0 5 -1 7\n", 5, 10, 0), (b"5 10 0 5 -1 6\n", 5, 10, 0),
    (b"5 10 0 11 -1 7\n", 5, 10, 0), (b"5 10 0 5 9 7\n", 5, 10, 0), (b"5 10 1 12 0 7\n", 5, 10, 0),
    (b"5 10 0 5 6 7\n", 5, 10, 0), (b"5 10 0 5 7 7\n", 5, 10, 0), (b"5 10 0 5 2147483647 7\n", 5, 10, 0),
    (b"5 10 0 5 7 6\n", 5, 10, 0), (b"5 10 0 11 7 7\n", 5, 10, 0), (b"29 29 0 29 7 7\n", 29, 29, 0),
    (b"5 4 0 5 0 7\n", 5, 4, 0), (b"5 4 0 6 0 7\n", 5, 4, 0), (b"5 4 0 4 0 7\n", 5, 4, 0),
    (b"1 587342218 0 587342219 0 7\n", 1, 587342218, 0), (b"1 587342218 0 587342220 0 7\n", 1, 587342218, 0),
]
for record, kmin, kmax, shift in RESUMPTIONS:
    with open(path, "wb") as f:
        f.write(record)
    verdict = subprocess.run([ARGS.facts, "resume", path, str(kmin), str(kmax), str(shift)],
                             capture_output=True, text=True, check=True).stdout.split()
    want = verdict[0] if verdict[0] != "resume" else (int(verdict[1]), int(verdict[2]))
    got = state_record.resumption_of(state_record.read_state_record(path), kmin, kmax, shift)
    expect(got == want, f"state record {record!r} for {kmin}..{kmax} SHIFT {shift}: varn-batch {got}, varn {verdict}")

print(f"shared facts: {len(copies)} constants, {len(SHIFT_KS)} SHIFT bounds, {len(WIDTH_KS)} entry widths, {len(RECORDS) + len(RESUMPTIONS)} state records,",
      "all agree" if not failures else f"{len(failures)} disagreements")
sys.exit(1 if failures else 0)
