#!/usr/bin/env python3
# Tests of scripts/varn-batch: plans against a plain enumeration of admissible K with %,
# progress against the pass count worked out by hand, collect against sorted(set(...)), and
# runs (whole, interrupted, through the Slurm script) against varn run directly on each K.
#
# usage: batch_test.py SCENARIO --script varn-batch --varn varn --check varn-check --work DIR
import argparse
import fcntl
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import (expect, failures, follow, fresh_dir, hold_each, plan_units, program_in,  # noqa: E402
                     release_all, signal_pending, wait_until, write)

PRIMES = (29, 31, 37, 41, 43, 47, 53, 59)


def admissible(k):
    return k > 0 and all(k % p for p in PRIMES)


def batch(*args, check=None, **kwargs):
    result = subprocess.run([ARGS.script, *map(str, args)], capture_output=True, text=True, **kwargs)
    if check is not None:
        expect(result.returncode == check,
               f"varn-batch {' '.join(map(str, args))}: status {result.returncode}, expected {check}\n"
               f"{result.stdout}{result.stderr}")
    return result


def make_plan(name, *plan_args):
    plan_dir = fresh_dir(ARGS.work, name)
    batch("plan", *plan_args, "--no-estimate", "--dir", plan_dir, "--varn", ARGS.varn, "--check", ARGS.check,
          check=0)
    return plan_dir


def progress_line(output):
    match = re.search(r"^Progress: (\d+)/(\d+) units? finished, ([0-9.]+)% done, (\d+) units? running$",
                      output, re.M)
    expect(match, f"no progress line in\n{output}")
    return match.groups() if match else None


# ---------------------------------------------------------------------------------------

def scenario_plan():
    cases = [
        # plan arguments, expected K of each unit (None: derive from the sizes below), sizes
        (("1", "120", "0", "--units", "7"), None, None),
        (("1", "120", "5", "--k-per-unit", "30"), None, [30, 30, 30, 10]),
        (("28", "30", "0", "--units", "5"), [[28], [30]], None),  # fewer K than units asked
        (("29", "31", "0", "--units", "2", "--linear"), [[30, 32], [33]], None),  # indices, longer first
        (("1", "2000000", "0", "--units", "13"), None, None),
        (("1000", "300000", "0", "--units", "7", "--linear"), None, None),
    ]
    for number, (plan_args, unit_ks, sizes) in enumerate(cases):
        plan_dir = make_plan(f"plan-{number}", *plan_args)
        units = plan_units(plan_dir)
        low, high = int(plan_args[0]), int(plan_args[1])
        if "--linear" in plan_args:
            every = [k for k in range(1, 400000) if admissible(k)]
            low, high = every[low - 1], every[high - 1]
        wanted = [k for k in range(low, high + 1) if admissible(k)]
        covered = []
        for name, kmin, kmax, count in units:
            ks = [k for k in range(kmin, kmax + 1) if admissible(k)]
            expect(admissible(kmin) and admissible(kmax), f"{plan_args}: {name} ends are not admissible")
            expect(len(ks) == count, f"{plan_args}: {name} claims {count} K, holds {len(ks)}")
            with open(os.path.join(plan_dir, name, "VARN-ini.txt")) as f:
                expect(f.read() == f"{kmin} {kmax} {plan_args[2]}\n", f"{plan_args}: {name} ini")
            covered.append(ks)
        expect(sum(covered, []) == wanted, f"{plan_args}: units do not cover the range exactly once")
        if unit_ks is not None:
            expect(covered == unit_ks, f"{plan_args}: units {covered}, expected {unit_ks}")
        if sizes is not None:
            expect([len(ks) for ks in covered] == sizes, f"{plan_args}: sizes {[len(k) for k in covered]}")
        if "--units" in plan_args:
            lengths = [len(ks) for ks in covered]
            expect(max(lengths) - min(lengths) <= 1, f"{plan_args}: unequal units {lengths}")
            # The longer units run first, so the last round of a run is the shorter one.
            expect(lengths == sorted(lengths, reverse=True), f"{plan_args}: longer units last {lengths}")
        with open(os.path.join(plan_dir, "varn-batch.slurm")) as f:
            slurm = f.read()
        expect(f"#SBATCH --array=1-{len(units)}\n" in slurm, f"{plan_args}: Slurm array size")

    # A plan larger than Slurm's default MaxArraySize (1001): the script's array stays at task
    # ids 1..1000, and task i of the array submitted with argument OFFSET runs unit OFFSET + i
    # (varn stands in as true: this is about which unit a task runs, and who ran it).
    batch("plan", "1", "3000", "0", "--units", "2446", "--no-estimate", "--dir", fresh_dir(ARGS.work, "plan-big-true"),
          "--varn", shutil.which("true"), "--check", ARGS.check, check=0)
    big = os.path.join(ARGS.work, "plan-big-true")
    with open(os.path.join(big, "varn-batch.slurm")) as f:
        slurm = f.read()
    expect("#SBATCH --array=1-1000\n" in slurm and "varn-batch.slurm 1000" in slurm,
           f"a 2446-unit plan's Slurm script\n{slurm}")
    env = dict(os.environ, SLURM_ARRAY_TASK_ID="2", SLURM_ARRAY_JOB_ID="77", SLURM_JOB_ID="79",
               SLURMD_NODENAME="node7", SLURM_RESTART_COUNT="1")
    script = os.path.join(big, "varn-batch.slurm")
    expect(subprocess.run([script, "1000"], env=env).returncode == 0, "the script with offset 1000")
    with open(os.path.join(big, "unit-1002", ".varn-batch.runner")) as f:
        expect(f.read() == "slurm 77 2 79 node7 1\n", "unit 1002 does not name task 77_2 as its runner")
    expect(not os.path.exists(os.path.join(big, "unit-0002", ".varn-batch.runner")),
           "task 2 of the offset array ran unit 2")
    status = batch("status", "--units", "--dir", big, check=0).stdout
    expect("last run by Slurm job 77_2 (job id 79) on node7, requeued 1x" in status,
           f"status does not name the Slurm task of unit 1002\n{status[:2000]}")
    for bad in ["x", "1;touch injected", "-1"]:
        result = subprocess.run([script, bad], env=env, cwd=big, capture_output=True)
        expect(result.returncode == 2, f"the script accepted the offset {bad!r}")
    expect(not os.path.exists(os.path.join(big, "injected")), "the offset reached a shell")

    # 'submit' without a cluster: stand-ins for sbatch (it records its words, one line per
    # call, and prints a job id) and for scontrol (its ping answers, its configuration cannot be
    # read), so the split comes from Slurm's default MaxArraySize or from --max-array-size.
    tools = fresh_dir(ARGS.work, "submit-tools")
    calls = os.path.join(tools, "sbatch.calls")
    with open(os.path.join(tools, "sbatch"), "w") as f:
        f.write(f'#!/bin/sh\necho "$*" >> "{calls}"\necho "$(wc -l < "{calls}" | tr -d " ")0;test"\n')
    with open(os.path.join(tools, "scontrol"), "w") as f:
        f.write("#!/bin/sh\nif [ \"$1\" = ping ]; then echo 'Slurmctld(primary) at test is UP'; exit 0; fi\n"
                "echo 'slurm_load_ctl_conf error: Unable to contact slurm controller' >&2\nexit 1\n")
    for tool in ("sbatch", "scontrol"):
        os.chmod(os.path.join(tools, tool), 0o755)
    tool_env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
    options = f"--time=1:00:00 {script}"
    for args, arrays, note in [
        # submit's words; (--array, offset argument) of each sbatch call; the default noted
        (["--array", "1-2446%50", "--time", "1:00:00"],
         [("1-1000%50", 0), ("1-1000%50", 1000), ("1-446%50", 2000)], True),
        (["--array", "999-1001,2446", "--time", "1:00:00"],
         [("999-1000", 0), ("1", 1000), ("446", 2000)], True),
        (["--array", "6-9", "--time", "1:00:00", "--max-array-size", "5"], [("2-4", 4), ("1", 8)], False),
    ]:
        if os.path.exists(calls):
            os.remove(calls)
        result = batch("submit", "--dir", big, *args, check=0, env=tool_env)
        with open(calls) as f:
            made = f.read().splitlines()
        expect(made == [f"--parsable --array={a} {options} {o}" for a, o in arrays],
               f"submit {args}: sbatch calls\n" + "\n".join(made))
        expect(result.stdout.count("Submitted batch job ") == len(arrays),
               f"submit {args}: job ids\n{result.stdout}")
        expect(("assuming Slurm's default MaxArraySize 1001" in result.stderr) == note,
               f"submit {args}: the note on the default\n{result.stderr}")

    # No controller answers the real scontrol (Debian's slurm-client): a configuration whose
    # controller's port on loopback has nobody listening, one that does not parse, and, where
    # this machine has none, no configuration at all. submit says so in one line and never
    # calls sbatch (the recording stand-in).
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    silent = os.path.join(tools, "no-controller.conf")
    write(silent, f"ClusterName=none\nSlurmctldHost=localhost(127.0.0.1)\nSlurmctldPort={port}\n"
                  "AuthType=auth/munge\nNodeName=n1 CPUs=1\nPartitionName=p Nodes=n1 Default=YES\n")
    unreadable = os.path.join(tools, "empty.conf")
    write(unreadable, "")
    sbatch_only = fresh_dir(ARGS.work, "submit-sbatch-only")
    shutil.copy(os.path.join(tools, "sbatch"), sbatch_only)
    real_path = sbatch_only + os.pathsep + os.environ["PATH"]
    absent = [{}] if not os.path.exists("/etc/slurm/slurm.conf") and not os.path.exists("/etc/slurm-llnl/slurm.conf") else []
    if shutil.which("scontrol") is None:
        expect(False, "scontrol is missing (scripts/install-deps --tests installs slurm-wlm)")
    for conf in [{"SLURM_CONF": silent}, {"SLURM_CONF": unreadable}] + absent:
        if os.path.exists(calls):
            os.remove(calls)
        env = {k: v for k, v in os.environ.items() if k != "SLURM_CONF"}
        env.update(conf, PATH=real_path)
        result = batch("submit", "--dir", big, env=env, timeout=120)
        lines = result.stderr.splitlines()
        expect(result.returncode == 1 and len(lines) == 1 and result.stdout == "" and
               lines[0].startswith("varn-batch: no Slurm controller answers (scontrol ping: "),
               f"submit with {conf or 'no Slurm configuration'}: status {result.returncode}\n{result.stdout}{result.stderr}")
        expect(not os.path.exists(calls), f"submit with {conf or 'no Slurm configuration'} called sbatch")

    # Refusals leave no plan behind (or the existing one untouched).
    taken = make_plan("plan-taken", "1", "10", "0", "--units", "2")
    before = open(os.path.join(taken, "varn-batch.plan")).read()
    for plan_args in [("29", "29", "0", "--units", "1"),  # no admissible K
                      ("10", "5", "0", "--units", "1"),
                      ("1", "10", "-1", "--units", "1"),
                      ("1", "10", "0"),
                      ("1", "10", "0", "--units", "0")]:
        target = fresh_dir(ARGS.work, "plan-refused")
        result = batch("plan", *plan_args, "--dir", target, "--varn", ARGS.varn)
        expect(result.returncode != 0 and result.stderr, f"plan {plan_args} was accepted")
        expect(not os.path.exists(os.path.join(target, "varn-batch.plan")), f"plan {plan_args} wrote a plan")
    result = batch("plan", "1", "20", "0", "--units", "3", "--dir", taken, "--varn", ARGS.varn)
    expect(result.returncode != 0, "a second plan in the same directory was accepted")
    expect(open(os.path.join(taken, "varn-batch.plan")).read() == before, "the first plan was changed")


def scenario_status():
    plan_dir = make_plan("status", "1", "120", "0", "--units", "4")
    units = plan_units(plan_dir)
    expect([u[3] for u in units] == [25] * 4, f"unexpected units {units}")

    def state(unit, *fields):
        write(os.path.join(plan_dir, units[unit][0], "VARN-state.txt"), " ".join(map(str, fields)) + "\n")

    def status():
        result = batch("status", "--units", "--dir", plan_dir, check=0)
        return result.stdout

    expect(progress_line(status()) == ("0", "4", "0.00", "0"), "fresh plan is not at 0%")

    # Passes done per unit by the plain definition: 7 per admissible K below K, plus ITER.
    def passes(unit, k, iteration):
        _, kmin, _, _ = units[unit]
        return 7 * sum(admissible(j) for j in range(kmin, k)) + iteration

    (_, a0, b0, _), (_, a1, b1, _), (_, a2, b2, _), (_, a3, b3, _) = units
    mid = a1 + 10
    state(0, a0, b0, 0, b0 + 1, 0, 7)              # finished
    state(1, a1, b1, 0, mid, 3, 7)                 # three passes into K = mid
    state(2, a2, b2, 0, b2, 4, 6)                  # field 6 is not 7: ITER counts as 0
    state(3, a3 + 1, b3, 0, b3 + 1, 0, 7)          # a state of another range: varn starts afresh
    done = 7 * 25 + passes(1, mid, 3) + passes(2, b2, 0)
    out = status()
    expect(progress_line(out) == ("1", "4", f"{100 * done / (7 * 100):.2f}", "0"), f"partial status\n{out}")
    expect(f"({25} K): {100 * passes(1, mid, 3) / 175:.2f}%, waiting, at K={mid} ITER=3/7" in out, f"unit 2 line\n{out}")

    # A unit whose lock is held (by a runner elsewhere) shows as running.
    lock = os.open(os.path.join(plan_dir, units[1][0], ".varn-batch.lock"), os.O_RDWR | os.O_CREAT)
    fcntl.flock(lock, fcntl.LOCK_EX)
    expect(progress_line(status())[3] == "1", "a locked unit is not shown as running")
    os.close(lock)

    write(os.path.join(plan_dir, units[3][0], "VARN-state.txt"), "")  # cut short by a crash
    expect("Warning: unit 4: damaged state file" in status(), "a damaged state file is not reported")

    for unit, (_, kmin, kmax, _) in enumerate(units):
        state(unit, kmin, kmax, 0, kmax + 1, 0, 7)
    expect(progress_line(status()) == ("4", "4", "100.00", "0"), "finished plan is not at 100%")
    result = batch("run", "--dir", plan_dir, check=0)  # nothing left to run
    expect("Running" not in result.stdout, f"run started units of a finished plan\n{result.stdout}")


# Real progressions (every term prime, as the checker's own tests establish by trial
# division); K is immaterial to collect, which merges whatever the units found.
GOOD = ["10 1 272809", "11 1 6308189", "12 1 83956937", "10 2 810871", "12 1 86883721"]


def record_key(line):
    length, k, first = map(int, line.split())
    return (-length, k, first)


def scenario_collect():
    plan_dir = make_plan("collect", "1", "120", "0", "--units", "3")
    units = plan_units(plan_dir)
    results = [os.path.join(plan_dir, u[0], "SOL-VARN.txt") for u in units]
    # Unit 1 finished; unit 2 was cut off in the middle of a record; unit 3 has none.
    write(os.path.join(plan_dir, units[0][0], "VARN-state.txt"),
          f"{units[0][1]} {units[0][2]} 0 {units[0][2] + 1} 0 7\n")
    write(results[0], f"{GOOD[3]}\n{GOOD[0]}\n{GOOD[2]}\n{GOOD[0]}\n")   # a pass repeated
    write(results[1], f"{GOOD[1]}\r\n{GOOD[2]}\n{GOOD[4]}\n10 1 2728")   # CR LF; cut short
    merged = os.path.join(plan_dir, "SOL-VARN-merged.txt")
    result = batch("collect", "--partial", "--dir", plan_dir, check=0)
    with open(merged, newline="") as f:
        got = f.read()
    expect(got == "".join(line + "\n" for line in sorted(set(GOOD), key=record_key)),
           f"merged file\n{got}")
    expect("all hold" in result.stdout, f"collect did not run the checker\n{result.stdout}")

    # A record that does not hold, a malformed line and a cut line in a finished unit each fail
    # the collect, and the checker's verdict names the record.
    for bad, what in [("10 1 272819\n", "FAIL 10 1 272819"),     # one digit changed
                      ("10 1 3825123056546413051\n", "strong probable prime to the bases 2 to 23"),
                      ("10;1;272809\n", "MALFORMED")]:
        write(results[2], bad)
        result = batch("collect", "--partial", "--dir", plan_dir, check=1)
        expect(what in result.stdout, f"collect with {bad!r}: no {what!r} in\n{result.stdout}")
    # A record cut short that a resumed run then wrote again whole (varn starts the next record
    # on a new line) is left out; the same fragment with no whole record after it fails.
    write(results[2], f"10 1 2728\n{GOOD[0]}\n")
    result = batch("collect", "--partial", "--dir", plan_dir, check=0)
    expect("cut short and written again" in result.stderr, f"no note on the fragment\n{result.stderr}")
    write(results[2], f"{GOOD[0]}\n10 1 2728\n")
    batch("collect", "--partial", "--dir", plan_dir, check=1)
    # A line that holds is never taken for a fragment, even when a later line begins with it.
    write(results[2], f"{GOOD[0]}\n{GOOD[0]}1\n")
    batch("collect", "--partial", "--dir", plan_dir, check=1)
    with open(merged) as f:
        expect(GOOD[0] + "\n" in f.read(), f"collect left out the record {GOOD[0]} that holds")
    write(results[2], "")
    write(results[0], f"{GOOD[3]}\n10 1 27")
    batch("collect", "--partial", "--dir", plan_dir, check=1)


# ---------------------------------------------------------------------------------------
# Runs with the real search. Each unit's state file is prepared at the last pass of its last
# K, so a unit searches one pass; the reference searches that same pass with varn directly.

RUN_PLAN = ("28", "35", "0", "--units", "3")  # K 28, 30 | 32, 33 | 34, 35 (29, 31 skipped)


def prepare_last_pass(plan_dir):
    for name, kmin, kmax, _ in plan_units(plan_dir):
        write(os.path.join(plan_dir, name, "VARN-state.txt"), f"{kmin} {kmax} 0 {kmax} 6 7\n")


def reference_dir():
    return os.path.join(ARGS.work, "reference")


def scenario_reference():
    """varn on its own, one run per K, each from the same last pass that the units start at."""
    plan_dir = make_plan("reference-plan", *RUN_PLAN)
    root = fresh_dir(ARGS.work, "reference")
    runs = []
    for _, _, kmax, _ in plan_units(plan_dir):
        run_dir = os.path.join(root, f"K{kmax}")
        os.makedirs(run_dir)
        write(os.path.join(run_dir, "VARN-state.txt"), f"{kmax} {kmax} 0 {kmax} 6 7\n")
        runs.append((kmax, subprocess.Popen([ARGS.varn, str(kmax), str(kmax), "0"], cwd=run_dir,
                                            stdout=subprocess.DEVNULL)))
    for k, run in runs:
        expect(run.wait() == 0, f"varn {k} {k} 0 failed")


def reference_records():
    lines = set()
    for run in sorted(d for d in os.listdir(reference_dir()) if d.startswith("K")):
        path = os.path.join(reference_dir(), run, "SOL-VARN.txt")
        if os.path.exists(path):
            lines |= set(open(path).read().splitlines())
    return "".join(line + "\n" for line in sorted(lines, key=record_key))


def expect_collected_equal_reference(plan_dir):
    result = batch("collect", "--dir", plan_dir, check=0)
    expect("all hold" in result.stdout, f"checker verdict\n{result.stdout}{result.stderr}")
    with open(os.path.join(plan_dir, "SOL-VARN-merged.txt")) as f:
        got = f.read()
    want = reference_records()
    expect(want, "varn found nothing in the reference passes: the comparison would prove nothing")
    expect(got == want, f"collected records differ from varn's own\n--- collected\n{got}--- varn\n{want}")
    out = batch("status", "--dir", plan_dir, check=0).stdout
    expect(progress_line(out)[:3] == ("3", "3", "100.00"), f"plan not finished\n{out}")


def running_units(plan_dir):
    groups = progress_line(batch("status", "--dir", plan_dir).stdout)
    return int(groups[3]) if groups else -1


def scenario_run():
    plan_dir = make_plan("run", *RUN_PLAN)
    prepare_last_pass(plan_dir)
    # Unit 1 as Slurm array task 1, the others at the same time by the runner with two jobs,
    # which leaves the unit that the Slurm task holds alone.
    slurm = subprocess.Popen([os.path.join(plan_dir, "varn-batch.slurm")],
                             env=dict(os.environ, SLURM_ARRAY_TASK_ID="1"))
    # The task's varn is held in its pass (about a second) until the runner has said that it
    # waits for it: it is still running however long the runner takes to start and look.
    unit_1 = os.path.join(plan_dir, plan_units(plan_dir)[0][0])
    try:
        hold_each({"the Slurm task's varn": lambda: program_in(unit_1, ARGS.varn)}, "run", timeout=120)
        wait_until(lambda: running_units(plan_dir) == 1, "the Slurm task runs its unit", timeout=120)
        started = time.monotonic()
        errors = tempfile.TemporaryFile("w+")
        runner = subprocess.Popen([ARGS.script, "run", "--jobs", "2", "--interval", "2", "--dir", plan_dir],
                                  stdout=subprocess.PIPE, stderr=errors, text=True)
        waiting = rf"^Unit 1 is running in another process \(pid [0-9 ]*\b{slurm.pid}\b[0-9 ]*\): waiting for it"
        lines, reader, seen = follow(runner.stdout, lambda line: re.match(waiting, line))
        seen.wait(120)
    finally:
        release_all()
    status = runner.wait(timeout=600)
    reader.join(timeout=30)
    errors.seek(0)
    output = "".join(lines)
    expect(status == 0, f"varn-batch run: status {status}, expected 0\n{output}{errors.read()}")
    # The unit that the Slurm task holds is named with the pid of its varn, waited for, and the
    # runner's exit status 0 says that the whole plan is finished.
    expect(re.search(waiting, output, re.M), f"run output\n{output}")
    expect(re.search(r"^Progress: [23]/3 units finished, .* done, elapsed \d+:\d\d:\d\d$", output, re.M),
           f"no final progress line\n{output}")
    if time.monotonic() - started > 5:  # long enough for progress lines on the way
        expect(re.search(r"^Progress: .*, elapsed 0:00:0[2-9], remaining (unknown|~)", output, re.M),
               f"no progress line with elapsed time and estimate\n{output}")
    expect(slurm.wait() == 0, "the Slurm array task failed")
    expect_collected_equal_reference(plan_dir)


def scenario_whole_range():
    """Two units of whole K, two jobs, against one varn run over the whole range."""
    plan_dir = make_plan("whole-range", "28", "30", "0", "--units", "2")  # K 28 | 30
    single = fresh_dir(ARGS.work, "whole-range-single")
    reference = subprocess.Popen([ARGS.varn, "28", "30", "0"], cwd=single, stdout=subprocess.DEVNULL)
    batch("run", "--jobs", "2", "--dir", plan_dir, check=0)
    expect(reference.wait() == 0, "varn 28 30 0 failed")
    batch("collect", "--dir", plan_dir, check=0)
    with open(os.path.join(plan_dir, "SOL-VARN-merged.txt")) as f:
        got = f.read()
    with open(os.path.join(single, "SOL-VARN.txt")) as f:
        want = "".join(line + "\n" for line in sorted(set(f.read().splitlines()), key=record_key))
    expect(want, "varn found nothing in K 28..30: the comparison would prove nothing")
    expect(got == want, f"collected records differ from one varn run\n--- collected\n{got}--- varn\n{want}")


def descendants(pid):
    """Every process below pid, from /proc (all were started by this test's runner)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def scenario_interrupt(mode):
    """The runner stopped in the middle of the passes, by a signal (term) or by a crash that
    kills every process of the batch at once (kill), then started again."""
    plan_dir = make_plan(f"interrupt-{mode}", *RUN_PLAN)
    prepare_last_pass(plan_dir)
    runner = subprocess.Popen([ARGS.script, "run", "--jobs", "3", "--interval", "1", "--dir", plan_dir],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    # Each unit's varn is held in its pass (about a second) as soon as it runs, so that the
    # interruption comes while all three run, however slowly the test gets to see them.
    try:
        held = hold_each({f"the varn of {name}": lambda d=os.path.join(plan_dir, name): program_in(d, ARGS.varn)
                          for name, _, _, _ in plan_units(plan_dir)}, f"interrupt-{mode}", timeout=120)
        wait_until(lambda: running_units(plan_dir) == 3, "all three units run", timeout=120)
        if mode == "term":
            runner.send_signal(signal.SIGTERM)
            # The SIGTERM that reaches each varn from its unit waits while the varn is held.
            wait_until(lambda: all(signal_pending(pid, signal.SIGTERM) is not False for pid in held.values()),
                       "each held varn has been sent SIGTERM (or was killed)", timeout=60)
        else:
            victims = [runner.pid] + descendants(runner.pid)
            for pid in victims:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:  # already ended with the runner, as its children do
                    pass
            runner.wait()
    finally:
        release_all()
    if mode == "term":
        expect(runner.wait(timeout=60) == 128 + signal.SIGTERM, "the runner's status after SIGTERM")
        # It says what it found so far and how to go on, with this plan's --dir.
        said = runner.stdout.read()
        again = f"{os.path.realpath(ARGS.script)} run --dir {plan_dir}"
        expect(re.search(r"^Found (no progression yet|\d+ progressions? so far: )", said, re.M)
               and f"varn-batch: stopped; '{again}' continues where the units left off" in said,
               f"the runner's last words after SIGTERM\n{said}")
    runner.stdout.close()
    wait_until(lambda: running_units(plan_dir) == 0, "no unit runs any more", timeout=30)
    out = batch("status", "--dir", plan_dir, check=0).stdout
    # At least one unit was caught in its pass, so the second run resumes it from its checkpoint.
    expect(progress_line(out)[0] != "3", f"every unit finished although the run was interrupted\n{out}")
    batch("run", "--interval", "5", "--dir", plan_dir, check=0)
    expect_collected_equal_reference(plan_dir)


def scenario_pass():
    """'pass K ITER' over the seven passes of K = 1 finds, pass by pass, the records of varn's
    own run of the whole K, each once; and it searches one pass: the seven CPU times add up
    to about that of the whole K."""
    whole = fresh_dir(ARGS.work, "pass-whole-k")
    started = resource.getrusage(resource.RUSAGE_CHILDREN)
    run = subprocess.run([ARGS.varn, "1", "1", "0"], cwd=whole, capture_output=True, text=True, timeout=600)
    ended = resource.getrusage(resource.RUSAGE_CHILDREN)
    whole_cpu = ended.ru_utime - started.ru_utime + ended.ru_stime - started.ru_stime
    expect(run.returncode == 0, f"varn 1 1 0: {run.returncode}\n{run.stderr}")
    with open(os.path.join(whole, "SOL-VARN.txt")) as f:
        wanted = sorted(f.read().splitlines())
    found, cpu = [], 0.0
    for iteration in range(7):
        result = batch("pass", "1", str(iteration), "--varn", ARGS.varn, check=0, timeout=600)
        header = re.search(rf"^Pass {iteration} of K=1 \(passes count from 0 to 6\), SHIFT 0: ([0-9.]+) s of CPU, "
                           r"[0-9.]+ s wall; (\d+) progressions?:?$", result.stdout, re.M)
        records = re.findall(r"^  (\d+ 1 \d+)$", result.stdout, re.M)
        if expect(header and int(header.group(2)) == len(records) and result.stdout.startswith("Compiled "),
                  f"pass 1 {iteration}:\n{result.stdout}"):
            cpu += float(header.group(1))
        found += records
    expect(sorted(found) == wanted and wanted, f"the passes found {sorted(found)}, the whole K {wanted}")
    expect(0.6 * whole_cpu < cpu < 1.5 * whole_cpu, f"the passes took {cpu:.1f} s of CPU, the whole K {whole_cpu:.1f} s")


SCENARIOS = {"plan": scenario_plan, "pass": scenario_pass, "status": scenario_status, "collect": scenario_collect,
             "reference": scenario_reference, "run": scenario_run,
             "whole-range": scenario_whole_range,
             "interrupt-term": lambda: scenario_interrupt("term"),
             "interrupt-kill": lambda: scenario_interrupt("kill")}

parser = argparse.ArgumentParser()
parser.add_argument("scenario", choices=SCENARIOS)
for option in ("--script", "--varn", "--check", "--work"):
    parser.add_argument(option, required=True)
ARGS = parser.parse_args()
os.makedirs(ARGS.work, exist_ok=True)
SCENARIOS[ARGS.scenario]()
sys.exit(1 if failures else 0)
