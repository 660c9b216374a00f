#!/usr/bin/env python3
# varn-batch as a hostile or careless user meets it: paths that a shell would take apart, two
# plans at once, every user error (one line, the documented status, nothing half-made), bytes
# that are not UTF-8, unfinished plans, units that die, and a runner that is killed.
#
# The fast scenarios run the units with the recording driver (the real driver, files and
# checkpoints, with a per-K search that takes milliseconds); the slow ones with the real varn.
#
# usage: batch_reliability_test.py SCENARIO --script varn-batch --varn varn
#            --recorder varn_recording_driver --check varn-check --work DIR
import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import (batch_package, expect, failures, follow, fresh_dir, hold, hold_each,  # noqa: E402
                     plan_units, program_in, release, release_all, signal_pending, wait_until, write)



def batch(*args, cwd=None, timeout=120, script=None):
    return subprocess.run([script or ARGS.script, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          timeout=timeout, errors="replace")


def units_of(plan_dir):
    """(directory, kmin, kmax) of every unit of the manifest."""
    return [(os.path.join(plan_dir, name), kmin, kmax) for name, kmin, kmax, _ in plan_units(plan_dir)]


def one_line_refusal(result, status, what):
    """A user error: the given status, one line on standard error, no traceback."""
    lines = result.stderr.strip().splitlines()
    expect(result.returncode == status and len(lines) == 1 and "Traceback" not in result.stderr
           and lines[0].startswith("varn-batch: "),
           f"{what}: status {result.returncode} (expected {status}), stderr:\n{result.stderr}{result.stdout}")


def files_under(path):
    found = set()
    for root, dirs, files in os.walk(path):
        found |= {os.path.join(root, name) for name in dirs + files}
    return found


def processes_in(directory):
    """The pids whose working directory lies in directory."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                cwd = os.readlink(f"/proc/{entry}/cwd")
            except OSError:
                continue
            if cwd == directory or cwd.startswith(directory + "/"):
                pids.append(int(entry))
    return pids


def state_k(unit_dir):
    """The K of the unit's state record, None before there is a whole one."""
    try:
        with open(os.path.join(unit_dir, "VARN-state.txt")) as f:
            return int(f.read().split()[3])
    except (OSError, IndexError, ValueError):
        return None


# ---------------------------------------------------------------------------------------

# Each component holds something a shell would act on; the marker files say whether one did.
# The plan directory is all of them nested, given relative to the working directory, so that
# its first word begins with "-".
HOSTILE_NAMES = [
    "-leading-dash",
    "with space",
    "semi;touch MARK-semi;x",
    "dollar $(touch MARK-dollar) $HOME",
    "back `touch MARK-back`",
    "quotes 'single' \"double\"",
    "non-ASCII Käse ☃",
]


def scenario_hostile_paths():
    root = fresh_dir(ARGS.work, "hostile")
    relative = os.path.join(*HOSTILE_NAMES)
    plan_dir = os.path.join(root, relative)
    # The programs lie in such a directory too: varn-batch with its package, and the varn and
    # varn-check beside it, which plan finds there.
    programs = os.path.join(root, "bin " + " ".join(HOSTILE_NAMES[1:]))
    os.makedirs(programs)
    for source, name in ((ARGS.script, "varn-batch"), (ARGS.recorder, "varn"), (ARGS.check, "varn-check")):
        shutil.copy2(source, os.path.join(programs, name))
    shutil.copytree(os.path.join(batch_package(ARGS.script), "varn_batch"), os.path.join(programs, "varn_batch"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    script = os.path.join(programs, "varn-batch")

    def batch(*args, cwd=None):
        return globals()["batch"](*args, cwd=cwd, script=script)

    result = batch("plan", 1, 40, 0, "--units", 3, "--no-estimate", f"--dir={relative}", cwd=root)
    expect(result.returncode == 0, f"plan\n{result.stderr}")
    with open(os.path.join(plan_dir, "varn-batch.plan")) as f:
        manifest = f.read()
    expect(f"varn {os.path.join(programs, 'varn')}\n" in manifest, f"the plan's varn\n{manifest}")
    result = batch("run", "--interval", 1, f"--dir={relative}", cwd=root)
    expect(result.returncode == 0 and "3/3 units finished, 100.00% done" in result.stdout,
           f"run\n{result.stdout}{result.stderr}")
    for unit_dir, kmin, kmax in units_of(plan_dir):
        with open(os.path.join(unit_dir, "VARN-state.txt")) as f:
            expect(f.read() == f"{kmin} {kmax} 0 {kmax + 1} 0 7\n", f"{unit_dir} not finished")
    result = batch("status", "--units", f"--dir={relative}", cwd=root)
    expect(result.returncode == 0 and "Units: 3 finished" in result.stdout, f"status\n{result.stdout}")
    result = batch("collect", f"--dir={relative}", cwd=root)
    expect(result.returncode == 0, f"collect\n{result.stdout}{result.stderr}")
    # The Slurm script runs a unit with the same words (started directly, as a task would be).
    state = os.path.join(units_of(plan_dir)[0][0], "VARN-state.txt")
    os.remove(state)
    task = subprocess.run([os.path.join(plan_dir, "varn-batch.slurm")], cwd=root, capture_output=True,
                          text=True, env=dict(os.environ, SLURM_ARRAY_TASK_ID="1"), timeout=60)
    expect(task.returncode == 0 and os.path.exists(state), f"Slurm task\n{task.stderr}")
    markers = [path for path in files_under(root) | files_under(ARGS.work) if os.path.basename(path).startswith("MARK-")]
    expect(not markers, f"a shell ran words of a path: {markers}")


def scenario_plan_race():
    # Two plans at once on one directory, with different SHIFTs and unit counts, four times:
    # one is refused and changes nothing, the other's plan is whole and its own.
    for round_number in range(4):
        plan_dir = os.path.join(ARGS.work, "race")
        shutil.rmtree(plan_dir, ignore_errors=True)
        if round_number % 2:
            os.makedirs(plan_dir)  # an existing, empty directory as well as a new one
        racers = [subprocess.Popen([ARGS.script, "plan", "1", "200000", str(shift), "--units", str(units),
                                    "--dir", plan_dir, "--varn", ARGS.recorder, "--check", ARGS.check],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                  for shift, units in ((0, 300), (5, 200))]
        outcomes = [(racer.wait(timeout=120), racer.stderr.read()) for racer in racers]
        for racer in racers:
            racer.stdout.close()
            racer.stderr.close()
        winners = [i for i, (status, _) in enumerate(outcomes) if status == 0]
        what = f"round {round_number}: statuses {[o[0] for o in outcomes]}"
        if not expect(len(winners) == 1, f"{what}: not exactly one plan made\n{outcomes}"):
            continue
        loser = outcomes[1 - winners[0]]
        expect(loser[0] == 1 and "Traceback" not in loser[1] and loser[1].count("\n") == 1,
               f"{what}: the refusal\n{loser[1]}")
        shift, count = ((0, 300), (5, 200))[winners[0]]
        units = units_of(plan_dir)
        expect(len(units) == count, f"{what}: {len(units)} units, expected {count}")
        inis = {open(os.path.join(u[0], "VARN-ini.txt")).read() for u in units}
        expect(all(ini.split()[2] == str(shift) for ini in inis), f"{what}: units of another SHIFT")
        names = sorted(n for n in os.listdir(plan_dir) if n.startswith("unit-"))
        expect(names == sorted(os.path.basename(u[0]) for u in units), f"{what}: stray unit directories")
        expect(not [n for n in os.listdir(plan_dir) if n.endswith(".new")], f"{what}: temporaries left")


def scenario_user_errors():
    root = fresh_dir(ARGS.work, "errors")
    plain = os.path.join(root, "plain-file")
    write(plain, "")
    target = os.path.join(root, "target")
    plan_args = ["--varn", ARGS.recorder, "--check", ARGS.check]
    cases = [
        # arguments, exit status
        (["plan", 1, 10, 0, "--units", 0, "--dir", target], 2),
        (["plan", 1, 10, 0, "--units", -3, "--dir", target], 2),
        (["plan", 1, 10, 0, "--k-per-unit", 0, "--dir", target], 2),
        (["plan", 1, 10, 0, "--units", 2, "--dir", os.path.join(plain, "below", "it")], 2),
        (["plan", 1, 10, 0, "--units", 2, "--dir", "/proc/varn-batch-cannot-be-made/x"], 2),
        (["plan", 1, 10, 0, "--units", 2, "--dir", os.path.join(target, "line\nend")], 2),  # no Slurm script can name it
        # SHIFTs whose largest candidates start their scans at 2^62, as varn refuses them
        (["plan", 1, 1, 17773, "--units", 1, "--dir", target], 2),
        (["plan", 587342210, 587342217, 15239, "--units", 1, "--dir", target], 2),
        # argparse's own errors, in one line too
        (["plan", 1, 10, "--dir", target], 2),
        (["plan", 1, 10, 0, "--units", "x", "--dir", target], 2),
        (["plan", 1, 10, 0, "--units", 2, "--k-per-unit", 2, "--dir", target], 2),
        (["report", os.path.join(root, "absent.txt")], 2),

        (["report", plain, "--longest", -1], 2),
    ]
    for arguments, status in cases:
        result = batch(*arguments, *plan_args)
        one_line_refusal(result, status, f"varn-batch {arguments}")
        expect(not os.path.exists(target) and not os.path.exists(os.path.join(plain, "below")),
               f"{arguments}: something was left behind")
    for arguments, message in ((["pass", 29, 0], "K must be an admissible K"), (["pass", 1, 7], "ITER is a pass of K, 0..6"),
                               (["pass", 1, -1], "ITER is a pass of K"),
                               (["pass", 1, 0, "--shift", 17773], "SHIFT must lie in 0..17772, the largest that works"),
                               (["pass", 1, 0, "--varn", os.path.join(root, "absent-varn")], "cannot find the varn")):
        result = batch(*arguments)
        one_line_refusal(result, 2, f"varn-batch {arguments}")
        expect(message in result.stderr, f"varn-batch {arguments}: {result.stderr}")
    result = batch("plan", 1, 1, 17772, "--units", 1, "--dir", target, *plan_args)
    expect(result.returncode == 0, f"the largest working SHIFT of K = 1 was refused\n{result.stderr}")
    shutil.rmtree(target)
    result = batch("plan", 1, 1, 17773, "--units", 1, "--dir", target, *plan_args)
    expect("the largest SHIFT that works for this range is 17772" in result.stderr, result.stderr)
    result = batch("plan", 587342210, 587342217, 15239, "--units", 1, "--dir", target, *plan_args)
    expect("the largest SHIFT that is safe for this range is 4595; up to SHIFT 15238 a unit starts" in result.stderr,
           result.stderr)
    # Between the safe and the working SHIFT a plan is made, with a warning that names both.
    for shift, warned in ((15238, True), (4596, True), (4595, False)):
        shutil.rmtree(target, ignore_errors=True)
        result = batch("plan", 587342210, 587342217, shift, "--units", 1, "--dir", target, *plan_args)
        expect(result.returncode == 0, f"SHIFT {shift} of K = 587342217 was refused\n{result.stderr}")
        expect(("SHIFT 4595 or less is safe" in result.stderr) == warned, f"SHIFT {shift}: warning\n{result.stderr}")

    # A directory that holds anything but the plan lock (a checkout, a home directory; by
    # default the working directory) is refused, status 1, and left as it was; one that holds
    # only the lock of an earlier refused plan takes a plan.
    occupied = os.path.join(root, "occupied")
    os.makedirs(os.path.join(occupied, "src"))
    write(os.path.join(occupied, "README.md"), "a project\n")
    for arguments, cwd in (([], occupied), (["--dir", occupied], None), (["--dir", "."], occupied)):
        result = batch("plan", 1, 10, 0, "--units", 2, *arguments, *plan_args, cwd=cwd)
        one_line_refusal(result, 1, f"plan {arguments} in a directory that holds other files")
        expect("is not empty (README.md, src): a plan is made in a new or an empty directory" in result.stderr,
               f"the refusal does not say why: {result.stderr}")
        expect(sorted(os.listdir(occupied)) == ["README.md", "src"], f"plan {arguments} changed {os.listdir(occupied)}")
    locked = os.path.join(root, "locked")
    os.makedirs(locked)
    write(os.path.join(locked, ".varn-batch.lock"), "")
    result = batch("plan", 1, 10, 0, "--units", 2, "--dir", locked, *plan_args)
    expect(result.returncode == 0, f"a directory with the plan lock alone was refused\n{result.stderr}")

    plan_dir = os.path.join(root, "plan")
    batch("plan", 1, 30, 0, "--units", 3, "--dir", plan_dir, *plan_args)
    for arguments in (["run", "--interval", 0], ["run", "--interval", -5], ["run", "--interval", "nan"],
                      ["run", "--jobs", 0], ["run", "--jobs", -1], ["run", "--retries", -1],
                      ["collect", "--output", os.path.join(root, "missing", "merged.txt")],
                      ["collect", "--output", root]):
        result = batch(*arguments, "--dir", plan_dir)
        one_line_refusal(result, 2, f"varn-batch {arguments}")
    expect(not os.path.exists(os.path.join(root, "missing")), "collect made the missing directory")

    # A results file that is a directory: one line, status 1, no merged file.
    units = units_of(plan_dir)
    os.mkdir(os.path.join(units[1][0], "SOL-VARN.txt"))
    result = batch("collect", "--partial", "--dir", plan_dir)
    one_line_refusal(result, 1, "collect with a results file that is a directory")
    expect(not os.path.exists(os.path.join(plan_dir, "SOL-VARN-merged.txt")), "a merged file was written")
    os.rmdir(os.path.join(units[1][0], "SOL-VARN.txt"))

    # A deleted unit directory: status calls it failed and says why, run runs the others and
    # exits 1 naming it, collect fails even with --partial.
    shutil.rmtree(units[1][0])
    out = batch("status", "--units", "--dir", plan_dir).stdout
    expect(re.search(r"unit 2 unit-0002 .*: 0\.00%, failed \(its directory .* is missing", out), out)
    result = batch("run", "--interval", 1, "--dir", plan_dir)
    expect(result.returncode == 1 and "Traceback" not in result.stderr and
           "unit 2 cannot run: its directory" in result.stderr, f"run\n{result.stdout}{result.stderr}")
    expect(not os.path.exists(units[1][0]), "run made the deleted unit directory")
    with open(os.path.join(units[0][0], "VARN-state.txt")) as f:
        expect(f.read().split()[3] == str(units[0][2] + 1), "run left the other units unfinished")
    result = batch("collect", "--dir", plan_dir)
    expect(result.returncode == 3 and "unit 2: its directory" in result.stderr, f"collect\n{result.stderr}")
    result = batch("collect", "--partial", "--dir", plan_dir)
    expect(result.returncode == 3 and "unit 2 has lost its directory" in result.stderr,
           f"collect --partial\n{result.stderr}")


def scenario_collect():
    plan_dir = os.path.join(fresh_dir(ARGS.work, "collect-bytes"), "plan")
    batch("plan", 1, 30, 0, "--units", 2, "--dir", plan_dir, "--varn", ARGS.recorder, "--check", ARGS.check)
    (first, kmin1, kmax1), (second, kmin2, kmax2) = units_of(plan_dir)
    # Bytes that are not UTF-8 are merged as they stand (and fail the check as malformed).
    write(os.path.join(first, "SOL-VARN.txt"), b"10 1 272809\n10 1 \xff\xfe27\n")
    write(os.path.join(second, "SOL-VARN.txt"), b"12 1 83956937\r\n10 1 272809\n")
    merged = os.path.join(plan_dir, "SOL-VARN-merged.txt")
    result = batch("collect", "--partial", "--dir", plan_dir)
    with open(merged, "rb") as f:
        expect(f.read() == b"12 1 83956937\n10 1 272809\n10 1 \xff\xfe27\n", "merged bytes")
    expect(result.returncode == 1 and "MALFORMED" in result.stdout, f"collect\n{result.stdout}")

    # An unfinished plan: exit status 3 without --partial (the merged file is written and
    # checked all the same), 0 with it, and 0 once every unit has finished.
    write(os.path.join(first, "SOL-VARN.txt"), "10 1 272809\n")
    write(os.path.join(first, "VARN-state.txt"), f"{kmin1} {kmax1} 0 {kmax1 + 1} 0 7\n")
    result = batch("collect", "--dir", plan_dir)
    expect(result.returncode == 3 and "give --partial" in result.stderr, f"unfinished\n{result.stderr}")
    expect(open(merged).read() == "12 1 83956937\n10 1 272809\n", "the merged file of an unfinished plan")
    expect(batch("collect", "--partial", "--dir", plan_dir).returncode == 0, "collect --partial")
    write(os.path.join(second, "VARN-state.txt"), f"{kmin2} {kmax2} 0 {kmax2 + 1} 0 7\n")
    expect(batch("collect", "--dir", plan_dir).returncode == 0, "collect of a finished plan")
    # A record beyond the unit's range, which varn refuses, is a failed unit, not a finished one.
    write(os.path.join(second, "VARN-state.txt"), f"{kmin2} {kmax2} 0 500 0 7\n")
    out = batch("status", "--units", "--dir", plan_dir).stdout
    expect(re.search(r"unit 2 unit-0002 .*: 0\.00%, failed \(damaged state file .* resumes at K=500", out), out)
    expect(batch("collect", "--dir", plan_dir).returncode == 3, "collect with a unit varn refuses")


def scenario_states():
    """Each unit state that status tells apart: finished, running, waiting, failed (reason)."""
    plan_dir = os.path.join(fresh_dir(ARGS.work, "states"), "plan")
    batch("plan", 1, 40, 0, "--units", 4, "--dir", plan_dir, "--varn", ARGS.recorder, "--check", ARGS.check)
    units = units_of(plan_dir)
    write(os.path.join(units[1][0], "VARN-state.txt"), "damaged")
    write(os.path.join(units[2][0], "VARN-state.txt"), f"{units[2][1]} {units[2][2]} 0 {units[2][2]} 3 7\n")
    lock = os.open(os.path.join(units[2][0], ".varn-batch.lock"), os.O_RDWR | os.O_CREAT)
    fcntl.flock(lock, fcntl.LOCK_EX)
    # Unit 3's lock is held (it runs elsewhere); run --jobs 1 runs unit 1 and 4, fails on 2 and
    # waits for 3: stop it while it waits.
    runner = subprocess.Popen([ARGS.script, "run", "--jobs", "1", "--interval", "1", "--dir", plan_dir],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    wait_until(lambda: all(os.path.exists(os.path.join(units[i][0], name))
                           for i, name in ((0, "varn.log"), (1, "varn-batch.outcome"), (3, "varn.log"))),
               "units 1, 2 and 4 have run", timeout=60)
    wait_until(lambda: state_k(units[3][0]) == units[3][2] + 1, "unit 4 has finished", timeout=60)
    out = batch("status", "--units", "--dir", plan_dir).stdout
    runner.send_signal(signal.SIGTERM)
    output = runner.communicate(timeout=30)[0]
    expect(runner.returncode == 128 + signal.SIGTERM, f"runner status {runner.returncode}\n{output}")
    expect(re.search(r"^Unit 3 is running in another process \(pid [0-9 ]*\b%d\b" % os.getpid(), output, re.M),
           f"the runner did not name the process that holds unit 3\n{output}")
    os.close(lock)
    expected = [r"unit 1 unit-0001 .*: 100\.00%, finished(; last run by .*)?$",
                r"unit 2 unit-0002 .*: 0\.00%, failed \(damaged state file",
                r"unit 3 unit-0003 .*%, running, at K=\d+ ITER=3/7$",
                r"unit 4 unit-0004 .*: 100\.00%, finished(; last run by .*)?$",
                r"^Units: 2 finished, 1 running, 0 waiting, 1 failed$"]
    for pattern in expected:
        expect(re.search(pattern, out, re.M), f"no {pattern!r} in status\n{out}")
    # The failure is a record varn refuses: its message is the reason, and no restart repeats it.
    with open(os.path.join(units[1][0], "varn-batch.outcome")) as f:
        outcome = f.read()
    expect(outcome == "failed: varn ended with exit status 1: Cannot parse VARN-state.txt !!!\n", outcome)
    expect("restart" not in output, f"a unit that stopped with a message was restarted\n{output}")
    # Once the lock is let go and nothing ran, unit 3 is waiting.
    out = batch("status", "--units", "--dir", plan_dir).stdout
    expect(re.search(r"unit 3 unit-0003 .*%, waiting, at K=\d+ ITER=3/7$", out, re.M), out)


def scenario_endings():
    """How a unit's varn ended, as the runner, the outcome file and status say it: killed by a
    signal (resumed R times, then failed), ended early with status 0, or with a message."""
    root = fresh_dir(ARGS.work, "endings")
    plan_dir = os.path.join(root, "plan")
    batch("plan", 1, 20, 0, "--units", 2, "--no-estimate", "--dir", plan_dir, "--varn", ARGS.recorder,
          "--check", ARGS.check)
    cases = [
        # program, --retries, reason, restart lines
        ("kill -KILL $$", 2, "varn was killed by SIGKILL (after 2 restarts)", 2),
        ("kill -TERM $$", 1, "varn was killed by SIGTERM (after 1 restart)", 1),
        ("exit 0", 0, "varn ended with status 0 before the unit's range was finished", 0),
        ("echo 'Cannot write to SOL-VARN.txt !!!' >&2; exit 1", 3,
         "varn ended with exit status 1: Cannot write to SOL-VARN.txt !!!", 0),  # no restart after a message
    ]
    for number, (body, retries, reason, restarts) in enumerate(cases):
        program = os.path.join(root, f"varn-{number}")
        write(program, f"#!/bin/sh\n{body}\n")
        os.chmod(program, 0o755)
        result = batch("run", "--jobs", 1, "--retries", retries, "--varn", program, "--dir", plan_dir)
        what = f"{body!r} with --retries {retries}"
        output = result.stdout + result.stderr  # the units' messages come through GNU parallel
        expect(result.returncode == 1 and output.count(f"varn-batch: unit 1 failed: {reason}; see ") == 1,
               f"{what}: run\n{output}")
        expect(len(re.findall(r"^varn-batch: unit 1: .*resuming it from its checkpoint", output, re.M)) == restarts,
               f"{what}: not {restarts} restarts\n{output}")
        with open(os.path.join(units_of(plan_dir)[0][0], "varn-batch.outcome")) as f:
            expect(f.read() == f"failed: {reason}\n", f"{what}: outcome file")
        out = batch("status", "--units", "--dir", plan_dir).stdout
        expect(f"0.00%, failed ({reason}), not started;" in out and "Units: 0 finished, 0 running, 0 waiting, 2 failed" in out,
               f"{what}: status\n{out}")


def scenario_progress():
    """A progress line at the start, plain lines in a log, one redrawn line with a bar on a
    terminal."""
    plan_dir = os.path.join(fresh_dir(ARGS.work, "progress"), "plan")
    batch("plan", 1, 60, 0, "--units", 3, "--dir", plan_dir, "--varn", ARGS.recorder, "--check", ARGS.check)
    # Records the units found (the recorder finds none of its own), one of them in two units; each
    # one the search could write (an admissible K), as the summary counts no other lines.
    units = units_of(plan_dir)
    write(os.path.join(units[0][0], "SOL-VARN.txt"), "10 1 2148804868924891\n12 7 83956937\n")
    write(os.path.join(units[2][0], "SOL-VARN.txt"), "10 1 2148804868924891\n11 44 2000003\n")
    result = batch("run", "--interval", 3600, "--dir", plan_dir)
    lines = result.stdout.splitlines()
    expect(result.returncode == 0 and "\r" not in result.stdout and "\x1b" not in result.stdout,
           f"log output\n{result.stdout!r}")
    # Until a pass has ended in this run, the remaining time is the plan's estimate, and says so.
    expect(any(re.match(r"Progress: 0/3 units finished, 0\.00% done, elapsed 0:00:00, "
                        r"remaining ~\d+:\d\d:\d\d by the plan's estimate$", line)
               for line in lines), f"no progress line at the start\n{result.stdout}")
    # The end: the last progress line, what was found, and the next commands with this --dir.
    ending = [r"Progress: 3/3 units finished, 100\.00% done, elapsed \d+:\d\d:\d\d",
              r"Found 3 progressions: 1 of 10 terms, 1 of 11 terms, 1 of 12 terms; the longest: 12 terms, "
              r"K=7, first term 83956937",
              rf"Next: {re.escape(ARGS.script)} collect --dir {re.escape(plan_dir)} +\(merges and checks the results\)",
              rf"      {re.escape(ARGS.script)} report --dir {re.escape(plan_dir)} +\(the counts by length .*\)"]
    expect(len(lines) >= 4 and all(re.fullmatch(want, line) for want, line in zip(ending, lines[-4:])),
           f"the end of the run\n{result.stdout}")

    for unit_dir, _, _ in units_of(plan_dir):
        os.remove(os.path.join(unit_dir, "VARN-state.txt"))
    pid, terminal = pty.fork()
    if pid == 0:
        os.execv(ARGS.script, [ARGS.script, "run", "--interval", "3600", "--dir", plan_dir])
    seen, deadline = b"", time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([terminal], [], [], 1)
        if ready:
            try:
                chunk = os.read(terminal, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    # The terminal's end comes as the process ends; one still running then is ended here, so
    # that nothing is left behind.
    ended, status = os.waitpid(pid, os.WNOHANG)
    wait_end = time.monotonic() + 10
    while ended == 0 and time.monotonic() < wait_end:
        time.sleep(0.05)
        ended, status = os.waitpid(pid, os.WNOHANG)
    if ended == 0:
        expect(False, "run on a terminal did not end within its bound")
        os.kill(pid, signal.SIGKILL)
        status = os.waitpid(pid, 0)[1]
    text = seen.decode(errors="replace")
    expect(os.waitstatus_to_exitcode(status) == 0, f"run on a terminal: status {status}\n{text}")
    expect(re.search(r"\r\[[#-]{30}\] 0/3 units, 0\.00%, elapsed 0:00:00, remaining ~\d+:\d\d:\d\d by the plan's "
                     r"estimate\x1b\[K", text), f"no bar line on the terminal\n{text!r}")
    expect(re.search(r"\r\x1b\[KProgress: 3/3 units finished, 100\.00% done, elapsed \d+:\d\d:\d\d\r\nFound 3 ", text),
           f"no final line on the terminal\n{text!r}")

    # The joblog keeps the jobs of both runs, and status reads it.
    with open(os.path.join(plan_dir, "varn-batch.joblog")) as f:
        logged = [line.split("\t") for line in f.read().splitlines() if not line.startswith("Seq")]
    expect(len(logged) == 6 and sorted(int(fields[-1].split()[-1]) for fields in logged) == [1, 1, 2, 2, 3, 3]
           and all(fields[6] == "0" for fields in logged), f"the joblog after two runs: {logged}")
    out = batch("status", "--units", "--dir", plan_dir).stdout
    expect(re.search(r"^Jobs: 6 unit jobs of 'varn-batch run' in varn-batch\.joblog \(6 with exit status 0\), "
                     r"\d+:\d\d:\d\d in all, the last ended ", out, re.M)
           and re.search(r"^  unit 2 .*; its last job of 'run' took \d+:\d\d:\d\d, exit status 0$", out, re.M),
           f"status does not read the joblog\n{out}")


def scenario_time():
    """status's time line from the units' usage files, worked out by hand: units of one K
    each; unit 1 finished in 70 s of CPU, unit 2 three passes (570 of its 1355 units of pass
    work) in 30 s, unit 3 not started: 100 s for 1925 units of work, and 785 + 1355 left."""
    plan_dir = os.path.join(fresh_dir(ARGS.work, "time"), "plan")
    batch("plan", 1, 3, 0, "--units", 3, "--no-estimate", "--dir", plan_dir, "--varn", ARGS.recorder,
          "--check", ARGS.check)
    units = units_of(plan_dir)

    def time_line():
        out = batch("status", "--dir", plan_dir).stdout
        line = re.search(r"^Time: .*$", out, re.M)
        return line.group(0) if line else out

    left = round(2140 * 100 / 1925)  # 111 s
    # Before anything ran: nothing measured, no estimate in the plan; then the plan's estimate.
    expect(time_line() == "Time: CPU used 0:00:00; remaining unknown (no pass measured yet, and the plan has no "
           "estimate)", time_line())
    with open(os.path.join(plan_dir, "varn-batch.plan"), "a") as f:
        f.write("estimate-seconds-per-k 27.1\n")
    expect(time_line() == "Time: CPU used 0:00:00; remaining ~0:01:21 of CPU by the plan's estimate (no unit runs "
           "now)", time_line())
    write(os.path.join(units[0][0], "VARN-state.txt"), "1 1 0 2 0 7\n")
    # Unit 1's record of CPU time only (wall time taken as equal); unit 2's runs took twice as
    # long as their CPU time, a core shared with other work.
    write(os.path.join(units[0][0], "varn-batch.cpu"), "start 0\nrun 70.000 0 7\n")
    write(os.path.join(units[1][0], "VARN-state.txt"), "2 2 0 2 3 7\n")
    write(os.path.join(units[1][0], "varn-batch.cpu"), f"start 0 {time.time() - 100:.3f}\nrun 30.000 60.000 0 3\n"
          "not a line\n")
    expect(time_line() == f"Time: CPU used 0:01:40; remaining ~0:01:{left - 60:02d} of CPU at the rate of 10 passes "
           "measured (no unit runs now)", time_line())
    # Unit 2 runs (a process that holds its directory's lock, as varn does, and uses no CPU to
    # speak of): one job, which finishes it and then takes unit 3.
    write(os.path.join(units[1][0], "varn-batch.cpu"), f"start 0 {time.time() - 100:.3f}\nrun 30.000 60.000 0 3\n"
          f"start 3 {time.time():.3f}\n")
    holder = subprocess.Popen(["flock", "--no-fork", units[1][0], "sleep", "60"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)  # sleep itself holds the lock, and dies with kill()
    try:
        wait_until(lambda: "1 running" in batch("status", "--dir", plan_dir).stdout, "unit 2 runs", timeout=10)
        # 130 s of wall time for the same 1925 units of work: the wall time left is 2140 * 130 / 1925.
        wall = round(2140 * 130 / 1925)  # 145 s
        now = time.time()
        line = time_line()
        ends = {time.strftime("%a %d %b %H:%M:%S", time.localtime(now + wall + d)) for d in range(-2, 3)}
        match = re.fullmatch(r"Time: CPU used 0:01:40; remaining ~0:0(\d):(\d\d) with 1 unit running \(0:01:(\d\d) of "
                             r"CPU at the rate of 10 passes measured\); expected end (.*)", line)
        expect(match and int(match.group(1)) * 60 + int(match.group(2)) == wall and int(match.group(3)) == left - 60
               and match.group(4) in ends, f"{line}: expected {wall} s and {left} s of CPU left, an end of about "
               f"{sorted(ends)[2]}")
    finally:
        holder.kill()
        holder.wait()


def scenario_estimate():
    """The remaining time from measured pass times: a plan of three units of one K each on two
    jobs, whose first passes took 165 s (one second per unit of pass work, pass 0 being 165 of
    the 1355 of a K). Units 1 and 2 have 1190 s of work left, unit 3 (waiting) starts when the
    first job comes free: 1190 + 1355 s; 95 s into pass 1 of both, 95 s less."""
    batch_package(ARGS.script)
    from varn_batch import model, run

    plan_dir = os.path.join(fresh_dir(ARGS.work, "estimate"), "plan")
    batch("plan", 1, 3, 0, "--units", 3, "--dir", plan_dir, "--varn", ARGS.recorder, "--check", ARGS.check)
    plan = model.Plan(plan_dir)
    estimate = run.Estimate()
    t0 = time.time() - 1000
    for number in (1, 2):
        state = os.path.join(plan.unit(number).dir, "VARN-state.txt")
        for passes, moment in ((0, t0), (1, t0 + 165)):
            write(state, f"{number} {number} 0 {number} {passes} 7\n")
            os.utime(state, (moment, moment))
            estimate.observe(model.Progress(plan.unit(number), 0), t0 - 1)
    expect(estimate.seconds_per_weight() == 1.0, f"seconds per unit of work {estimate.seconds_per_weight()}")
    expect(abs(estimate.k_per_hour(2) - 2 * 3600 / 1355) < 1e-9, f"K per hour {estimate.k_per_hour(2)}")
    progress = [model.Progress(plan.unit(n), 0) for n in (1, 2, 3)]
    cases = [(t0 + 165, 1190 + 1355), (t0 + 165 + 95, 1190 - 95 + 1355)]  # 95 s into pass 1 (of 190)
    for now, wanted in cases:
        got = estimate.remaining(progress[:2], progress[2:], 2, now)
        expect(abs(got - wanted) < 1e-6, f"remaining {got} s at {now - t0} s, expected {wanted}")
    # Three jobs: the waiting unit starts at once, and the longest of the three decides.
    got = estimate.remaining(progress[:2], progress[2:], 3, t0 + 165)
    expect(abs(got - 1355) < 1e-6, f"three jobs: remaining {got} s, expected 1355")


# ---------------------------------------------------------------------------------------
# With the real varn: each unit's state is prepared at the last pass of its last K (about a
# second of search), and a varn that a fault must catch in the middle of its pass is held
# (SIGSTOP) as soon as it runs, however short its pass.

def last_pass_plan(name, units=1):
    plan_dir = os.path.join(fresh_dir(ARGS.work, name), "plan")
    result = batch("plan", 28, 35, 0, "--units", units, "--dir", plan_dir, "--varn", ARGS.varn, "--check", ARGS.check)
    expect(result.returncode == 0, result.stderr)
    for unit_dir, kmin, kmax in units_of(plan_dir):
        write(os.path.join(unit_dir, "VARN-state.txt"), f"{kmin} {kmax} 0 {kmax} 6 7\n")
    return plan_dir


def varn_of(unit_dir):
    return program_in(unit_dir, ARGS.varn)


def expect_all_finished(plan_dir, what):
    for unit_dir, kmin, kmax in units_of(plan_dir):
        with open(os.path.join(unit_dir, "VARN-state.txt")) as f:
            expect(f.read() == f"{kmin} {kmax} 0 {kmax + 1} 0 7\n", f"{what}: {unit_dir} not finished")
    result = batch("collect", "--dir", plan_dir)
    expect(result.returncode == 0, f"{what}: collect\n{result.stdout}{result.stderr}")


def scenario_dead_unit():
    """A unit's varn killed with SIGKILL: the runner says how it ended and resumes it."""
    plan_dir = last_pass_plan("dead-unit")
    victim_dir = units_of(plan_dir)[0][0]
    runner = subprocess.Popen([ARGS.script, "run", "--interval", "1", "--dir", plan_dir],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    victim = wait_until(lambda: varn_of(victim_dir), "the unit's varn runs", timeout=60, interval=0.02)
    if victim is not None and expect(hold(victim), "the unit's varn is held in its pass"):
        os.kill(victim, signal.SIGKILL)
    output = runner.communicate(timeout=300)[0]
    expect(runner.returncode == 0, f"runner status {runner.returncode}\n{output}")
    expect(re.search(r"^varn-batch: unit 1: varn was killed by SIGKILL; see .*varn\.log; resuming it from its "
                     r"checkpoint \(restart 1 of 2\)$", output, re.M), f"no restart message\n{output}")
    expect_all_finished(plan_dir, "after the kill")


def scenario_runner_killed():
    """The runner alone killed with SIGKILL: its varn processes end with it, and a new run
    finishes the plan."""
    plan_dir = last_pass_plan("runner-killed")
    runner = subprocess.Popen([ARGS.script, "run", "--interval", "1", "--dir", plan_dir],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    held = {}
    try:
        held = hold_each({f"the varn of {u[0]}": lambda d=u[0]: varn_of(d) for u in units_of(plan_dir)},
                         "runner killed", timeout=60)
        runner.kill()
        runner.wait()
        # The SIGTERM that a varn gets when the runner above it dies waits while it is held.
        wait_until(lambda: all(signal_pending(pid, signal.SIGTERM) is not False for pid in held.values()),
                   "each held varn has been sent SIGTERM (or was killed)", timeout=15)
    finally:
        release_all()
    expect(wait_until(lambda: not processes_in(plan_dir), "the runner's processes end", timeout=15),
           f"processes left running in the plan: {processes_in(plan_dir)}")
    # They ended with the runner, in the middle of their pass: a varn left running would have
    # finished it and its unit.
    for unit_dir, kmin, kmax in units_of(plan_dir):
        with open(os.path.join(unit_dir, "VARN-state.txt")) as f:
            expect(f.read() == f"{kmin} {kmax} 0 {kmax} 6 7\n", f"{unit_dir}: its varn went on after the runner died")
    result = batch("run", "--interval", 1, "--dir", plan_dir, timeout=300)
    expect(result.returncode == 0 and "running in another process" not in result.stdout,
           f"second run\n{result.stdout}{result.stderr}")
    expect_all_finished(plan_dir, "after the runner was killed")


def scenario_orphan_varn():
    """A varn that runs in a unit's directory outside any runner (left behind, or started by
    hand) holds only varn's own directory lock: status calls the unit running, run names its
    pid, waits for it and finishes the plan."""
    plan_dir = last_pass_plan("orphan-varn")
    unit_dir = units_of(plan_dir)[0][0]
    orphan = subprocess.Popen([ARGS.varn], cwd=unit_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    runner = None
    try:
        wait_until(lambda: os.path.exists(os.path.join(unit_dir, "VARN-state.txt")) and
                   os.stat(os.path.join(unit_dir, "VARN-state.txt")).st_mtime > time.time() - 30 and
                   orphan.pid in [int(w) for w in re.findall(r"\d+", open("/proc/locks").read())],
                   "the varn holds its directory lock", timeout=60, interval=0.02)
        # Held in its pass until the run has named it: still running when status and run look.
        expect(hold(orphan.pid), "the varn outside the runner is held in its pass")
        out = batch("status", "--units", "--dir", plan_dir).stdout
        expect(re.search(r"unit 1 unit-0001 .*, running, at K=", out), f"status\n{out}")
        errors = tempfile.TemporaryFile("w+")
        runner = subprocess.Popen([ARGS.script, "run", "--interval", "1", "--dir", plan_dir],
                                  stdout=subprocess.PIPE, stderr=errors, text=True)
        named = rf"^Unit 1 is running in another process \(pid [0-9 ]*\b{orphan.pid}\b"
        lines, reader, seen = follow(runner.stdout, lambda line: re.match(named, line))
        seen.wait(60)
        release(orphan.pid)
        runner.wait(timeout=300)
        reader.join(timeout=30)
        errors.seek(0)
        stdout, stderr = "".join(lines), errors.read()
        expect(re.search(named, stdout, re.M), f"the varn's pid is not named\n{stdout}")
        expect(runner.returncode == 0 and "failed" not in stdout + stderr, f"run\n{stdout}{stderr}")
        expect(orphan.wait(timeout=60) == 0, "the varn outside the runner failed")
    finally:
        release(orphan.pid)
        for process in (runner, orphan):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
    expect_all_finished(plan_dir, "beside a varn outside the runner")


def closed_pipe(args, lines_read):
    """varn-batch with its output a pipe whose reader takes lines_read lines and goes, as
    'varn-batch ... | head -1' does: (status, the lines read, standard error)."""
    process = subprocess.Popen([ARGS.script, *map(str, args)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, errors="replace")
    lines = [process.stdout.readline() for _ in range(lines_read)]
    process.stdout.close()
    error = process.stderr.read()
    return process.wait(timeout=60), lines, error


def scenario_closed_pipe():
    """A reader that goes early ends the output quietly, with the status of a program ended by
    SIGPIPE (141): no traceback, whatever the command was printing; a run stops its units at
    their checkpoints as on Ctrl-C, and nothing of it stays behind."""
    root = fresh_dir(ARGS.work, "closed-pipe")
    plan_dir = os.path.join(root, "plan")
    # 2000 units: 'status --units' writes more than a pipe holds, so its writes fail part-way.
    batch("plan", 1, 2500, 0, "--units", 2000, "--no-estimate", "--dir", plan_dir, "--varn", ARGS.recorder,
          "--check", ARGS.check)
    # Only the first writes more than a pipe holds, so only its status is certain: an output that
    # fits the pipe may be written whole before the reader goes, and then the command ends with 0.
    for args, lines_read, statuses in ((["status", "--units", "--dir", plan_dir], 1, (141,)),
                                       (["report", "--dir", plan_dir], 1, (0, 141)),
                                       (["--help"], 0, (0, 141)), (["status", "--dir", plan_dir], 0, (0, 141)),
                                       (["plan", 1, 40, 0, "--units", 3, "--no-estimate", "--dir",
                                         os.path.join(root, "new")], 0, (0, 141))):
        status, lines, error = closed_pipe(args, lines_read)
        expect(status in statuses and error == "" and all(lines),
               f"{args} | head -{lines_read}: status {status}, read {lines}, stderr:\n{error}")
    expect(os.path.exists(os.path.join(root, "new", "varn-batch.plan")), "the plan behind a closed pipe was not made")

    # A run whose reader goes while its unit's varn (a stand-in that sleeps) runs.
    sleeper = os.path.join(root, "sleeping-varn")
    write(sleeper, "#!/bin/sh\nexec sleep 60\n", 0o755)
    running = os.path.join(root, "running")
    batch("plan", 1, 3, 0, "--units", 1, "--no-estimate", "--dir", running, "--varn", sleeper, "--check", ARGS.check)
    status, lines, error = closed_pipe(["run", "--interval", 0.2, "--dir", running], 2)
    expect(status == 141 and "Traceback" not in error and lines[1].startswith("Running "),
           f"run | head -2: status {status}, read {lines}, stderr:\n{error}")
    expect(wait_until(lambda: not processes_in(running), "the run's processes end", timeout=15),
           f"left running: {processes_in(running)}")
    out = batch("status", "--units", "--dir", running).stdout
    expect(", waiting, not started" in out, f"the stopped unit is not waiting to be resumed:\n{out}")


SCENARIOS = {"hostile-paths": scenario_hostile_paths, "plan-race": scenario_plan_race,
             "user-errors": scenario_user_errors, "collect": scenario_collect, "states": scenario_states,
             "endings": scenario_endings, "progress": scenario_progress, "estimate": scenario_estimate, "dead-unit": scenario_dead_unit,
             "runner-killed": scenario_runner_killed, "orphan-varn": scenario_orphan_varn,
             "closed-pipe": scenario_closed_pipe, "time": scenario_time}

parser = argparse.ArgumentParser()
parser.add_argument("scenario", choices=SCENARIOS)
for option in ("--script", "--varn", "--recorder", "--check", "--work"):
    parser.add_argument(option, required=True)
ARGS = parser.parse_args()
for name in ("script", "varn", "recorder", "check", "work"):
    setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
os.makedirs(ARGS.work, exist_ok=True)
SCENARIOS[ARGS.scenario]()
sys.exit(1 if failures else 0)
