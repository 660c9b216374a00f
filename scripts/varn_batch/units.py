"""The units: varn-batch status, which shows what each unit is doing, and varn-batch unit,
which runs one unit as GNU parallel and the Slurm array run it: lock it, run varn in the unit's
directory (again, a bounded number of times, when it is killed) and record how its run ended
in the unit's outcome file."""

import fcntl
import os
import re
import resource
import signal
import subprocess
import sys
import threading
import time

from .common import (count_of, die_with_parent, format_long_duration, fail, holders_of_lock, open_regular_append,
                     read_regular_text, remove_quietly, signal_name, write_atomically)
from .estimate import finish_after
from .facts import K_WEIGHT, PASSES
from .model import (JOBLOG_FILE, LOCK_FILE, LOG_FILE, OUTCOME_FILE, RUNNER_FILE, Plan, Progress, Usage, plan_states,
                    read_joblog, record_usage, summary_line)


def time_line(plan, states, now):
    """The CPU time used, the time remaining and the expected end, like GNU parallel's --eta:
    the remaining work at the rates the units' varn runs measured (CPU and wall seconds per unit
    of pass work), or the plan's estimate before any pass is measured, spread over the units that
    run."""
    usage = [Usage(state.unit, state.progress, now) for state in states if not state.missing]
    used = sum(u.seconds for u in usage)
    work = sum(u.work for u in usage)
    text = f"Time: CPU used {format_long_duration(used)}"
    waiting = [s.progress for s in states if not s.finished and not s.running and not s.missing]
    running = [s.progress for s in states if s.running]
    if not waiting and not running:
        return text + ("; finished" if all(s.finished for s in states) else "")
    if work:  # CPU seconds and wall seconds per unit of pass work
        rate, pace = sum(u.measured for u in usage) / work, sum(u.elapsed for u in usage) / work
        basis = f"at the rate of {count_of(measured_passes(usage), 'pass', 'passes')} measured"
    elif plan.seconds_per_k():
        rate = pace = plan.seconds_per_k() / K_WEIGHT
        basis = "by the plan's estimate"
    else:
        return text + "; remaining unknown (no pass measured yet, and the plan has no estimate)"
    left = sum(p.remaining_work() for p in running + waiting) * rate
    if not running:
        return text + f"; remaining ~{format_long_duration(left)} of CPU {basis} (no unit runs now)"
    wall = finish_after([p.remaining_work() * pace for p in running],
                        [p.remaining_work() * pace for p in waiting], len(running))
    end = time.strftime("%a %d %b %H:%M:%S", time.localtime(now + wall))
    return (text + f"; remaining ~{format_long_duration(wall)} with {count_of(len(running), 'unit')} running "
            f"({format_long_duration(left)} of CPU {basis}); expected end {end}")


def measured_passes(usage):
    """Roughly how many passes the measured work is: a unit of pass work is a class pair."""
    return round(sum(u.work for u in usage) * PASSES / K_WEIGHT)


def joblog_line(jobs):
    """What the joblog says of the jobs that 'run' started: how many, how they ended, how long."""
    endings = {}
    for job in jobs:
        endings[job.ending()] = endings.get(job.ending(), 0) + 1
    said = ", ".join(f"{count} with {ending}" if ending.startswith("exit") else f"{count} {ending}"
                     for ending, count in sorted(endings.items()))
    last = max(job.start + job.runtime for job in jobs)
    return (f"Jobs: {count_of(len(jobs), 'unit job')} of 'varn-batch run' in {JOBLOG_FILE} ({said}), "
            f"{format_long_duration(sum(job.runtime for job in jobs))} in all, the last ended "
            f"{time.strftime('%a %d %b %H:%M', time.localtime(last))}")


def command_status(args):
    plan = Plan(args.dir)
    states = plan_states(plan)
    progress = [state.progress for state in states]
    running = [state.unit.number for state in states if state.running]
    jobs = read_joblog(plan)
    last_job = {job.unit: job for job in jobs}
    print(f"Plan {plan.dir}: K {plan.kmin}..{plan.kmax}, SHIFT {plan.shift}, "
          f"{plan.total} admissible K in {count_of(len(plan.units), 'unit')}")
    if args.units:
        for state in states:
            p = state.progress
            described = state.describe()
            runner = last_runner(p.unit) if not state.missing else None
            if runner:
                described += f"; last run by {runner}"
            job = last_job.get(p.unit.number)
            if job:
                described += f"; its last job of 'run' took {format_long_duration(job.runtime)}, {job.ending()}"
            print(f"  unit {p.unit.number} {p.unit.name} K {p.unit.kmin}..{p.unit.kmax}"
                  f" ({p.unit.count} K): {100 * p.fraction():.2f}%, {described}")
    print(f"Progress: {summary_line(plan, progress)}, {count_of(len(running), 'unit')} running")
    counts = {word: sum(state.word == word for state in states)
              for word in ("finished", "running", "waiting", "failed")}
    print("Units: " + ", ".join(f"{count} {word}" for word, count in counts.items()))
    print(time_line(plan, states, time.time()))
    if jobs:
        print(joblog_line(jobs))
    for state in states:
        if state.progress.note.startswith(("damaged", "unreadable")) and not state.missing:
            print(f"Warning: unit {state.unit.number}: {state.progress.note}")
        elif state.reason:
            print(f"Failed: unit {state.unit.number}: {state.reason}" +
                  ("" if state.missing else f"; see {os.path.join(state.unit.dir, LOG_FILE)}"))


# Who ran a unit last: "slurm ARRAY-JOB TASK JOB NODE RESTARTS" for a Slurm array task,
# "local HOST" for 'varn-batch run', one line in unit-NNNN/.varn-batch.runner, replaced
# (never written through a link) each time a runner starts varn on the unit.

def record_runner(unit):
    env = os.environ
    words = ["local", os.uname().nodename]
    if env.get("SLURM_JOB_ID"):
        words = ["slurm", env.get("SLURM_ARRAY_JOB_ID", env["SLURM_JOB_ID"]),
                 env.get("SLURM_ARRAY_TASK_ID", "-"), env["SLURM_JOB_ID"],
                 env.get("SLURMD_NODENAME", "?"), env.get("SLURM_RESTART_COUNT", "0")]
    words = [re.sub(r"[^\w.:+-]", "?", word) or "?" for word in words]
    try:
        write_atomically(os.path.join(unit.dir, RUNNER_FILE), " ".join(words) + "\n")
    except OSError as error:  # the record is a convenience: the unit runs without it
        print(f"varn-batch: unit {unit.number}: cannot record its runner ({error})",
              file=sys.stderr)


def last_runner(unit):
    """The runner record of the unit in words for 'status', or None."""
    try:
        words = read_regular_text(os.path.join(unit.dir, RUNNER_FILE)).split()
    except OSError:
        return None
    if len(words) == 6 and words[0] == "slurm":
        array_job, task, job, node, restarts = words[1:]
        text = f"Slurm job {array_job}_{task} (job id {job}) on {node}"
        if restarts not in ("0", "?"):
            text += f", requeued {restarts}x"
        return text
    if len(words) == 2 and words[0] == "local":
        return f"varn-batch run on {words[1]}"
    return None


def shown_message(line):
    """A line of varn's standard error as a message shows it: escaped and shortened."""
    text = line.rstrip(b"\r\n").decode("utf-8", errors="backslashreplace")
    text = "".join(c if c.isprintable() else ascii(c)[1:-1] for c in text)
    return text if len(text) <= 200 else text[:200] + "..."


def copy_errors(stream, log, last):
    """Copies varn's standard error into the log and keeps its last line: the fatal message."""
    for line in stream:
        os.write(log, line)
        if line.strip():
            last[:] = [line]


def run_varn_once(unit, shift, varn, lock, log, stopped, last_error):
    """Runs varn in the unit's directory until it ends, its CPU time and the passes it did
    recorded in the unit's usage file; its exit status (negative: a signal)."""
    me = os.getpid()
    before = Progress(unit, shift).passes
    record_usage(unit, f"start {before} {time.time():.3f}")
    used, began = resource.getrusage(resource.RUSAGE_CHILDREN), time.monotonic()
    # varn holds the unit's lock too (the descriptor is passed on), for as long as it runs.
    child = subprocess.Popen([varn], cwd=unit.dir, stdin=subprocess.DEVNULL, stdout=log,
                             stderr=subprocess.PIPE, pass_fds=(lock,), preexec_fn=lambda: die_with_parent(me))
    copier = threading.Thread(target=copy_errors, args=(child.stderr, log, last_error), daemon=True)
    copier.start()

    def stop(signum, frame):
        stopped.append(signum)
        if child.poll() is None:
            child.send_signal(signum)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)
    status = child.wait()
    now = resource.getrusage(resource.RUSAGE_CHILDREN)
    seconds = now.ru_utime - used.ru_utime + now.ru_stime - used.ru_stime
    record_usage(unit, f"run {seconds:.3f} {time.monotonic() - began:.3f} {before} {Progress(unit, shift).passes}")
    copier.join(timeout=10)
    child.stderr.close()
    return status


def command_unit(args):
    parent = os.getppid()
    die_with_parent(parent)
    plan = Plan(args.dir)
    unit = plan.unit(args.number)
    if not os.path.isdir(unit.dir):
        fail(f"unit {unit.number}: its directory {unit.dir} is missing", 1)
    if args.retries < 0:
        fail(f"--retries needs 0 or more, not {args.retries}")
    varn = args.varn or plan.settings.get("varn")
    if not varn or not os.access(varn, os.X_OK):
        fail(f"unit {unit.number}: cannot run varn program {varn!r}", 1)
    lock = os.open(os.path.join(unit.dir, LOCK_FILE), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o644)
    for attempt in range(10):  # 'status' probes the lock for an instant; wait that out
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except OSError:
            time.sleep(0.1)
    else:
        if not args.wait:
            fail(f"unit {unit.number} is already running (another runner or Slurm task)", 1)
        fcntl.flock(lock, fcntl.LOCK_EX)  # the runner's units held elsewhere: until they are let go
    # A varn started in the directory by other means (by hand, by an old runner) holds only the
    # directory's lock: wait for it as well, or leave the unit to it.
    while holders_of_lock(unit.dir):
        if not args.wait:
            fail(f"unit {unit.number} is already running (varn pid "
                 f"{' '.join(map(str, holders_of_lock(unit.dir)))} in its directory)", 1)
        time.sleep(1)
    if Progress(unit, plan.shift).finished:
        return 0
    record_runner(unit)

    outcome_path = os.path.join(unit.dir, OUTCOME_FILE)
    remove_quietly(outcome_path)

    def record(outcome):
        try:
            write_atomically(outcome_path, outcome + "\n")
        except OSError as error:
            print(f"varn-batch: unit {unit.number}: cannot record its outcome ({error.strerror}): {outcome}",
                  file=sys.stderr)

    try:
        log = open_regular_append(os.path.join(unit.dir, LOG_FILE))
    except OSError as error:
        record(f"failed: cannot open {os.path.join(unit.dir, LOG_FILE)} ({error.strerror})")
        print(f"varn-batch: unit {unit.number}: cannot open {os.path.join(unit.dir, LOG_FILE)} ({error.strerror})",
              file=sys.stderr)
        return 1

    stopped = []
    for attempt in range(args.retries + 1):
        last_error = []
        status = run_varn_once(unit, plan.shift, varn, lock, log, stopped, last_error)
        if status == 0 and Progress(unit, plan.shift).finished:
            remove_quietly(outcome_path)
            return 0
        if stopped:
            record(f"stopped: by {signal_name(stopped[0])}")
            return 128 + stopped[0]
        if status < 0:
            reason, code = f"varn was killed by {signal_name(-status)}", 128 - status
        elif status == 0:  # recorded; the exit status stays varn's own
            reason, code = "varn ended with status 0 before the unit's range was finished", 0
        else:
            message = shown_message(last_error[0]) if last_error else ""
            reason, code = f"varn ended with exit status {status}" + (f": {message}" if message else ""), status
        # A fatal exit (status 1) comes with its message, and a restart would meet it again.
        again = status != 1 and attempt < args.retries
        log_path = os.path.join(unit.dir, LOG_FILE)
        if again:
            os.write(log, f"varn-batch: {reason}; resuming (restart {attempt + 1} of {args.retries})\n".encode())
            print(f"varn-batch: unit {unit.number}: {reason}; see {log_path}; resuming it from its "
                  f"checkpoint (restart {attempt + 1} of {args.retries})", file=sys.stderr, flush=True)
            continue
        runs = f" (after {count_of(attempt, 'restart')})" if attempt else ""
        record(f"failed: {reason}{runs}")
        print(f"varn-batch: unit {unit.number} failed: {reason}{runs}; see {log_path}", file=sys.stderr, flush=True)
        return code
    return 1

