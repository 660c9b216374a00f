"""The cost of a plan. varn itself times one pass of K of the range on this machine: a state
file that says the first six passes of K are done makes it search the last pass only. The
passes of a K differ in size by the class pairs of 37 and 41 they keep (PASS_WEIGHTS), so a K
costs K_WEIGHT / PASS_WEIGHTS[6] = 1355 / 165 times the last pass. K differ in speed by the
entry width E of the byte tables (9 to 13 bytes, set by K modulo 59), so one K of each width
in the range is timed, and each K of the range is costed by its width.
The figures are kept in the plan ("estimate-..." lines). The wall time follows the runner:
units in the plan's order, each job taking the next unit when it has finished one."""

import heapq
import os
import resource
import subprocess
import tempfile
import time

from .common import count_of, fail, format_long_duration
from .facts import K_WEIGHT, PASS_WEIGHTS, PASSES, STATE_FILE, entry_bytes, entry_bytes_counts, is_admissible

BUSY_WARNING = 0.9      # warn when the cores would be busy less than this share of the wall time
SUGGESTION_TRIES = 1000  # unit counts tried for a better one, a multiple of the jobs each


def calibrate(varn, k, shift):
    """(CPU seconds, wall seconds, banner line) of the last pass of K, run in a scratch
    directory that is removed afterwards."""
    with tempfile.TemporaryDirectory(prefix="varn-batch-calibration-") as work:
        with open(os.path.join(work, STATE_FILE), "w") as f:
            f.write(f"{k} {k} {shift} {k} {PASSES - 1} {PASSES}\n")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        try:
            done = subprocess.run([varn, str(k), str(k), str(shift)], cwd=work, text=True,
                                  capture_output=True, timeout=900)
        except (OSError, subprocess.TimeoutExpired) as error:
            fail(f"the calibration run of {varn} failed ({error}); --no-estimate skips it", 1)
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        try:
            with open(os.path.join(work, STATE_FILE)) as f:
                state = f.read().split()
        except OSError:
            state = []
    if done.returncode != 0 or state != [str(v) for v in (k, k, shift, k + 1, 0, PASSES)]:
        fail(f"the calibration run of {varn} on the last pass of K={k} did not finish "
             f"(status {done.returncode}): {(done.stderr or done.stdout).strip()[-300:]!r}; "
             "--no-estimate skips it", 1)
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    banner = done.stdout.split("\n", 1)[0].strip()
    return cpu, wall, banner


def schedule(durations, jobs):
    """The wall time of running units of these durations, jobs at a time, in this order."""
    free_at = [0.0] * max(1, min(jobs, len(durations)))
    for duration in durations:
        heapq.heappush(free_at, heapq.heappop(free_at) + duration)
    return max(free_at)


def finish_after(running, waiting, jobs):
    """The wall time until the last unit ends: running units (seconds to their ends) on jobs of
    their own, then each waiting unit (seconds of work), in order, on the first job free."""
    slots = sorted(running[:jobs]) + [0.0] * max(0, jobs - len(running))
    end = max(running, default=0.0)
    for seconds in waiting:
        slot = min(range(len(slots)), key=slots.__getitem__)
        slots[slot] += seconds
        end = max(end, slots[slot])
    return end


def cost(counts, seconds_per_k, jobs):
    """(core-hours, wall seconds, the share of the wall time the jobs' cores are busy) of
    units of these admissible-K counts."""
    work = sum(counts) * seconds_per_k
    wall = schedule([c * seconds_per_k for c in counts], jobs)
    return work / 3600, wall, work / (wall * jobs) if wall else 1.0


def equal_units(total, units):
    """The admissible-K counts of units units over total admissible K, as plan splits them."""
    size, longer = divmod(total, units)
    return [size + (u < longer) for u in range(units)]


def suggested_units(counts, jobs):
    """The smallest unit count from the plan's own up that is a multiple of the jobs and keeps
    the cores busy BUSY_WARNING of the wall time, or None when no count of at most one K per
    unit does (durations taken proportional to a unit's admissible K)."""
    total = sum(counts)
    units = -(-len(counts) // jobs) * jobs
    for _ in range(SUGGESTION_TRIES):
        if units > total:
            return None
        if cost(equal_units(total, units), 1.0, jobs)[2] >= BUSY_WARNING:
            return units
        units += jobs
    return None


def tail_warnings(counts, jobs):
    """The warnings of a plan whose last units would leave cores idle: where the cores would be
    busy less than BUSY_WARNING of the wall time and another unit count does better."""
    _, _, busy = cost(counts, 1.0, jobs)
    better = suggested_units(counts, jobs) if busy < BUSY_WARNING else None
    if better is None:
        return []
    units = count_of(len(counts), "unit")
    return [f"with {jobs} jobs the cores would be busy only {100 * busy:.0f}% of the wall time "
            f"({units}: the last ones run while other cores idle); --units {better}, a multiple of "
            f"{jobs}, keeps them busy {100 * BUSY_WARNING:.0f}% or more"]


class Calibration:
    """The cost of the K of a range, one class of K at a time: the last pass of one K of each
    entry width E of the byte tables (which sets the speed of a K) timed on this machine, and
    the share of the range's admissible K of each width."""

    def __init__(self, varn, kmin, kmax, shift):
        counts = entry_bytes_counts(kmin, kmax)
        total = sum(counts.values())
        ks = class_representatives(kmin, kmax, set(counts))
        print(f"Calibrating: {varn} searches the last pass of {count_of(len(ks), 'K', 'K')} (K={', '.join(map(str, ks.values()))}), "
              "one of each entry width in the range (a few seconds each) ...", flush=True)
        self.classes = []  # (E, K, CPU seconds, wall seconds, share of the range's K)
        self.banner = ""
        for e, k in ks.items():
            cpu, wall, self.banner = calibrate(varn, k, shift)
            # To the millisecond the plan keeps, so that what is printed now and what is
            # worked out later from the plan's lines are the same figures.
            self.classes.append((e, k, round(cpu, 3), round(wall, 3), counts[e] / total))
        self.per_k = {e: max(cpu, 1e-3) * K_WEIGHT / PASS_WEIGHTS[PASSES - 1] for e, _, cpu, _, _ in self.classes}
        self.seconds_per_k = sum(self.per_k[e] * share for e, _, _, _, share in self.classes)

    def plan_lines(self):
        return ([f"estimate-class {e} {k} {cpu:.3f} {wall:.3f} {share:.6f}" for e, k, cpu, wall, share in self.classes]
                + [f"estimate-seconds-per-k {self.seconds_per_k:.3f}", f"estimate-banner {self.banner}"])

    def unit_seconds(self, kmin, kmax, count, walk):
        """The CPU seconds of a unit: of each of its K by its width when walk, else count times
        the range's mean."""
        if not walk:
            return count * self.seconds_per_k
        return sum(self.per_k[entry_bytes(k)] for k in range(kmin, kmax + 1) if is_admissible(k))


WALK_LIMIT = 200000  # plans of at most this many admissible K are costed K by K


def class_representatives(kmin, kmax, widths):
    """{E: the admissible K of kmin..kmax nearest the middle whose entries take E bytes}."""
    middle, found = (kmin + kmax) // 2, {}
    for distance in range(kmax - kmin + 1):
        for k in (middle - distance, middle + distance):
            if kmin <= k <= kmax and is_admissible(k) and entry_bytes(k) in widths:
                found.setdefault(entry_bytes(k), k)
        if len(found) == len(widths):
            break
    return dict(sorted(found.items()))


def print_estimate(calibration, units, jobs):
    """units: (kmin, kmax, admissible K) of each unit."""
    total = sum(count for _, _, count in units)
    walk = total <= WALK_LIMIT
    durations = [calibration.unit_seconds(kmin, kmax, count, walk) for kmin, kmax, count in units]
    work = sum(durations)
    wall_time = schedule(durations, jobs)
    busy = work / (wall_time * jobs) if wall_time else 1.0
    passes = ", ".join(f"E={e} (K={k}) {cpu:.2f}" for e, k, cpu, _, _ in calibration.classes)
    shares = ", ".join(f"E={e} {100 * share:.0f}%" for e, _, _, _, share in calibration.classes)
    low, high = min(calibration.per_k.values()), max(calibration.per_k.values())
    print(f"Estimate: the last pass of one K of each entry width E took, in CPU s: {passes}")
    print(f"          so a K takes {low:.1f} to {high:.1f} CPU s by its E (that pass is {PASS_WEIGHTS[PASSES - 1]}/"
          f"{K_WEIGHT} of a K's work); weighted by the range's K ({shares}), {calibration.seconds_per_k:.1f} CPU s "
          f"per K: {work / 3600:.2f} core-hours for {total} K")
    print(f"          with {jobs} jobs about {format_long_duration(wall_time)} wall time "
          f"({format_long_duration(max(durations))} for the longest unit, cores busy {100 * busy:.0f}% of it)")
    busiest = max(calibration.classes, key=lambda c: c[3] / max(c[2], 1e-3))
    if busiest[3] > 1.5 * busiest[2]:
        print("          the machine was busy during the calibration: a pass's wall time was "
              f"{busiest[3] / max(busiest[2], 1e-3):.1f} times its CPU time")
