#!/usr/bin/env python3
# The cost estimate of varn-batch plan: the schedule of units on J jobs worked out by hand,
# the tail warnings, the entry widths of a range, and one plan calibrated with the real varn
# (a pass of one K of each width), whose printed core-hours and wall time must follow from the
# passes it timed and kept in the plan.
#
# usage: estimate_test.py --script varn-batch --varn varn --work DIR
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import batch_package, expect, failures  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--script", required=True)
parser.add_argument("--varn", required=True)
parser.add_argument("--work", required=True)
ARGS = parser.parse_args()
batch_package(ARGS.script)
from varn_batch import estimate, facts  # noqa: E402


# The runner hands each job the next unit as soon as the job is free.
SCHEDULES = [
    # durations, jobs, wall time
    ([5, 5, 5, 5], 4, 5),
    ([5, 5, 5, 5, 5], 4, 10),            # one unit alone in a second round
    ([10, 1, 1, 1, 1], 2, 10),           # the long unit first: the short ones fill the other job
    ([1, 1, 1, 1, 10], 2, 12),           # the long unit last: it starts at 2 and runs alone
    ([3, 3, 2, 2, 2], 2, 7),
    ([4], 8, 4),                         # more jobs than units
]
for durations, jobs, wall in SCHEDULES:
    got = estimate.schedule(durations, jobs)
    expect(abs(got - wall) < 1e-9, f"schedule {durations} on {jobs} jobs: {got}, expected {wall}")

# Units of 3, 3 and 2 K at 36 s per K on 2 jobs: 288 CPU s, the wall time 3*36 + 2*36 = 180 s,
# cores busy 288 / (2 * 180).
core_hours, wall, busy = estimate.cost([3, 3, 2], 36.0, 2)
expect(abs(core_hours - 0.08) < 1e-12 and abs(wall - 180) < 1e-9 and abs(busy - 0.8) < 1e-12,
       f"cost([3, 3, 2], 36, 2) = {core_hours}, {wall}, {busy}")

WARNINGS = [
    # unit counts, jobs, a word every warning must hold (None: no warning)
    ([10] * 36, 12, None),               # 3 units per job, full rounds
    ([10] * 4, 4, None),                 # one round, every core busy to the end
    ([10] * 4, 2, None),                 # two rounds: as busy as six units would be
    ([10] * 10, 12, "busy only 83% of the wall time (10 units: the last ones run while other cores idle); --units 12,"),
    ([10] * 40, 12, "busy only 83%"),    # 40 = 3 * 12 + 4: the fourth round runs 4 of 12
    ([10] * 40, 12, "--units 48"),       # the next multiple of 12 from 40 up
    ([10] * 7, 3, "busy only 78%"),      # rounds of 3, 3 and 1
    ([1] * 5, 12, None),                 # 5 K in all: nothing better is possible
    ([2] * 13, 12, None),                # 26 K: 24 units of one or two K leave the tail as it is
    ([2] * 40 + [1] * 8, 12, None),      # 48 units in 4 full rounds
]
for counts, jobs, word in WARNINGS:
    warnings = estimate.tail_warnings(counts, jobs)
    if word is None:
        expect(not warnings, f"{len(counts)} units on {jobs} jobs: unexpected warning {warnings}")
    else:
        expect(len(warnings) == 1 and word in warnings[0],
               f"{len(counts)} units on {jobs} jobs: warnings {warnings}, wanted {word!r}")

# The entry widths of a range counted at once (by classes modulo 59) against a walk over its K.
for kmin, kmax in ((1, 1), (1, 40), (28, 33), (58, 60), (1000, 5000), (586000000, 586100000)):
    walked = {}
    for k in range(kmin, kmax + 1):
        if facts.is_admissible(k):
            walked[facts.entry_bytes(k)] = walked.get(facts.entry_bytes(k), 0) + 1
    expect(facts.entry_bytes_counts(kmin, kmax) == dict(sorted(walked.items())),
           f"entry widths of K {kmin}..{kmax}: {facts.entry_bytes_counts(kmin, kmax)}, walked {walked}")

# One real calibration (the last pass of one K of each entry width in 1..100, a few seconds
# each): what it prints follows from what it kept in the plan, each K costed by its width.
shutil.rmtree(ARGS.work, ignore_errors=True)
os.makedirs(ARGS.work)
plan_dir = os.path.join(ARGS.work, "plan")
result = subprocess.run([ARGS.script, "plan", "1", "100", "0", "--units", "7", "--jobs", "3",
                         "--dir", plan_dir, "--varn", ARGS.varn],
                        capture_output=True, text=True, timeout=600)
expect(result.returncode == 0, f"plan: status {result.returncode}\n{result.stdout}{result.stderr}")
settings, units, classes = {}, [], {}
for line in open(os.path.join(plan_dir, "varn-batch.plan")):
    words = line.split()
    if words and words[0] == "unit":
        units.append((int(words[3]), int(words[4]), int(words[5])))
    elif words and words[0] == "estimate-class":
        classes[int(words[1])] = (int(words[2]), float(words[3]), float(words[5]))
    elif len(words) >= 2:
        settings[words[0]] = line.split(None, 1)[1].strip()
ks = [k for k in range(1, 101) if facts.is_admissible(k)]
shares = {e: sum(facts.entry_bytes(k) == e for k in ks) / len(ks) for e in range(9, 14)}
expect(sorted(classes) == [9, 10, 11, 12, 13], f"calibrated widths {sorted(classes)}, not 9..13")
for e, (k, cpu, share) in classes.items():
    expect(k in ks and facts.entry_bytes(k) == e and cpu > 0.1 and abs(share - shares[e]) < 1e-6,
           f"width {e}: calibrated on K={k} ({cpu} s), share {share}, expected {shares[e]}")
expect(settings.get("estimate-banner", "").startswith("Compiled "),
       f"the plan keeps no banner of the calibrated varn: {settings.get('estimate-banner')!r}")
# The last pass keeps 165 of the 1355 class pairs of 37 and 41 of a K (batch.constants checks
# the weights against the search), and its time is that share of the K's.
per_k = {e: cpu * 1355 / 165 for e, (_, cpu, _) in classes.items()}
mean = float(settings.get("estimate-seconds-per-k", "0"))
expect(abs(mean - sum(per_k[e] * share for e, (_, _, share) in classes.items())) < 0.01,
       f"seconds per K {mean} is not the widths' 1355/165 times their last passes, weighted by their shares")
expect([count for _, _, count in units] == [12] * 7, f"84 admissible K in 7 units: {units}")
match = re.search(r"([0-9.]+) core-hours for (\d+) K\n.*with 3 jobs about (\d+):(\d\d):(\d\d) wall time "
                  r"\((\d+):(\d\d):(\d\d) for the longest unit", result.stdout)
if expect(match, f"no estimate in\n{result.stdout}"):
    hours, total, h, m, s, lh, lm, ls = match.groups()
    durations = [sum(per_k[facts.entry_bytes(k)] for k in range(low, high + 1) if facts.is_admissible(k))
                 for low, high, _ in units]
    expect(int(total) == 84 and abs(float(hours) - sum(durations) / 3600) < 0.006,
           f"{hours} core-hours for {total} K, expected {sum(durations) / 3600:.3f}")
    # 7 units on 3 jobs, each taking the next unit when it is free.
    free = [0.0, 0.0, 0.0]
    for duration in durations:
        free[free.index(min(free))] += duration
    expect(abs(int(h) * 3600 + int(m) * 60 + int(s) - max(free)) <= 1, f"wall {h}:{m}:{s}, expected {max(free)} s")
    expect(abs(int(lh) * 3600 + int(lm) * 60 + int(ls) - max(durations)) <= 1,
           f"longest unit {lh}:{lm}:{ls}, expected {max(durations)} s")
low, high = min(per_k.values()), max(per_k.values())
expect(f"so a K takes {low:.1f} to {high:.1f} CPU s by its E" in result.stdout,
       f"the spread of single K ({low:.1f} to {high:.1f}) is not said\n{result.stdout}")
expect("busy only 78%" in result.stderr and "--units 9," in result.stderr,
       f"7 units on 3 jobs gave no warning:\n{result.stderr}")

# A varn that does not run: no plan is written.
refused = os.path.join(ARGS.work, "refused")
result = subprocess.run([ARGS.script, "plan", "1", "10", "0", "--units", "1", "--dir", refused,
                         "--varn", "/bin/false"], capture_output=True, text=True, timeout=60)
expect(result.returncode != 0 and "calibration" in result.stderr,
       f"a failing calibration was accepted: {result.returncode}\n{result.stderr}")
expect(not os.path.exists(os.path.join(refused, "varn-batch.plan")), "a failing calibration wrote a plan")

sys.exit(1 if failures else 0)
