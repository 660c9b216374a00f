"""varn-batch report: the distinct progressions by length, the longest ones, the K covered, and
the counts the prime-number heuristic predicts for the K searched, with a plot of both.

The prediction (docs/ALGORITHM.md derives it) counts, for one K, the start values n the
search examines and the chance that the run of primes through n + 5*STEP is maximal with
the length L and at least ten terms from n + 5*STEP upward. The examined n are those below
64 * CRT_MOD above SHIFT * CRT_MOD whose residue classes the loop nest walks (class 3 of 29,
the kept class pairs of 37 and 41, every admissible class of 31 and 43 ... 59) and whose 24
terms have no prime factor up to 541. By Hardy and Littlewood, the terms u..v of such an n
are all prime with probability
    prod_p  density_p(window and u..v) / (1 - 1/p)^m  *  prod_i 1 / ln(n + i*STEP),
m = v - u + 1 terms; density_p is the share of residues of n modulo p that the search keeps
and that leave the m terms free of p. A stretch holding a term below 3 (where the backward
scan stops) or of 2^62 and above (where the range guard stops the run) is never prime. Maximality follows by inclusion and exclusion over
the two terms beside the run. A progression is found from one start value only: the next
candidate start value, n + STEP, lies in class 4 of 29, which the search never walks.
"""

import functools
import html
import math
import os
import shutil
import subprocess
import sys
import time

from .collect import RECORD
from .common import count_of, fail, read_regular_text, write_atomically
from .facts import (CRT_MOD, FIRST_TESTED_OFFSET, K_LIMIT, MIN_LENGTH, MODULUS_LIMIT, PASSES, PRIM23,
                    RESULTS_FILE, SHIFT_LIMIT, SIEVE_LIMIT, SIEVE_TERMS, WINDOW_POSITIONS,
                    admissible_between, admissible_up_to, is_admissible, keeps_pair,
                    largest_working_shift, nth_admissible)
from .grid_store import StoreError, is_store, read_store
from .model import Plan, plan_progress
from .version import build_commit, version

FORWARD_START = FIRST_TESTED_OFFSET  # the extension scans upward from n + 5*STEP
LONGEST_PREDICTED = 32     # lengths beyond this are predicted as zero (below 1e-9 per K)
LARGE_PRIME_LIMIT = 100000  # primes above 541 up to this are taken one by one, the rest summed
PREDICTION_SAMPLE = 400    # ranges with more admissible K are predicted from this many
LOG_POINTS = 16            # the average over n of the log factor, at this many points
SHORT_LENGTHS = (10, 11)   # the lengths whose shortfall means a broken host
SHORTFALL = 0.5            # found below this share of the prediction ...
SHORTFALL_MINIMUM = 64     # ... when at least this many were predicted (4 sigma or more)
PLOT_FLOOR = 0.01          # predicted counts below this are left off the plot
PLOT_INTERVAL = 0.95       # the share of Poisson counts a prediction's bar spans
# No progression of an admissible K has more terms: among 29 consecutive terms one is a
# multiple of 29 (29 does not divide STEP), so a longer run holds a composite unless its first
# term is 29 itself, and then its 30th term is a multiple of 29 above it.
LONGEST_POSSIBLE = 29


def primes_up_to(n):
    sieve = bytearray([1]) * (n + 1)
    sieve[0:2] = b"\0\0"
    for i in range(2, int(n ** 0.5) + 1):
        if sieve[i]:
            sieve[i * i::i] = bytes(len(range(i * i, n + 1, i)))
    return [i for i, is_prime in enumerate(sieve) if is_prime]


class Heuristic:
    """The predicted number of progressions found, by length, for one K or a range."""

    def __init__(self):
        primes = primes_up_to(LARGE_PRIME_LIMIT)
        self.small = [p for p in primes if p <= SIEVE_LIMIT]
        self.large = [p for p in primes if p > SIEVE_LIMIT]
        # (class index of 29, 31, 37, 41): n = index * STEP modulo p.
        self.classes = [(3, it + 1, c37 + 1, c41 + 1) for it in range(PASSES)
                        for c37 in range(37 - SIEVE_TERMS) for c41 in range(41 - SIEVE_TERMS)
                        if keeps_pair(it, c37, c41)]
        self._density, self._large = {}, {}

    @staticmethod
    def _free(index, p, low, high):
        """No term n + i*STEP, low <= i <= high, is divisible by p, for n = index*STEP mod p."""
        return high - low + 1 < p and (-index - low) % p > high - low

    def density(self, low, high, divisors):
        """The share of all n that the search examines and whose terms low..high (a stretch
        that holds the window 0..23) have no prime factor up to 541. divisors: the primes
        61..541 that divide K, which divide STEP too."""
        key = (low, high, divisors)
        if key not in self._density:
            share = 1.0
            for p in self.small:
                if p <= 23 or p in divisors:
                    share *= 1 - 1 / p          # every term has the residue of n
                elif p in (29, 31, 37, 41):
                    continue                    # below, together
                elif p <= 59:
                    share *= sum(self._free(j, p, low, high)
                                 for j in range(1, p - SIEVE_TERMS + 1)) / p
                else:
                    share *= max(0.0, 1 - min(high - low + 1, p) / p)
            kept = sum(all(self._free(j, p, low, high) for j, p in zip(c, (29, 31, 37, 41)))
                       for c in self.classes)
            self._density[key] = share * kept / (29 * 31 * 37 * 41)
        return self._density[key]

    def large_primes(self, m):
        """prod over p > 541 of (1 - m/p) / (1 - 1/p)^m: m terms free of p, against chance."""
        if m not in self._large:
            total = sum(math.log1p(-m / p) - m * math.log1p(-1 / p) for p in self.large)
            q = self.large[-1]
            total -= m * (m - 1) / 2 / (q * math.log(q))  # the primes above q, to first order
            self._large[m] = math.exp(total)
        return self._large[m]

    def for_k(self, k, shift):
        """{length: expected progressions found} for one admissible K."""
        step = k * PRIM23
        factors = prime_factors(k)
        divisors = frozenset(p for p in factors if 61 <= p <= SIEVE_LIMIT)
        beyond = [p for p in factors if p > SIEVE_LIMIT]
        offsets = range(FORWARD_START - LONGEST_PREDICTED - 1, LONGEST_PREDICTED + 8)
        first = offsets[0]
        sums = [running_log_factors(n, step, offsets) for n in log_points(shift)]
        normal = [math.prod(1 / (1 - 1 / p) for p in self.small) ** m
                  for m in range(LONGEST_PREDICTED + 3)]

        @functools.lru_cache(maxsize=None)
        def primes_at(u, v):  # n examined and its terms u..v prime, summed over every n
            m = v - u + 1
            beyond_factor = math.prod((1 - 1 / p) / (1 - m / p) for p in beyond)
            logs = sum(math.exp(s[u - first] - s[v - first + 1]) for s, bad in sums
                       if bad[v - first + 1] == bad[u - first]) / LOG_POINTS
            return (WINDOW_POSITIONS * CRT_MOD * self.density(min(0, u), max(SIEVE_TERMS - 1, v),
                                                              divisors)
                    * normal[m] * self.large_primes(m) * beyond_factor * logs)

        def maximal(u, v):  # terms u..v prime, u - 1 and v + 1 not
            return (primes_at(u, v) - primes_at(u - 1, v) - primes_at(u, v + 1) +
                    primes_at(u - 1, v + 1))

        counts = {}
        for length in range(MIN_LENGTH, LONGEST_PREDICTED + 1):
            # b terms below n + 5*STEP, length - b >= 10 from it upward.
            counts[length] = max(0.0, sum(
                maximal(FORWARD_START - b, FORWARD_START - 1 + length - b)
                for b in range(length - MIN_LENGTH + 1)))
        return counts

    def for_range(self, spans, shift, sample=PREDICTION_SAMPLE):
        """{length: expected count} for spans (first, last, weight): every admissible K of
        first..last searched to the share weight. More K than sample are predicted from sample
        of them, spread evenly over the K by their weight, so that a range of any size costs
        the same and no list of its K is made."""
        spans = [(f, l, w, admissible_between(f, l)) for f, l, w in spans if w > 0]
        spans = [span for span in spans if span[3] > 0]
        counts = {}

        def add(k, weight):
            for length, count in self.for_k(k, shift).items():
                counts[length] = counts.get(length, 0.0) + weight * count

        if sum(span[3] for span in spans) <= sample:
            for f, l, w, _ in spans:
                for k in range(f, l + 1):
                    if is_admissible(k):
                        add(k, w)
            return counts
        total = sum(w * n for _, _, w, n in spans)
        chosen = iter((j + 0.5) * total / sample for j in range(sample))
        target, below = next(chosen, None), 0.0
        for f, _, w, n in spans:
            while target is not None and target < below + w * n:
                index = min(n - 1, int((target - below) / w))
                add(nth_admissible(admissible_up_to(f - 1) + index + 1), total / sample)
                target = next(chosen, None)
            below += w * n
        return counts


def log_points(shift):
    """Start values spread over the windows of SHIFT, at which the log factor is averaged."""
    return [(shift + WINDOW_POSITIONS * (i + 0.5) / LOG_POINTS) * CRT_MOD for i in range(LOG_POINTS)]


def running_log_factors(n, step, offsets):
    """Running sums over the offsets of log(ln(n + i*STEP)) and of the terms that are no primes
    at all: below 3 (the backward scan stops at a term that is not positive) or beyond the
    probable-prime test's bound. A stretch of terms holding one of those is never prime."""
    logs, bad = [0.0], [0]
    for i in offsets:
        term = n + i * step
        good = 3 <= term < MODULUS_LIMIT
        logs.append(logs[-1] + (math.log(math.log(term)) if good else 0.0))
        bad.append(bad[-1] + (not good))
    return logs, bad


def prime_factors(n):
    factors, p = [], 2
    while p * p <= n:
        if n % p == 0:
            factors.append(p)
            while n % p == 0:
                n //= p
        p += 1
    if n > 1:
        factors.append(n)
    return factors


def search_could_write(length, k, first):
    """A record the search can write: a length of MIN_LENGTH to LONGEST_POSSIBLE terms, an
    admissible K it accepts, a positive first term below the test's bound."""
    return MIN_LENGTH <= length <= LONGEST_POSSIBLE and 1 <= k <= K_LIMIT and is_admissible(k) \
        and 0 < first < MODULUS_LIMIT


def read_records(paths, strict=True):
    """The distinct records (length, K, first) of results files, and the lines that are not
    records (as (path, line number, text)). A file that cannot be read ends the command, or is
    passed over when not strict."""
    records, bad = set(), []
    for path in paths:
        try:
            data = read_regular_text(path)
        except FileNotFoundError:
            continue
        except OSError as error:
            if not strict:
                continue
            fail(f"cannot read {path} ({error.strerror})")
        lines = data.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        for number, line in enumerate(lines, 1):
            match = RECORD.match(line.removesuffix("\r"))
            record = match and tuple(int(g) for g in match.groups())
            if record and search_could_write(*record):
                records.add(record)
            else:
                bad.append((path, number, line))
    return records, bad


def found_line(records, so_far=False):
    """The progressions found in words: how many, by length, and the longest."""
    if not records:
        return "Found no progression" + (" yet" if so_far else "")
    by_length = {}
    for length, _, _ in records:
        by_length[length] = by_length.get(length, 0) + 1
    counts = ", ".join(f"{count} of {length} terms" for length, count in sorted(by_length.items()))
    length, k, first = min(records, key=lambda r: (-r[0], r[1], r[2]))
    return (f"Found {count_of(len(records), 'progression')}{' so far' if so_far else ''}: {counts}; "
            f"the longest: {length} terms, K={k}, first term {first}")


def covered_ks(plan):
    """The K of the plan as spans (first, last, share searched): a unit's K finished (1), the K
    it stands at (ITER/7), and the rest (0), without a list of the K."""
    covered = []
    for p in plan_progress(plan):
        unit = p.unit
        done, part = divmod(min(p.passes, PASSES * unit.count), PASSES)
        first = admissible_up_to(unit.kmin - 1)
        if done:
            covered.append((unit.kmin, nth_admissible(first + done), 1.0))
        if part:
            k = nth_admissible(first + done + 1)
            covered.append((k, k, part / PASSES))
    return covered


def shortfall(found, predicted):
    """The verdict on the short progressions: (is the host broken, text)."""
    got = sum(found.get(length, 0) for length in SHORT_LENGTHS)
    wanted = sum(predicted.get(length, 0.0) for length in SHORT_LENGTHS)
    names = " and ".join(str(length) for length in SHORT_LENGTHS)
    if wanted < SHORTFALL_MINIMUM:
        return False, (f"{got} progressions of {names} terms found, {wanted:.1f} predicted: "
                       "too few K searched to judge the host")
    text = (f"{got} progressions of {names} terms found, {wanted:.1f} predicted "
            f"(ratio {got / wanted:.2f})")
    if got < SHORTFALL * wanted:
        return True, (text + ": FAR FEWER THAN PREDICTED. The search on this host looks "
                      "broken (a miscompiled or damaged varn, a wrong kernel, lost results): "
                      "run scripts/run-tests there before trusting its results")
    return False, text + ": as predicted"


def poisson_interval(mean, share=PLOT_INTERVAL):
    """The counts a Poisson count of this mean falls in with the given probability: the
    (1 - share)/2 and (1 + share)/2 quantiles."""
    if mean <= 0:
        return 0, 0
    low_target, high_target = (1 - share) / 2, (1 + share) / 2
    spread = 12 * math.sqrt(mean) + 12
    k = max(0, int(mean - spread))  # the mass below is far under 1e-12
    total, low = 0.0, None
    while True:
        total += math.exp(k * math.log(mean) - mean - math.lgamma(k + 1))
        if low is None and total >= low_target:
            low = k
        if total >= high_target or k > mean + spread:
            return low if low is not None else k, k
        k += 1


def write_plot(path, found, predicted, title, subtitle, longest):
    """An SVG plot on a log scale: by length, the prediction as a diamond with the bar of its
    Poisson interval and the count found as a dot with its number, a count of 0 on a row of
    its own below the scale, the longest find named. Every marker carries its length and
    count (and a prediction its interval) as data attributes. The PNG path when a converter
    made one beside it, else None."""
    predicted = {n: c for n, c in predicted.items() if c >= PLOT_FLOOR}
    lengths = sorted(set(found) | set(predicted)) or [MIN_LENGTH]
    low_length, high_length = min(lengths), max(lengths)
    intervals = {n: poisson_interval(c) for n, c in predicted.items()}
    values = [v for v in list(found.values()) + list(predicted.values()) + [h for _, h in intervals.values()]
              if v > 0] or [1]
    top = 10 ** math.ceil(math.log10(max(values)) + 1e-9)
    bottom = min(0.1, 10 ** math.floor(math.log10(min(values))))
    width, height, left, right, upper, lower = 760, 480, 70, 20, 60, 70
    scale_bottom = height - lower - 30  # the log scale ends here; the row of zeros lies below
    zero_row = height - lower - 8
    span = high_length - low_length + 1
    slot = (width - left - right) / span

    def x(length):
        return left + (length - low_length + 0.5) * slot

    def y(value):
        if value <= 0:
            return zero_row
        share = (math.log10(max(value, bottom)) - math.log10(bottom)) / (math.log10(top) - math.log10(bottom))
        return scale_bottom - share * (scale_bottom - upper)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text class="title" x="{width / 2}" y="20" text-anchor="middle" font-size="14">{html.escape(title)}</text>',
           f'<text class="subtitle" x="{width / 2}" y="38" text-anchor="middle">{html.escape(subtitle)}</text>']
    decade = bottom
    while decade <= top * 1.0001:
        out.append(f'<line x1="{left}" x2="{width - right}" y1="{y(decade):.1f}" '
                   f'y2="{y(decade):.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{left - 6}" y="{y(decade) + 4:.1f}" text-anchor="end">{decade:g}</text>')
        decade *= 10
    out.append(f'<line x1="{left}" x2="{width - right}" y1="{zero_row:.1f}" y2="{zero_row:.1f}" '
               'stroke="#ddd" stroke-dasharray="4 3"/>')
    out.append(f'<text x="{left - 6}" y="{zero_row + 4:.1f}" text-anchor="end">0</text>')
    for length in range(low_length, high_length + 1):
        out.append(f'<text x="{x(length):.1f}" y="{height - lower + 18}" text-anchor="middle">{length}</text>')
    out.append(f'<text x="{(left + width - right) / 2}" y="{height - lower + 40}" '
               'text-anchor="middle">length of the progression (terms)</text>')
    middle = (upper + zero_row) / 2
    out.append(f'<text x="16" y="{middle}" text-anchor="middle" transform="rotate(-90 16 {middle})">'
               'progressions (log scale)</text>')
    offset = min(8.0, slot * 0.2)
    for n, c in sorted(predicted.items()):
        low, high = intervals[n]
        px, py = x(n) - offset, y(c)
        out.append(f'<line class="interval" data-length="{n}" x1="{px:.1f}" x2="{px:.1f}" y1="{y(low):.1f}" '
                   f'y2="{y(high):.1f}" stroke="#d0492a" stroke-width="1.5"/>')
        for end in (low, high):
            out.append(f'<line x1="{px - 4:.1f}" x2="{px + 4:.1f}" y1="{y(end):.1f}" y2="{y(end):.1f}" '
                       'stroke="#d0492a" stroke-width="1.5"/>')
        out.append(f'<path class="predicted" data-length="{n}" data-count="{c:.4f}" data-low="{low}" '
                   f'data-high="{high}" d="M {px:.1f} {py - 5:.1f} l 5 5 l -5 5 l -5 -5 z" fill="white" '
                   'stroke="#d0492a" stroke-width="1.5"/>')
    for n in lengths:
        count = found.get(n, 0)
        if count == 0 and n not in predicted:
            continue
        fx, fy = x(n) + offset, y(count)
        out.append(f'<circle class="found" data-length="{n}" data-count="{count}" cx="{fx:.1f}" cy="{fy:.1f}" '
                   'r="4" fill="#4a78b5"/>')
        out.append(f'<text class="count" data-length="{n}" x="{fx + 7:.1f}" y="{fy - 6:.1f}" '
                   f'fill="#2a4f80">{count}</text>')
    if longest:
        length, k, first = longest
        lx, ly = x(length) + offset, y(found.get(length, 0))
        label = f"longest: {length} terms, K={k}, first term {first}"
        half = 3.4 * len(label)  # about half its width at 12 px
        tx = min(max(lx, left + half), width - right - half)
        out.append(f'<line x1="{lx:.1f}" x2="{tx:.1f}" y1="{ly - 6:.1f}" y2="{ly - 26:.1f}" stroke="#333"/>')
        out.append(f'<text class="longest" data-length="{length}" x="{tx:.1f}" y="{ly - 30:.1f}" '
                   'text-anchor="middle" font-weight="bold" stroke="white" stroke-width="3" '
                   f'paint-order="stroke">{html.escape(label)}</text>')
    legend_x = width - right - 330
    out.append(f'<circle cx="{legend_x + 7}" cy="{upper + 10}" r="4" fill="#4a78b5"/>')
    out.append(f'<text x="{legend_x + 20}" y="{upper + 14}">found (distinct progressions)</text>')
    out.append(f'<path d="M {legend_x + 7} {upper + 23} l 5 5 l -5 5 l -5 -5 z" fill="white" stroke="#d0492a" '
               'stroke-width="1.5"/>')
    out.append(f'<text x="{legend_x + 20}" y="{upper + 32}">predicted (Hardy-Littlewood), '
               f'{100 * PLOT_INTERVAL:.0f}% Poisson interval</text>')
    out.append("</svg>")
    text = "\n".join(out) + "\n"
    write_atomically(path, text)
    return write_png(path, text)


def write_png(svg_path, text):
    """The plot as PNG beside the SVG (FILE.png for FILE.svg) where rsvg-convert is installed;
    its path, or None."""
    converter = shutil.which("rsvg-convert")
    if converter is None:
        return None
    png = os.path.splitext(svg_path)[0] + ".png"
    try:
        made = subprocess.run([converter, "--format=png", "--background-color=white"], input=text.encode(),
                              capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as error:
        print(f"varn-batch: note: rsvg-convert made no PNG ({error})", file=sys.stderr)
        return None
    if made.returncode != 0 or not made.stdout.startswith(b"\x89PNG"):
        message = made.stderr.decode(errors="replace").strip().splitlines()
        print(f"varn-batch: note: rsvg-convert made no PNG ({message[-1] if message else made.returncode})",
              file=sys.stderr)
        return None
    try:
        write_atomically(png, made.stdout)
    except OSError as error:
        print(f"varn-batch: note: cannot write {png} ({error.strerror})", file=sys.stderr)
        return None
    return png


def check_shift(shift, kmin, kmax):
    """The SHIFTs the search accepts for the range, as varn checks them: its largest admissible
    K decides."""
    if not 0 <= shift <= SHIFT_LIMIT:
        fail(f"--shift {shift}: the search takes SHIFT from 0 to {SHIFT_LIMIT}")
    if admissible_between(kmin, kmax) == 0:
        return
    largest = nth_admissible(admissible_up_to(kmax))
    if shift > largest_working_shift(largest):
        fail(f"--shift {shift}: with K={largest} the search takes SHIFT up to {largest_working_shift(largest)}")


def check_plot_path(path):
    """The plot goes to a file in a directory that exists; found out before any work."""
    if os.path.isdir(path):
        fail(f"cannot write the plot {path}: it is a directory; give --plot FILE.svg")
    if not os.path.isdir(os.path.dirname(path)):
        fail(f"cannot write the plot {path}: the directory {os.path.dirname(path)} does not exist")


def command_report(args):
    if args.longest < 0:
        fail(f"--longest needs 0 or more, not {args.longest}")
    if args.range and not 1 <= args.range[0] <= args.range[1] <= K_LIMIT:
        fail(f"--range {args.range[0]} {args.range[1]}: the search takes K from 1 to {K_LIMIT}, "
             "KMIN not above KMAX")
    heuristic = Heuristic()
    source = args.source
    notes = []
    if source is not None and os.path.isfile(source) and is_store(source):
        try:
            store = read_store(source)
        except StoreError as error:
            fail(str(error), 1)
        records, bad = {r for r in store.records if search_could_write(*r)}, []
        covered = {}  # SHIFT: [(K, K, 1)], a K searched by two units counted once
        for k, shift in sorted(store.searched):
            covered.setdefault(shift, []).append((k, k, 1.0))
        searched = len(store.searched)
        done = sum(u.state == "done" for u in store.units)
        ks = [k for k, _ in store.searched]
        where = (f"BOINC results store {os.path.abspath(source)}: {count_of(done, 'work unit')} done"
                 + (f", K {min(ks)}..{max(ks)}" if ks else "") +
                 f", SHIFT {' '.join(map(str, sorted(covered))) or '-'}, {searched} admissible K searched")
        notes = [f"  work unit {u.wu_id}: {u.state} ({u.reason}); its K are not counted"
                 for u in store.units if u.state != "done"]
        plot = args.plot or os.path.splitext(os.path.abspath(source))[0] + "-report.svg"
        k_range = f"K {min(ks)}..{max(ks)}" if ks else "no K"
    elif source is None or os.path.isdir(source):
        plan = Plan(source if source is not None else args.dir)
        paths = [os.path.join(u.dir, RESULTS_FILE) for u in plan.units]
        spans = covered_ks(plan)
        searched = sum(w * admissible_between(f, l) for f, l, w in spans)
        where = (f"plan {plan.dir}: K {plan.kmin}..{plan.kmax}, SHIFT {plan.shift}, {searched:.2f} of "
                 f"{plan.total} admissible K searched ({100 * searched / plan.total:.1f}%)")
        plot = args.plot or os.path.join(plan.dir, "varn-batch-report.svg")
        k_range = f"K {plan.kmin}..{plan.kmax}"
        covered = {plan.shift: spans}
        records, bad = read_records(paths)
    else:
        if not os.path.isfile(source):
            fail(f"cannot read {source} ({'no such file' if not os.path.lexists(source) else 'not a file'}); "
                 "give a results file or a plan directory")
        paths = [source]
        records, bad = read_records(paths)
        if args.range:
            kmin, kmax = args.range
            how = "as given"
        elif records:
            kmin, kmax = min(r[1] for r in records), max(r[1] for r in records)
            how = "from the records; --range KMIN KMAX gives the range searched"
        else:
            fail(f"{source} holds no record; give the range searched with --range KMIN KMAX")
        check_shift(args.shift, kmin, kmax)
        covered = {args.shift: [(kmin, kmax, 1.0)]}
        searched = admissible_between(kmin, kmax)
        where = (f"{os.path.abspath(source)}: K {kmin}..{kmax} ({how}), SHIFT {args.shift}, "
                 f"{searched} admissible K")
        plot = args.plot or os.path.splitext(os.path.abspath(source))[0] + "-report.svg"
        k_range = f"K {kmin}..{kmax}"
    plot = os.path.abspath(plot)
    check_plot_path(plot)
    found = {}
    for length, _, _ in records:
        found[length] = found.get(length, 0) + 1
    predicted = {}
    for shift, spans in covered.items():
        for length, count in heuristic.for_range(spans, shift).items():
            predicted[length] = predicted.get(length, 0.0) + count
    print(f"Report on {where}")
    for note in notes:
        print(note)
    print(f"{len(records)} distinct progressions")
    for path, number, line in bad[:5]:
        print(f"  not a record, left out: {path}:{number}: {line!r}")
    if len(bad) > 5:
        print(f"  and {len(bad) - 5} more lines that are not records")
    print("  length      found  predicted")
    for length in sorted(set(found) | {n for n, c in predicted.items() if c >= 0.05}):
        print(f"  {length:6d} {found.get(length, 0):10d} {predicted.get(length, 0.0):10.2f}")
    longest = sorted(records, key=lambda r: (-r[0], r[1], r[2]))[:args.longest]
    if longest:
        print("Longest:")
        for length, k, first in longest:
            print(f"  {length} terms, K={k}, first term {first}")
    broken, verdict = shortfall(found, predicted)
    print(("WARNING: " if broken else "Check: ") + verdict)
    shifts = " ".join(map(str, sorted(covered))) or "-"
    title = f"varn: progressions by length, {k_range}, {searched:.0f} admissible K searched, SHIFT {shifts}"
    subtitle = f"{time.strftime('%d %b %Y')}, varn-batch {version()} (commit {build_commit()})"
    top = min(records, key=lambda r: (-r[0], r[1], r[2])) if records else None
    try:
        png = write_plot(plot, found, predicted, title, subtitle, top)
    except OSError as error:
        fail(f"cannot write the plot {plot} ({error.strerror})", 1)
    print(f"Plot: {plot}" + (f" and {png}" if png else ""))
    return 1 if broken else 0

