"""varn-batch run: the unfinished units, J at a time, under GNU parallel. Each job is one
'unit' command, which restarts a varn that was killed (a bounded number of times) and records
how the unit ended; the runner relays the units' messages and shows the progress."""

import fcntl
import os
import queue
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time

from .common import check_jobs, count_of, die_with_parent, fail, format_duration
from .facts import K_WEIGHT, PASS_WEIGHTS, PASSES, RESULTS_FILE, STATE_FILE
from .estimate import finish_after
from .model import (JOBLOG_FILE, LOCK_FILE, LOG_FILE, Plan, is_running, plan_progress, plan_states,
                    summary_line, unit_pids)
from .report import found_line, read_records

# The progress lines of a log: at most ten a second, at least one a day.
INTERVAL_SHORTEST, INTERVAL_LONGEST = 0.1, 86400.0


class Estimate:
    """Seconds per unit of pass work, measured from the state files: each checkpoint replaces
    the unit's state file at the start of a pass, so two modification times of one unit seen by
    this runner bracket the passes between them exactly."""

    def __init__(self):
        self.seen = {}  # unit number -> (passes, mtime) at the last change seen
        self.seconds = 0.0
        self.weight = 0

    def observe(self, progress, since):
        try:
            mtime = os.stat(os.path.join(progress.unit.dir, STATE_FILE)).st_mtime
        except OSError:
            return
        if mtime < since:  # written before this runner started the unit
            return
        number = progress.unit.number
        previous = self.seen.get(number)
        if previous and progress.passes > previous[0] and mtime > previous[1]:
            self.seconds += mtime - previous[1]
            self.weight += sum(PASS_WEIGHTS[q % PASSES] for q in range(previous[0], progress.passes))
        if not previous or progress.passes != previous[0]:
            self.seen[number] = (progress.passes, mtime)

    def seconds_per_weight(self):
        return self.seconds / self.weight if self.weight else None

    def remaining(self, running, pending, jobs, now, rate=None):
        """The wall time until the last unit ends, at the rate measured (or at rate, when none
        is): running units finish their work (less what their current pass has done), pending
        ones start on the first free job slot."""
        rate = self.seconds_per_weight() or rate
        if rate is None:
            return None
        finish = []
        for p in running:
            work = p.remaining_work() * rate
            started = self.seen.get(p.unit.number, (None, now))[1]
            current = PASS_WEIGHTS[p.passes % PASSES] * rate
            finish.append(max(work - min(now - started, 0.9 * current), 0.0))
        return finish_after(finish, [p.remaining_work() * rate for p in pending], jobs)

    def k_per_hour(self, jobs):
        rate = self.seconds_per_weight()
        return None if rate is None or jobs == 0 else jobs * 3600.0 / (K_WEIGHT * rate)


class Display:
    """Progress on a terminal: one line redrawn in place with a bar; in a log: plain lines."""

    def __init__(self, interval):
        self.tty = sys.stdout.isatty()
        self.interval = interval
        self.last_line = None
        self.drawn = False

    def message(self, text, error=False):
        if self.drawn:
            sys.stdout.write("\r\x1b[K")
            sys.stdout.flush()
            self.drawn = False
        print(text, file=sys.stderr if error else sys.stdout, flush=True)

    def progress(self, plan, progress, elapsed, remaining, k_per_hour, force=False, final=False,
                 measured=True):
        """measured: the remaining time is at this run's rate, else by the plan's estimate."""
        finished = sum(p.finished for p in progress)
        fraction = sum(p.passes for p in progress) / (PASSES * plan.total)
        basis = "at this run's rate" if measured else "by the plan's estimate"
        rest = "" if final else (", remaining unknown" if remaining is None
                                 else f", remaining ~{format_duration(remaining)} {basis}")
        rate = "" if k_per_hour is None or final else f", {k_per_hour:.1f} K/hour"
        if self.tty and not final:
            width = 30
            filled = min(width, int(fraction * width))
            line = (f"[{'#' * filled}{'-' * (width - filled)}] {finished}/{len(plan.units)} units, "
                    f"{100 * fraction:.2f}%{rate}, elapsed {format_duration(elapsed)}{rest}")
            sys.stdout.write("\r" + line + "\x1b[K")
            sys.stdout.flush()
            self.drawn = True
            return
        now = time.monotonic()
        if not (force or final) and self.last_line is not None and now - self.last_line < self.interval:
            return
        self.last_line = now
        self.message(f"Progress: {summary_line(plan, progress)}, elapsed {format_duration(elapsed)}"
                     f"{rest}{rate}")


def relay_output(stream, lines):
    """Hands the lines of GNU parallel's output (the units' messages) to the main loop."""
    for line in stream:
        lines.put(line.rstrip("\n"))
    lines.put(None)


def command_run(args):
    plan = Plan(args.dir)
    check_jobs(args.jobs)
    if not (INTERVAL_SHORTEST <= args.interval <= INTERVAL_LONGEST):  # nan and inf too
        fail(f"--interval needs a number of seconds from {INTERVAL_SHORTEST} to {INTERVAL_LONGEST}, "
             f"not {args.interval}")
    if args.retries < 0:
        fail(f"--retries needs 0 or more, not {args.retries}")
    jobs = args.jobs or len(os.sched_getaffinity(0))
    if shutil.which("parallel") is None:
        fail("GNU parallel is missing (scripts/install-deps installs it)")
    if args.varn and not os.access(args.varn, os.X_OK):
        fail(f"cannot run the varn program {args.varn!r}")
    plan_lock = os.open(os.path.join(plan.dir, LOCK_FILE), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o644)
    try:
        fcntl.flock(plan_lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        fail(f"another 'varn-batch run' is using {plan.dir}", 1)

    display = Display(args.interval)
    states = plan_states(plan)
    start, started_at = time.monotonic(), time.time()
    print(f"Plan {plan.dir}: {summary_line(plan, [s.progress for s in states])}", flush=True)
    for s in states:
        if s.missing:
            display.message(f"varn-batch: unit {s.unit.number} cannot run: {s.reason}", error=True)
    # Units that another process runs (a Slurm task, another runner, a varn left behind by a
    # runner that was killed) come last: their job waits for the process to let them go and
    # runs them on if they are unfinished then.
    elsewhere = [s.unit.number for s in states if s.running]
    for number in elsewhere:
        pids = unit_pids(plan.unit(number))
        display.message(f"Unit {number} is running in another process"
                        f" ({'pid ' + ' '.join(map(str, pids)) if pids else 'its pid is not visible here'}):"
                        " waiting for it, and resuming it here if it stops unfinished")
    pending = [s.unit.number for s in states if not s.finished and not s.running and not s.missing]

    runner, stopped = None, []

    def stop(signum, frame):
        # GNU parallel ends its jobs (each in its own process group) when it is terminated.
        stopped.append(signum)
        if runner is not None and runner.poll() is None:
            runner.send_signal(signal.SIGTERM)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)

    lines = queue.SimpleQueue()
    if pending or elsewhere:
        count = len(pending) + len(elsewhere)
        display.message(f"Running {count_of(count, 'unit')}" + (f", {jobs} at once" if count > jobs else ""))
        command = ["parallel", "-q", "--jobs", str(jobs), "--halt", "never", "--line-buffer",
                   "--joblog", "+" + os.path.join(plan.dir, JOBLOG_FILE),  # appended to
                   sys.executable, args.program, "unit", "--wait", f"--retries={args.retries}", "--dir=" + plan.dir]
        if args.varn:
            command.append("--varn=" + os.path.realpath(args.varn))
        me = os.getpid()
        runner = subprocess.Popen(command + [":::"] + [str(n) for n in pending + elsewhere],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, errors="replace", preexec_fn=lambda: die_with_parent(me))
        threading.Thread(target=relay_output, args=(runner.stdout, lines), daemon=True).start()

    try:
        estimate = Estimate()
        # Until a pass has ended in this run, the calibration's seconds per unit of pass work.
        planned_rate = plan.seconds_per_k() / K_WEIGHT if plan.seconds_per_k() else None
        forced = True
        while runner is not None:
            ended = runner.poll() is not None
            while True:
                try:
                    line = lines.get_nowait()
                except queue.Empty:
                    break
                if line is not None:
                    display.message(line)
            progress = plan_progress(plan)
            for p in progress:
                estimate.observe(p, started_at)
            running = [p for p in progress if not p.finished and is_running(p.unit)]
            waiting = [p for p, s in zip(progress, states) if not p.finished and p not in running and not s.missing]
            display.progress(plan, progress, time.monotonic() - start,
                             estimate.remaining(running, waiting, jobs, time.time(), planned_rate),
                             estimate.k_per_hour(min(jobs, len(running))), force=forced,
                             measured=estimate.seconds_per_weight() is not None)
            forced = False
            if ended:
                break
            try:
                runner.wait(timeout=min(1.0, args.interval))
            except subprocess.TimeoutExpired:
                pass
    except BrokenPipeError:
        # The reader of the output has gone: the units stop at their checkpoints, as on Ctrl-C.
        if runner is not None and runner.poll() is None:
            runner.send_signal(signal.SIGTERM)
            runner.wait()
        raise

    states = plan_states(plan)
    display.progress(plan, [s.progress for s in states], time.monotonic() - start, None, None, final=True)
    records, _ = read_records([os.path.join(u.dir, RESULTS_FILE) for u in plan.units], strict=False)
    unfinished = [s for s in states if not s.finished]
    print(found_line(records, so_far=bool(unfinished)), flush=True)
    again = f"{shlex.quote(args.program)} run --dir {shlex.quote(plan.dir)}"
    if stopped:
        print(f"varn-batch: stopped; '{again}' continues where the units left off", file=sys.stderr)
        return 128 + stopped[0]
    for s in unfinished:
        print(f"varn-batch: unit {s.unit.number} did not finish ({s.describe()}); "
              f"see {os.path.join(s.unit.dir, LOG_FILE)}", file=sys.stderr)
    if unfinished:
        print(f"varn-batch: {len(unfinished)} of {count_of(len(states), 'unit')} "
              f"{'is' if len(unfinished) == 1 else 'are'} not finished; '{again}' runs "
              f"{'it' if len(unfinished) == 1 else 'them'} again", file=sys.stderr)
        return 1
    where = f"--dir {shlex.quote(plan.dir)}"
    print(f"Next: {shlex.quote(args.program)} collect {where}    (merges and checks the results)\n"
          f"      {shlex.quote(args.program)} report {where}     (the counts by length against the prediction)")
    return 0
