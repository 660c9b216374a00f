#!/usr/bin/env python3
# varn-batch report: counts of distinct records by length, the longest, the K covered by a
# plan (finished units, a unit part-way through, units not started), the prediction against
# counts that the real search measured, the verdict on a host that finds too few short
# progressions, and a plot whose data are those of the table.
#
# usage: report_test.py --script varn-batch --varn varn --work DIR
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import batch_package, expect, failures, plan_units, write  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--script", required=True)
parser.add_argument("--varn", required=True)
parser.add_argument("--work", required=True)
ARGS = parser.parse_args()
batch_package(ARGS.script)
from varn_batch import facts, report as batch_report  # noqa: E402


def report(*args):
    return subprocess.run([ARGS.script, "report", *map(str, args)], capture_output=True,
                          text=True, timeout=300)


def table(output):
    """{length: (found, predicted)} from the report's table."""
    rows = {}
    for length, found, predicted in re.findall(r"^ +(\d+) +(\d+) +([0-9.]+)$", output, re.M):
        rows[int(length)] = (int(found), float(predicted))
    return rows


def plot_data(path):
    """({length: found}, {length: (predicted, low, high)}, {class: [text]}) from the markers'
    data attributes and the texts of the plot."""
    found, predicted, texts = {}, {}, {}
    for element in ElementTree.parse(path).iter():
        kind = element.get("class")
        if kind == "found":
            found[int(element.get("data-length"))] = float(element.get("data-count"))
        elif kind == "predicted":
            predicted[int(element.get("data-length"))] = (float(element.get("data-count")),
                                                          int(element.get("data-low")), int(element.get("data-high")))
        elif kind:
            texts.setdefault(kind, []).append("".join(element.itertext()))
    return found, predicted, texts


def poisson_interval(mean):
    """The 2.5% and 97.5% quantiles of a Poisson count, summed from 0 (means below 700)."""
    term = total = math.exp(-mean)
    low, k = None, 0
    while True:
        if low is None and total >= 0.025:
            low = k
        if total >= 0.975:
            return low, k
        k += 1
        term *= mean / k
        total += term


shutil.rmtree(ARGS.work, ignore_errors=True)
os.makedirs(ARGS.work)

# Counts of the real search over K = 1 ... 360 with SHIFT 0 (293 admissible K, one batch run
# of 293 units, the merged records of docs/ALGORITHM.md): the prediction must agree within
# four standard deviations of a Poisson count (or 5% where counts are large).
MEASURED = {10: 4726, 11: 2972, 12: 1407, 13: 581, 14: 207, 15: 85, 16: 29}
heuristic = batch_report.Heuristic()
predicted = heuristic.for_range([(1, 360, 1.0)], 0, sample=60)
for length, measured in MEASURED.items():
    allowed = max(4 * math.sqrt(measured), 0.05 * measured)
    expect(abs(predicted.get(length, 0.0) - measured) <= allowed,
           f"length {length}: predicted {predicted.get(length, 0.0):.1f}, measured {measured}")
# The examined start values of one K: the sieve's survivors for K = 1, counted by the search
# (3.69 million), against the density the prediction starts from.
candidates = heuristic.density(0, 23, frozenset()) * 64 * facts.CRT_MOD
expect(abs(candidates / 3.69e6 - 1) < 0.01, f"{candidates:.0f} candidates for K = 1, not 3.69 million")

# A results file: duplicates counted once, a line that is not a record left out and named,
# the K range taken from the records, too few K to judge the host.
results = os.path.join(ARGS.work, "SOL-small.txt")
write(results, "10 1 101\n10 1 101\n11 2 201\n12 1 301\nnot a record\n13 2 501\r\n10 1 401\n")
plot = os.path.join(ARGS.work, "small.svg")
result = report(results, "--plot", plot, "--longest", "2")
expect(result.returncode == 0, f"report on a small file: status {result.returncode}\n{result.stderr}")
rows = table(result.stdout)
expect({n: f for n, (f, _) in rows.items() if f} == {10: 2, 11: 1, 12: 1, 13: 1},
       f"counts by length {rows}\n{result.stdout}")
for line in ["5 distinct progressions", "K 1..2 (from the records", ":5: 'not a record'",
             "Longest:\n  13 terms, K=2, first term 501\n  12 terms, K=1, first term 301\nCheck: ",
             "too few K searched to judge"]:
    expect(line in result.stdout, f"report on a small file lacks {line!r}:\n{result.stdout}")
if expect(os.path.exists(plot), "no plot written"):
    found, curve, texts = plot_data(plot)
    # A marker for every count found, and a visible 0 for every length predicted but not found.
    expect({n: c for n, c in found.items() if c} == {10: 2, 11: 1, 12: 1, 13: 1}
           and set(found) == {10, 11, 12, 13} | set(curve) and all(found[n] == 0 for n in set(curve) - {10, 11, 12, 13})
           and texts.get("count") == [str(int(found[n])) for n in sorted(found)], f"the plot's found markers {found}, {texts}")
    expect(all(abs(curve[n][0] - p) < 0.01 for n, (_, p) in rows.items() if n in curve) and curve,
           f"the plot's prediction {curve} differs from the table {rows}")
    expect(all((low, high) == poisson_interval(mean) for mean, low, high in curve.values()),
           f"the prediction's bars are not its Poisson intervals: {curve}")
    title = texts.get("title", [""])[0] + " / " + texts.get("subtitle", [""])[0]
    expect(re.fullmatch(r"varn: progressions by length, K 1\.\.2, 2 admissible K searched, SHIFT 0 / "
                        r"\d\d [A-Z][a-z]{2} \d{4}, varn-batch \d+\.\d+\.\d+ \(commit ([0-9a-f]+(-dirty)?|unknown)\)", title),
           f"the plot's title {title!r}")
    expect(texts.get("longest") == ["longest: 13 terms, K=2, first term 501"], f"the longest find {texts.get('longest')}")
    png = os.path.splitext(plot)[0] + ".png"
    if shutil.which("rsvg-convert"):
        with open(png, "rb") as f:
            expect(f.read(8) == b"\x89PNG\r\n\x1a\n" and f"Plot: {plot} and {png}" in result.stdout,
                   f"no PNG beside the plot: {result.stdout}")
    else:
        print("rsvg-convert is not installed: the PNG beside the plot is not tested", flush=True)

# A host that finds what the prediction says, and one that finds a third of the short ones.
expected = heuristic.for_range([(1, 40, 1.0)], 0)
for name, keep, status, verdict in [("as-predicted", 1.0, 0, "as predicted"),
                                    ("broken", 0.3, 1, "FAR FEWER THAN PREDICTED")]:
    lines, first = [], 1
    for length, count in expected.items():
        for _ in range(round(count * (keep if length in (10, 11) else 1.0))):
            lines.append(f"{length} 7 {first}\n")
            first += 2
    path = os.path.join(ARGS.work, f"SOL-{name}.txt")
    write(path, "".join(lines))
    result = report(path, "--range", 1, 40)
    expect(result.returncode == status and verdict in result.stdout,
           f"{name}: status {result.returncode}, expected {status} and {verdict!r}\n{result.stdout}")

# A plan: unit 1 finished, unit 2 at its third K after 3 passes, units 3 and 4 not started.
plan_dir = os.path.join(ARGS.work, "plan")
made = subprocess.run([ARGS.script, "plan", "1", "120", "0", "--units", "4", "--no-estimate",
                       "--jobs", "1", "--dir", plan_dir, "--varn", ARGS.varn],
                      capture_output=True, text=True)
expect(made.returncode == 0, f"plan: {made.stderr}")
units = plan_units(plan_dir)
(name1, kmin1, kmax1, count1), (name2, kmin2, kmax2, _) = units[0], units[1]
write(os.path.join(plan_dir, name1, "VARN-state.txt"), f"{kmin1} {kmax1} 0 {kmax1 + 1} 0 7\n")
ks2 = [k for k in range(kmin2, kmax2 + 1) if facts.is_admissible(k)]
write(os.path.join(plan_dir, name2, "VARN-state.txt"), f"{kmin2} {kmax2} 0 {ks2[2]} 3 7\n")
write(os.path.join(plan_dir, name1, "SOL-VARN.txt"), f"10 {kmin1} 11\n14 {kmin1} 13\n")
write(os.path.join(plan_dir, name2, "SOL-VARN.txt"), f"10 {ks2[0]} 17\n10 {kmin1} 11\n")
result = report("--dir", plan_dir)
searched = count1 + 2 + 3 / 7
expect(f"{searched:.2f} of 100 admissible K searched" in result.stdout,
       f"plan coverage: expected {searched:.2f} of 100\n{result.stdout}")
rows = table(result.stdout)
expect(rows.get(10, (0, 0))[0] == 2 and rows.get(14, (0, 0))[0] == 1 and "3 distinct" in result.stdout,
       f"plan counts {rows}")
covered = [(kmin1, kmax1, 1.0), (ks2[0], ks2[0], 1.0), (ks2[1], ks2[1], 1.0), (ks2[2], ks2[2], 3 / 7)]
wanted = heuristic.for_range(covered, 0)[10]
expect(abs(rows.get(10, (0, 0))[1] - wanted) < 0.006,
       f"plan prediction for 10 terms {rows.get(10)}, expected {wanted:.2f} for the K covered")
expect(os.path.exists(os.path.join(plan_dir, "varn-batch-report.svg")), "no plot beside the plan")


# The prediction over K and SHIFT at the limits the search accepts, against a plain one that
# multiplies 1/ln(term) term by term and counts a stretch holding a term below 3 (where the
# backward scan stops) or at 2^62 and above (where the range guard stops the run) as never prime.
# From K = 82785 on at SHIFT 0 the terms below n + 5*STEP reach below zero; at the largest
# SHIFT of the largest K every run of ten climbs past 2^62.
def plain_for_k(k, shift):
    step = k * facts.PRIM23
    factors = batch_report.prime_factors(k)
    divisors = frozenset(p for p in factors if 61 <= p <= facts.SIEVE_LIMIT)
    beyond = [p for p in factors if p > facts.SIEVE_LIMIT]
    normal = math.prod(1 / (1 - 1 / p) for p in heuristic.small)

    def primes_at(u, v):
        m, logs = v - u + 1, 0.0
        for n in batch_report.log_points(shift):
            terms = [n + i * step for i in range(u, v + 1)]
            if all(3 <= t < facts.MODULUS_LIMIT for t in terms):
                logs += math.prod(1 / math.log(t) for t in terms)
        return (64 * facts.CRT_MOD * heuristic.density(min(0, u), max(23, v), divisors) * normal ** m
                * heuristic.large_primes(m) * math.prod((1 - 1 / p) / (1 - m / p) for p in beyond)
                * logs / batch_report.LOG_POINTS)

    counts = {}
    for length in range(facts.MIN_LENGTH, batch_report.LONGEST_PREDICTED + 1):
        total = 0.0
        for b in range(length - facts.MIN_LENGTH + 1):
            u, v = 5 - b, 4 + length - b
            total += primes_at(u, v) - primes_at(u - 1, v) - primes_at(u, v + 1) + primes_at(u - 1, v + 1)
        counts[length] = max(0.0, total)
    return counts


LARGEST_K = facts.nth_admissible(facts.LINEAR_INDEX_LIMIT)  # the largest admissible K the search takes
for k, shift in [(1, 0), (1, facts.largest_working_shift(1)), (82785, 0), (100000, 0), (10000001, 100),
                 (10000001, facts.largest_working_shift(10000001)), (2 * 3 * 61 * 67, 7), (LARGEST_K, 0),
                 (LARGEST_K, facts.largest_safe_shift(LARGEST_K)), (LARGEST_K, facts.largest_working_shift(LARGEST_K))]:
    got, want = heuristic.for_k(k, shift), plain_for_k(k, shift)
    expect(all(math.isfinite(c) and c >= 0 for c in got.values()), f"K={k} SHIFT={shift}: counts {got}")
    expect(all(abs(got[n] - want[n]) <= 1e-9 * max(want[n], 1e-12) for n in want),
           f"K={k} SHIFT={shift}: {got} against the plain {want}")
expect(sum(heuristic.for_k(LARGEST_K, facts.largest_working_shift(LARGEST_K)).values()) == 0,
       "at the largest SHIFT of the largest K every run of ten passes 2^62: nothing is found")
# A range is sampled (400 K spread by weight) once it has more K; against the exact sum over
# 1..800 (644 K) within 2%, and over the whole range the search accepts in bounded time.
exact, sampled = heuristic.for_range([(1, 800, 1.0)], 0, sample=10 ** 6), heuristic.for_range([(1, 800, 1.0)], 0)
expect(all(abs(sampled[n] / exact[n] - 1) < 0.02 for n in (10, 12, 14)),
       f"sampled {sampled} against the exact {exact}")

# The command over the limits: ranges and SHIFTs the search takes are predicted; what it
# refuses, and plot paths that cannot be written, are one line and status 2, with nothing left
# behind. Lines the search cannot write (a length of more than 29 terms, K beyond the largest)
# are left out as no records, so they neither hang the table nor widen the range.
empty = os.path.join(ARGS.work, "SOL-empty.txt")
write(empty, "")
odd = os.path.join(ARGS.work, "SOL-odd.txt")
write(odd, "99999999999999999999999 1 5\n10 2147483647 5\n10 1 101\n")
plot_dir = os.path.join(ARGS.work, "a-directory")
os.makedirs(plot_dir, exist_ok=True)
for args, status, wanted in [
        ((empty, "--range", 100000, 100000), 0, "1 admissible K"),
        ((empty, "--range", 10000001, 10000001, "--shift", 100), 0, "1 admissible K"),
        # Nothing found where billions are predicted: the verdict of a broken host, status 1.
        ((empty, "--range", 1, facts.K_LIMIT), 1, f"{facts.LINEAR_INDEX_LIMIT} admissible K"),
        ((empty, "--range", LARGEST_K, LARGEST_K, "--shift", facts.largest_working_shift(LARGEST_K)), 0,
         "1 admissible K"),
        ((odd,), 0, "K 1..1 (from the records"),
        ((empty, "--range", 1, 99999999999999999999), 2, "the search takes K from 1 to 587342218"),
        ((empty, "--range", 0, 5), 2, "the search takes K from 1 to 587342218"),
        ((empty, "--range", 9, 5), 2, "KMIN not above KMAX"),
        ((empty, "--range", 1, 5, "--shift", -1), 2, "the search takes SHIFT from 0 to 35608"),
        ((empty, "--range", 1, 5, "--shift", 17773), 2, "with K=5 the search takes SHIFT up to 17772"),
        ((empty, "--range", 1, 5, "--plot", plot_dir), 2, "it is a directory"),
        ((empty, "--range", 1, 5, "--plot", "/nonexistent/x.svg"), 2, "the directory /nonexistent does not exist")]:
    result = report(*args)
    lines = result.stderr.strip().splitlines()
    text = result.stdout if status != 2 else result.stderr
    expect(result.returncode == status and wanted in text and (status != 2 or len(lines) == 1)
           and "Traceback" not in result.stderr,
           f"report {args}: status {result.returncode} (expected {status}, {wanted!r})\n{result.stdout[-400:]}{result.stderr}")
rows = table(report(odd).stdout)
expect({n: f for n, (f, _) in rows.items() if f} == {10: 1}, f"the odd lines were counted: {rows}")
expect(not os.path.exists(plot_dir + ".new") and os.listdir(plot_dir) == [],
       "a plot refused for a directory leaves nothing behind")

sys.exit(1 if failures else 0)
