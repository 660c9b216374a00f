#!/usr/bin/env python3
# varn-batch against files and values that a careless user or a damaged disk leaves: a manifest
# whose unit directories lie outside the plan, collect's --output onto a file of the plan, FIFOs
# and links planted under the names of a unit's files, and values at the extremes of run, plan
# and submit.
# Nothing may hang, follow a unit outside its plan or overwrite a unit's results; every refusal
# is one line with status 2 (1 for a file that cannot be read), and nothing is left running.
#
# The units run the recording driver (the real driver and files, a search of milliseconds).
#
# usage: batch_hostile_test.py SCENARIO --script varn-batch --recorder varn_recording_driver
#            --check varn-check --work DIR
import argparse
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import expect, failures, fresh_dir, plan_units, plant, write  # noqa: E402

BOUND = 30  # seconds: every command here ends within this, or it hangs


def batch(*args, timeout=BOUND):
    """The finished command, or one that the bound ended (status None; its whole process group
    is killed, so that a hung run leaves no GNU parallel or varn behind)."""
    process = subprocess.Popen([ARGS.script, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, errors="replace", start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
        return subprocess.CompletedProcess(args, process.returncode, out, err)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        return subprocess.CompletedProcess(args, None, out, err)


def one_line(result, status, wanted, what):
    lines = result.stderr.strip().splitlines()
    expect(result.returncode == status and len(lines) == 1 and wanted in lines[0]
           and lines[0].startswith("varn-batch: "),
           f"{what}: status {result.returncode} (expected {status}, one line with {wanted!r}), "
           f"stderr:\n{result.stderr}{result.stdout[-300:]}")


def make_plan(name, kmax=30, units=3):
    plan_dir = os.path.join(fresh_dir(ARGS.work, name), "plan")
    made = batch("plan", 1, kmax, 0, "--units", units, "--no-estimate", "--dir", plan_dir,
                 "--varn", ARGS.recorder, "--check", ARGS.check)
    expect(made.returncode == 0, f"plan {name}: {made.stderr}")
    return plan_dir, [os.path.join(plan_dir, unit[0]) for unit in plan_units(plan_dir)]


def processes_in(directory):
    """The pids whose working directory or command line lies in directory."""
    pids = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            cwd = os.readlink(f"/proc/{entry}/cwd")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().decode(errors="replace")
        except OSError:
            continue
        if cwd.startswith(directory) or directory in command:
            pids.append(int(entry))
    return pids


def scenario_manifest():
    """A unit line whose directory is not a name inside the plan ("../x", an absolute path, "..")
    makes the manifest damaged for every command: the outside directory is never entered."""
    for number, name in enumerate(["../outside", "/tmp/varn-batch-outside", "..", "."]):
        plan_dir, _ = make_plan(f"manifest-{number}")
        manifest = os.path.join(plan_dir, "varn-batch.plan")
        with open(manifest) as f:
            text = f.read().replace(" unit-0001 ", f" {name} ", 1)
        write(manifest, text)
        outside = os.path.normpath(os.path.join(plan_dir, name))
        before = sorted(os.listdir(outside)) if os.path.isdir(outside) else None
        for command in (["status", "--units"], ["run", "--jobs", "1"], ["collect"], ["report"],
                        ["unit", "1"], ["submit"]):
            result = batch(*command, "--dir", plan_dir)
            one_line(result, 2, "is damaged (unit 1's directory", f"{name!r}: {command[0]}")
        after = sorted(os.listdir(outside)) if os.path.isdir(outside) else None
        expect(before == after, f"{name!r}: the directory outside the plan changed: {before} -> {after}")


def scenario_collect_output():
    """collect --output onto a file of the plan: a unit's results (by its name or through a hard
    link elsewhere), another name in a unit's directory, the manifest, the job script."""
    plan_dir, units = make_plan("collect-output")
    results = os.path.join(units[0], "SOL-VARN.txt")
    write(results, "10 1 2148804868924891\n")
    link = os.path.join(os.path.dirname(plan_dir), "same-file.txt")
    os.link(results, link)
    for output, wanted in [(results, "lies in the directory of unit 1"),
                           (os.path.join(units[1], "merged.txt"), "lies in the directory of unit 2"),
                           (link, "is the results file of unit 1"),
                           (os.path.join(plan_dir, "varn-batch.plan"), "is the plan's own varn-batch.plan"),
                           (os.path.join(plan_dir, "varn-batch.slurm"), "is the plan's own varn-batch.slurm")]:
        result = batch("collect", "--dir", plan_dir, "--output", output)
        one_line(result, 2, wanted, f"--output {output}")
    with open(results) as f:
        expect(f.read() == "10 1 2148804868924891\n", "the unit's results were changed")
    expect(not os.path.exists(os.path.join(units[1], "merged.txt")), "a file was made in unit 2's directory")


def scenario_planted():
    """A FIFO under the name of a unit's file (a damaged disk, a careless user): status, run,
    collect and report end within the bound and say which file it is; none waits on it. And
    varn.log, the one file a unit appends to, as a link it did not make: refused, the file
    behind the link untouched."""
    cases = [
        # name in unit 1, commands with (status, a part of the output)
        ("VARN-state.txt", [(["status", "--units"], 0, "failed (unreadable state file (not a regular file))"),
                            (["collect"], 3, "not finished"), (["run", "--jobs", "1"], 1, "Cannot parse VARN-state.txt")]),
        ("SOL-VARN.txt", [(["status", "--units"], 0, "unit 1 "), (["report"], 2, "not a regular file"),
                          (["collect"], 1, "not a regular file"), (["run", "--jobs", "1"], 0, "3/3 units finished")]),
        ("varn.log", [(["run", "--jobs", "1"], 1, "not a regular file")]),
        ("varn-batch.outcome", [(["status", "--units"], 0, "unit 1 ")]),
        (".varn-batch.runner", [(["status", "--units"], 0, "unit 1 "), (["run", "--jobs", "1"], 0, "3/3 units finished")]),
        ("varn-batch.cpu", [(["status", "--units"], 0, "unit 1 "), (["run", "--jobs", "1"], 0, "3/3 units finished")]),
        (".varn-batch.lock", [(["status", "--units"], 0, "unit 1 ")]),
    ]
    cases = [(name, "fifo", commands) for name, commands in cases] + [
        ("varn.log", "symlink", [(["run", "--jobs", "1"], 1, "Too many levels of symbolic links")]),
        ("varn.log", "hardlink", [(["run", "--jobs", "1"], 1, "a file with another name too")]),
    ]
    for number, (name, kind, commands) in enumerate(cases):
        plan_dir, units = make_plan(f"planted-{number}")
        path = os.path.join(units[0], name)
        if os.path.exists(path):
            os.remove(path)
        victim = os.path.join(os.path.dirname(plan_dir), "victim")
        write(victim, "untouched\n")
        plant(units[0], name, kind, victim)
        for command, status, wanted in commands:
            result = batch(*command, "--dir", plan_dir)
            expect(result.returncode == status and wanted in result.stdout + result.stderr
                   and "Traceback" not in result.stderr,
                   f"a {kind} at {name}, {command[0]}: status {result.returncode} (expected {status}, {wanted!r})\n"
                   f"{result.stdout[-600:]}{result.stderr[-600:]}")
        expect(not processes_in(plan_dir), f"a {kind} at {name}: left running: {processes_in(plan_dir)}")
        with open(victim) as f:
            expect(f.read() == "untouched\n", f"a {kind} at {name}: the file behind it was written")
    # A FIFO given to collect as its source, where a plan directory or a BOINC project's
    # results store belongs: it is not opened to look for the store's header.
    fifo = os.path.join(fresh_dir(ARGS.work, "planted-source"), "source")
    os.mkfifo(fifo)
    result = batch("collect", fifo)
    expect(result.returncode == 2 and "neither a plan directory nor a results store" in result.stderr,
           f"collect of a FIFO: status {result.returncode}\n{result.stdout[-600:]}{result.stderr[-600:]}")


def scenario_extremes():
    """Values at the extremes: one line, status 2, at once, and no GNU parallel left behind."""
    plan_dir, _ = make_plan("extremes")
    cases = [
        (["run", "--jobs", 99999999999999999999], "--jobs needs a number from 1 to 10000"),
        (["run", "--jobs", 1000000000], "--jobs needs a number from 1 to 10000"),
        (["run", "--jobs", 0], "--jobs needs a number from 1 to 10000"),
        (["run", "--interval", "1e-300"], "--interval needs a number of seconds from 0.1 to 86400"),
        (["run", "--interval", "nan"], "--interval needs a number of seconds"),
        (["run", "--interval", "inf"], "--interval needs a number of seconds"),
        (["run", "--interval", "1e300"], "--interval needs a number of seconds"),
        (["submit", "--max-array-size", 0], "--max-array-size needs a number from 2"),
        (["submit", "--max-array-size", 1], "--max-array-size needs a number from 2"),
        (["submit", "--max-array-size", -1], "--max-array-size needs a number from 2"),
        (["submit", "--max-array-size", 99999999999999999999], "--max-array-size needs a number from 2"),
    ]
    for command, wanted in cases:
        result = batch(*command, "--dir", plan_dir, timeout=10)
        one_line(result, 2, wanted, " ".join(map(str, command)))
        expect(not processes_in(plan_dir), f"{command}: left running: {processes_in(plan_dir)}")
    other = os.path.join(ARGS.work, "extremes", "plan-jobs")
    result = batch("plan", 1, 30, 0, "--units", 3, "--no-estimate", "--jobs", 99999999999999999999,
                   "--dir", other, "--varn", ARGS.recorder)
    one_line(result, 2, "--jobs needs a number from 1 to 10000", "plan --jobs 99999999999999999999")
    expect(not os.path.exists(other), "a plan refused for its --jobs was made")


SCENARIOS = {"manifest": scenario_manifest, "collect-output": scenario_collect_output,
             "planted": scenario_planted, "extremes": scenario_extremes}

parser = argparse.ArgumentParser()
parser.add_argument("scenario", choices=SCENARIOS)
for option in ("--script", "--recorder", "--check", "--work"):
    parser.add_argument(option, required=True)
ARGS = parser.parse_args()
for name in ("script", "recorder", "check", "work"):
    setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
os.makedirs(ARGS.work, exist_ok=True)
SCENARIOS[ARGS.scenario]()
for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
