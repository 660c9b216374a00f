"""The plan model: a plan directory holds a manifest of "key value" lines and one
"unit I NAME KMIN KMAX COUNT" line per unit, and a directory per unit that varn runs and
resumes in. A unit's progress is read from its state file, what it is doing (finished,
running, failed, waiting) from its locks and its outcome file."""

import fcntl
import math
import os

from .common import count_of, fail, holders_of_lock, open_regular_append, read_regular_text, signal_name
from .facts import INI_FILE, PASSES, STATE_FILE, admissible_between, work_up_to
from .state_record import read_state_record, resumption_of

# The files of a plan directory.
PLAN_FILE = "varn-batch.plan"
SLURM_FILE = "varn-batch.slurm"
MERGED_FILE = "SOL-VARN-merged.txt"
LOCK_FILE = ".varn-batch.lock"
# The files of a unit directory beside varn's own.
LOG_FILE = "varn.log"
RUNNER_FILE = ".varn-batch.runner"
OUTCOME_FILE = "varn-batch.outcome"  # how the unit's last run ended, when it ended early
USAGE_FILE = "varn-batch.cpu"  # the CPU time of the unit's varn runs (Usage)
JOBLOG_FILE = "varn-batch.joblog"  # GNU parallel's log of the units' jobs that 'run' started


class Unit:
    def __init__(self, number, name, kmin, kmax, count, plan_dir):
        self.number, self.name, self.kmin, self.kmax, self.count = number, name, kmin, kmax, count
        self.dir = os.path.join(plan_dir, name)


class Plan:
    def __init__(self, plan_dir):
        self.dir = os.path.abspath(plan_dir)
        path = os.path.join(self.dir, PLAN_FILE)
        try:
            lines = read_regular_text(path).splitlines()
        except OSError:
            fail(f"no plan in {self.dir} (missing {PLAN_FILE}; make one with 'varn-batch plan')")
        self.settings, self.units = {}, []
        try:
            for line in lines:
                words = line.split()
                if not words or words[0].startswith("#"):
                    continue
                if words[0] == "unit":
                    number, name = int(words[1]), words[2]
                    kmin, kmax, count = (int(w) for w in words[3:6])
                    # A unit's directory is one name inside the plan: "../x" or an absolute
                    # path would send its varn (and collect) to a directory of another.
                    if name in (".", "..") or "/" in name:
                        fail(f"{path} is damaged (unit {number}'s directory {name!r} is not a "
                             "directory of the plan)")
                    self.units.append(Unit(number, name, kmin, kmax, count, self.dir))
                else:
                    self.settings[words[0]] = line.split(None, 1)[1] if len(words) > 1 else ""
            self.kmin, self.kmax = int(self.settings["kmin"]), int(self.settings["kmax"])
            self.shift = int(self.settings["shift"])
        except (ValueError, IndexError, KeyError):
            fail(f"{path} is damaged")
        if [u.number for u in self.units] != list(range(1, len(self.units) + 1)):
            fail(f"{path} is damaged (units not numbered 1..N)")
        self.total = sum(u.count for u in self.units)

    def seconds_per_k(self):
        """The CPU seconds per K that the plan's calibration estimated, or None."""
        try:
            return float(self.settings["estimate-seconds-per-k"])
        except (KeyError, ValueError):
            return None

    def unit(self, number):
        if not 1 <= number <= len(self.units):
            fail(f"no unit {number} in this plan (units 1..{len(self.units)})")
        return self.units[number - 1]


# ---------------------------------------------------------------------------------------
# Progress of a unit from its state file: (7 * admissible K below K + ITER) passes out of
# 7 * admissible K of the unit, as varn itself counts them.

class Progress:
    def __init__(self, unit, shift):
        self.unit, self.passes, self.note = unit, 0, "not started"
        self.finished = False
        path = os.path.join(unit.dir, STATE_FILE)
        try:
            numbers = read_state_record(path)
        except FileNotFoundError:
            return
        except OSError as error:
            self.note = f"unreadable state file ({error.strerror})"
            return
        if numbers is None:
            self.note = f"damaged state file {path} (varn will refuse it; delete it to redo the unit)"
            return
        resumption = resumption_of(numbers, unit.kmin, unit.kmax, shift)
        if resumption == "afresh":
            self.note = "state file of another range (varn will start afresh)"
            return
        if resumption == "refused":
            self.note = (f"damaged state file {path} (it resumes at K={numbers[3]} ITER={numbers[4]}, "
                         "which no run of the unit writes; varn will refuse it; delete it to redo the unit)")
            return
        k, iteration = resumption
        if k > unit.kmax:
            self.passes, self.finished, self.note = PASSES * unit.count, True, "finished"
            return
        done = PASSES * admissible_between(unit.kmin, k - 1) + min(max(iteration, 0), PASSES)
        self.passes = min(done, PASSES * unit.count)
        self.note = f"at K={k} ITER={iteration}/{PASSES}"

    def fraction(self):
        return self.passes / (PASSES * self.unit.count)

    def remaining_work(self):
        """The work left in the unit, in units of PASS_WEIGHTS."""
        return work_up_to(PASSES * self.unit.count) - work_up_to(self.passes)


def is_running(unit):
    """True when some process (a local runner or a Slurm task) holds the unit's lock, or a varn
    started there by other means holds the lock varn takes on its working directory (read from
    /proc/locks: probing that lock could make a varn starting at that instant refuse to run)."""
    try:
        fd = os.open(os.path.join(unit.dir, LOCK_FILE), os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        return bool(holders_of_lock(unit.dir))
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(fd, fcntl.LOCK_UN)
    except OSError:
        return True
    finally:
        os.close(fd)
    return bool(holders_of_lock(unit.dir))


def plan_progress(plan):
    return [Progress(unit, plan.shift) for unit in plan.units]


def summary_line(plan, progress):
    finished = sum(p.finished for p in progress)
    passes = sum(p.passes for p in progress)
    return (f"{finished}/{count_of(len(plan.units), 'unit')} finished, "
            f"{100.0 * passes / (PASSES * plan.total):.2f}% done")


# ---------------------------------------------------------------------------------------
# What each unit is doing: finished, running (its lock is held), failed (its last run ended
# early, as the unit's outcome file says, or it cannot run at all) or waiting (not started or
# paused at a checkpoint, to be resumed).

def unit_pids(unit):
    """The processes that run the unit: the holders of its lock and of its directory, which
    varn itself locks while it runs."""
    return sorted(set(holders_of_lock(os.path.join(unit.dir, LOCK_FILE)) + holders_of_lock(unit.dir)))


def read_outcome(unit):
    try:
        return read_regular_text(os.path.join(unit.dir, OUTCOME_FILE)).strip() or None
    except OSError:
        return None


class UnitState:
    """One of finished, running, failed, waiting, with the reason or position as a note."""

    def __init__(self, unit, shift):
        self.unit = unit
        self.missing = not os.path.isdir(unit.dir)
        self.progress = Progress(unit, shift)
        self.finished = self.progress.finished and not self.missing
        self.running = not self.missing and not self.finished and is_running(unit)
        self.reason = None
        if self.missing:
            self.reason = (f"its directory {unit.dir} is missing, and its results with it; to search its K "
                           f"again, make the directory with a {INI_FILE} holding \"{unit.kmin} {unit.kmax} {shift}\"")
        elif not self.finished and not self.running:
            if self.progress.note.startswith(("damaged", "unreadable")):
                self.reason = self.progress.note
            else:
                outcome = read_outcome(unit)
                if outcome and outcome.startswith("failed: "):
                    self.reason = outcome[len("failed: "):]

    @property
    def word(self):
        if self.finished:
            return "finished"
        if self.running:
            return "running"
        return "failed" if self.reason else "waiting"

    def describe(self):
        if self.finished:
            return "finished"
        position = self.progress.note
        if self.running:
            return f"running, {position}"
        if self.reason:
            return f"failed ({self.reason})" + ("" if self.missing or position.startswith(("damaged", "unreadable"))
                                                 else f", {position}")
        return f"waiting, {position}"


def plan_states(plan):
    return [UnitState(unit, plan.shift) for unit in plan.units]


# ---------------------------------------------------------------------------------------
# The time spent on a unit. Its unit process appends to the unit's usage file "start P TIME"
# when it starts varn at TIME (seconds since the epoch) with P passes of the unit done, and
# "run CPU WALL P Q" when that varn has ended after CPU seconds of CPU time and WALL seconds with
# Q passes done; the CPU time of a varn running now on this machine is read from /proc.

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def process_cpu_seconds(pid):
    """The user and system CPU time of a live process, or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    except (OSError, ValueError, IndexError):
        return None


class Usage:
    """seconds: the CPU time of the unit's varn runs, the one running now included; measured,
    elapsed and work: the CPU and the wall seconds and the pass work (units of PASS_WEIGHTS) of
    the runs that moved the unit on, the rates at which its passes go."""

    def __init__(self, unit, progress, now):
        self.seconds = self.measured = self.elapsed = 0.0
        self.work = 0
        started = None  # (passes done, start time) of a varn without its end line
        try:
            lines = read_regular_text(os.path.join(unit.dir, USAGE_FILE)).splitlines()
        except OSError:
            lines = []
        for line in lines:
            words = line.split()
            try:
                if words[:1] == ["start"] and len(words) in (2, 3):
                    started = (int(words[1]), float(words[2]) if len(words) == 3 else None)
                elif words[:1] == ["run"] and len(words) in (4, 5):
                    cpu, wall = float(words[1]), float(words[2 if len(words) == 5 else 1])
                    self.add(cpu, wall, int(words[-2]), int(words[-1]))
                    started = None
            except ValueError:
                continue
        if started is not None:  # a varn runs, here or elsewhere, or ended without its line
            for pid in holders_of_lock(unit.dir):
                seconds = process_cpu_seconds(pid)
                if seconds is not None:
                    wall = now - started[1] if started[1] is not None else seconds
                    self.add(seconds, wall, started[0], progress.passes)

    def add(self, cpu, wall, before, after):
        if not (cpu >= 0 and math.isfinite(cpu) and wall >= 0 and math.isfinite(wall)):
            return
        self.seconds += cpu
        if after > before:
            self.measured += cpu
            self.elapsed += wall
            self.work += work_up_to(after) - work_up_to(before)


def record_usage(unit, line):
    """Appends a line to the unit's usage file (never through a link, never into a FIFO); a
    convenience: the unit runs without it."""
    try:
        descriptor = open_regular_append(os.path.join(unit.dir, USAGE_FILE))
        with os.fdopen(descriptor, "w") as f:
            f.write(line + "\n")
    except OSError:
        pass


class JobRecord:
    """A line of GNU parallel's joblog: the unit the job ran, when it started, how long it ran
    and how it ended."""

    def __init__(self, fields):
        self.start, self.runtime = float(fields[2]), float(fields[3])
        self.exit, self.signal = int(fields[6]), int(fields[7])
        self.unit = int(fields[8].split()[-1])

    def ending(self):
        if self.signal:
            return f"stopped by {signal_name(self.signal)}"
        return f"exit status {self.exit}"


def read_joblog(plan):
    """The jobs of the plan's joblog, in the order they ended (every 'run' appends to it)."""
    try:
        lines = read_regular_text(os.path.join(plan.dir, JOBLOG_FILE)).splitlines()
    except OSError:
        return []
    jobs = []
    for line in lines:
        fields = line.split("\t", 8)
        try:
            jobs.append(JobRecord(fields))
        except (ValueError, IndexError):  # the header, or a line cut short
            continue
    return jobs
