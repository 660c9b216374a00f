#!/usr/bin/env python3
# The Slurm job array of scripts/varn-batch under a real Slurm (Debian's slurm-wlm and munge):
# a controller and two compute nodes, each in a network namespace of its own on a bridge
# (one node on loopback when namespaces cannot be made, said loudly), all started from a
# temporary directory and stopped by pid at the end (slurm_cluster.py). Plans of three real varn passes per unit
# run through the array, with faults: a task cancelled and resubmitted, a node drained, a
# node crashed (slurmd, slurmstepd and the task killed) and requeued, slurmd alone killed.
# A fault that must come in the middle of a unit's passes comes while the test holds that
# unit's varn (SIGSTOP, as soon as it appears): however fast the passes, and however loaded the
# machine, the unit is then still in its passes when the fault comes.
# Every final result is compared with the same plan run by 'varn-batch run' here.
#
# usage: cluster_test.py --script varn-batch --varn varn --check varn-check --work DIR
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from slurm_cluster import Cluster  # noqa: E402
from testing import (Timeout, bound_waits, expect, failures, hold_each, log, plan_units,  # noqa: E402
                     program_in, release, release_all, wait_until, write)

CHILDREN = []  # local processes of the test that a failure must not leave running
TEST_SECONDS = 480  # the whole test; CTest's own timeout is above this


# ---------------------------------------------------------------------------------------
# Plans. Each unit is one K whose state file starts it at pass START_PASS, so a unit is the
# last three real varn passes of that K (about a second each with the byte-mask kernels; a
# fault inside a unit comes while the test holds its varn, see hold_units); the reference
# runs the same plan with 'varn-batch run'.

PLAN = ("28", "33", "0", "--units", "4")  # K 28 | 30 | 32 | 33 (29 and 31 are skipped)
START_PASS = 4


def batch(*args, check=0, env=None, timeout=300):
    result = subprocess.run([ARGS.script, *map(str, args)], capture_output=True, text=True,
                            env=env, timeout=timeout)
    if check is not None:
        expect(result.returncode == check,
               f"varn-batch {' '.join(map(str, args))}: status {result.returncode}, expected "
               f"{check}\n{result.stdout}{result.stderr}")
    return result


def make_plan(plan_dir, *extra, plan=PLAN, prepare=True):
    batch("plan", *plan, "--no-estimate", "--dir", plan_dir, "--varn", ARGS.varn,
          "--check", ARGS.check, *extra)
    units = plan_units(plan_dir)
    if prepare:
        for name, kmin, kmax, _ in units:
            write(os.path.join(plan_dir, name, "VARN-state.txt"), f"{kmin} {kmax} 0 {kmax} {START_PASS} 7\n")
    return units


def unit_records(plan_dir, name):
    path = os.path.join(plan_dir, name, "SOL-VARN.txt")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def status(plan_dir, env):
    """(unit number -> its status text, the progress line) from 'varn-batch status --units'."""
    out = batch("status", "--units", "--dir", plan_dir, env=env).stdout
    units = {int(m.group(1)): m.group(2) for m in re.finditer(r"^  unit (\d+) .*?: (.*)$", out, re.M)}
    progress = re.search(r"^Progress: (.*)$", out, re.M)
    return units, progress.group(1) if progress else ""


def running_units(plan_dir, env):
    units, _ = status(plan_dir, env)
    return {number for number, text in units.items() if ", running" in text}


class Broken(Exception):
    """A step failed (its check said why) that the steps after it cannot do without."""


def submitted_jobs(output):
    jobs = re.findall(r"^Submitted batch job (\d+)", output, re.M)
    if not expect(jobs, f"no job id printed\n{output}"):
        raise Broken("no job id")
    return jobs


class Checks:
    def __init__(self, cluster, reference_dir):
        self.cluster, self.reference_dir = cluster, reference_dir
        self.env = cluster.env
        self.reference_units = plan_units(reference_dir)
        with open(os.path.join(reference_dir, "SOL-VARN-merged.txt")) as f:
            self.reference_merged = f.read()

    def results(self, what, plan_dir, interrupted=()):
        """The final state of a plan: every unit finished, the merged and checked records equal
        to the reference, and each unit's file the reference's records, with, for a unit whose
        pass was interrupted, what its cut-short first try wrote in front: the records of its
        finished passes and a beginning of the interrupted one's, which the resumed run writes
        again from the start of that pass."""
        units, progress = status(plan_dir, self.env)
        expect(progress.startswith(f"{len(units)}/{len(units)} units finished, 100.00% done, "
                                   "0 units running"), f"{what}: status at the end: {progress}")
        result = batch("collect", "--dir", plan_dir, env=self.env)
        expect("all hold" in result.stdout, f"{what}: collect\n{result.stdout}{result.stderr}")
        with open(os.path.join(plan_dir, "SOL-VARN-merged.txt")) as f:
            merged = f.read()
        expect(merged == self.reference_merged,
               f"{what}: merged results differ from the local run\n--- cluster\n{merged}"
               f"--- local\n{self.reference_merged}")
        for number, (name, _, _, _) in enumerate(self.reference_units, 1):
            want, got = unit_records(self.reference_dir, name), unit_records(plan_dir, name)
            if number in interrupted:
                # got == want[:cut] + want[resumed:]: the first try wrote want up to cut, the
                # resumed run from the start of the interrupted pass (resumed <= cut) on.
                repeated = len(got) - len(want)
                splits = [cut for cut in range(repeated, len(want) + 1)
                          if got == want[:cut] + want[cut - repeated:]]
                expect(splits, f"{what}: unit {number} holds {got}, expected the records {want} "
                       "with a stretch of them written twice")
                log(f"{what}: unit {number}: {repeated} records of the interrupted pass written "
                    f"twice, {len(want)} in all")
            else:
                expect(got == want, f"{what}: unit {number} holds {got}, expected {want}")
        return units

def slurm_column(what, units, tasks, offset_of=lambda job: 0):
    """'status' names the Slurm task that ran each unit last, as Slurm itself records it."""
    for (job, task), field in tasks.items():
        number = int(task) + offset_of(job)
        text = units.get(number, "")
        expect(f"last run by Slurm job {job}_{task} (job id {field['JobId']}) on "
               f"{field['NodeList']}" in text,
               f"{what}: unit {number}: {text!r} does not name Slurm task {job}_{task} "
               f"(job id {field['JobId']}) on {field['NodeList']}")


def hold_units(plan_dir, env, numbers, what, timeout=90):
    """Stops (SIGSTOP) the varn of each of these units as soon as it runs, at the latest
    timeout seconds from now: the unit stays in its passes, holding its lock, until the test
    continues it or a fault ends it. Gives unit number -> pid."""
    units = plan_units(plan_dir)
    finders = {f"the varn of unit {number}": (lambda d=os.path.join(plan_dir, units[number - 1][0]):
                                               program_in(d, ARGS.varn)) for number in numbers}
    pids = hold_each(finders, what, timeout)
    held = {number: pids[f"the varn of unit {number}"] for number in numbers
            if f"the varn of unit {number}" in pids}
    wait_until(lambda: set(numbers) <= running_units(plan_dir, env),
               f"{what}: status shows unit(s) {sorted(numbers)} running", 30)
    log(f"{what}: held the varn of " + ", ".join(f"unit {n} (pid {p})" for n, p in sorted(held.items())))
    return held


# ---------------------------------------------------------------------------------------
# The scenarios.

def scenario_split(cluster, plans):
    """A plan of 6 units on a cluster whose MaxArraySize (5) allows task ids 1..4: submit
    splits it into two arrays with offsets 0 and 4, a throttle and a time limit. Its
    units run a stand-in for varn (true): this is about which task runs which unit."""
    plan_dir = os.path.join(plans, "split")
    batch("plan", "1", "20", "0", "--units", "6", "--no-estimate", "--dir", plan_dir,
          "--varn", shutil.which("true"), "--check", ARGS.check)
    result = batch("submit", "--dir", plan_dir, "--array", "%4", "--time", "5:00",
                   "--partition", "varn", env=cluster.env)
    jobs = submitted_jobs(result.stdout)
    log(f"split: {result.stdout.strip()}")
    expect(len(jobs) == 2, f"split: {len(jobs)} arrays, expected 2\n{result.stdout}")
    tasks = cluster.wait_done(jobs, "split", timeout=90)
    offsets = {job: 4 * i for i, job in enumerate(jobs)}
    expect(set((job, int(task)) for job, task in tasks) ==
           set((job, t) for job, n in zip(jobs, (4, 2)) for t in range(1, n + 1)),
           f"split: tasks {sorted(tasks)}")
    # The script's #SBATCH --output names a quoted path with blanks, quotes and ';' (the plans'
    # directory): sbatch must have read it as one word, so each task's log is in the plan.
    outputs = {name for name in os.listdir(plan_dir) if name.startswith("slurm-")}
    expect(outputs == {f"slurm-{job}_{task}.out" for job, task in tasks},
           f"split: the tasks' logs in the plan directory: {sorted(outputs)}")
    for job in jobs:
        out = cluster.slurm("scontrol", "-o", "show", "job", job).stdout
        expect("ArrayTaskThrottle=4" in out and "TimeLimit=00:05:00" in out
               and "Partition=varn" in out, f"split: job {job} lacks the throttle, time or partition")
    units, _ = status(plan_dir, cluster.env)
    slurm_column("split", units, tasks, offset_of=lambda job: offsets[job])
    # One unit again, by its number in the plan: the second array's offset.
    again = submitted_jobs(batch("submit", "--dir", plan_dir, "--array", "6",
                                 env=cluster.env).stdout)
    tasks = cluster.wait_done(again, "split: unit 6 again")
    expect(list(tasks) == [(again[0], "2")], f"split: unit 6 ran as {list(tasks)}")
    units, _ = status(plan_dir, cluster.env)
    slurm_column("split again", units, tasks, offset_of=lambda job: 4)


def scenario_hostile_paths(cluster, plans):
    """Plan directories whose paths Slurm would read as its own: % patterns (%j, %A, %%, a
    trailing %), which the job script writes as %% so that every task opens its log in the plan
    and runs; a backslash, which a job script cannot carry: plan refuses it with one line, and
    nothing is made. And --array after --, which would override the arrays that submit computes
    (other tasks, other units): refused in each spelling, nothing submitted."""
    plan_dir = os.path.join(plans, "percent %j %A_%a %% 100%")
    make_plan(plan_dir, plan=("28", "28", "0", "--units", "1"))
    result = batch("submit", "--dir", plan_dir, env=cluster.env)
    jobs = submitted_jobs(result.stdout)
    tasks = cluster.wait_done(jobs, "percent", timeout=120)
    outputs = sorted(name for name in os.listdir(plan_dir) if name.startswith("slurm-"))
    expect(outputs == [f"slurm-{job}_{task}.out" for job, task in sorted(tasks)] and len(tasks) == 1,
           f"percent: the task's log in the plan directory: {outputs}, tasks {sorted(tasks)}")
    unit_state, _ = status(plan_dir, cluster.env)
    collected = batch("collect", "--dir", plan_dir, env=cluster.env, check=None)
    expect("finished" in unit_state.get(1, "") and collected.returncode == 0,
           f"percent: unit 1 is {unit_state.get(1)!r}; collect:\n{collected.stdout}{collected.stderr}")

    backslash = os.path.join(plans, "back\\slash")
    result = batch("plan", "28", "28", "0", "--units", "1", "--no-estimate", "--dir", backslash,
                   "--varn", ARGS.varn, "--check", ARGS.check, check=None)
    lines = result.stderr.strip().splitlines()
    expect(result.returncode == 2 and len(lines) == 1 and "backslash" in lines[0] and not os.path.lexists(backslash),
           f"backslash: plan status {result.returncode}, stderr {result.stderr!r}, made: {os.path.lexists(backslash)}")

    again = os.path.join(plans, "array after --")
    make_plan(again, plan=("28", "33", "0", "--units", "4"), prepare=False)
    before = cluster.slurm("squeue", "-h", "-o", "%i").stdout
    for option in (["--array=1-3"], ["--array", "1-3"], ["-a", "1-3"], ["-a1-3"]):
        result = batch("submit", "--dir", again, "--", *option, env=cluster.env, check=None)
        lines = result.stderr.strip().splitlines()
        expect(result.returncode == 2 and len(lines) == 1 and option[0] in lines[0] and "Submitted" not in result.stdout,
               f"submit -- {' '.join(option)}: status {result.returncode}\n{result.stdout}{result.stderr}")
    expect(cluster.slurm("squeue", "-h", "-o", "%i").stdout == before, "a refused submit queued a job")


def task_running(cluster, job, task):
    field = cluster.tasks(job).get((str(job), str(task)))
    return field["NodeList"] if field and field.get("JobState") == "RUNNING" else None


def scenario_faults(cluster, plans, reference):
    """One array of four units through every fault, in an order that keeps the nodes busy
    while the controller takes its time to notice the crash (two nodes; one node adapts):
      slurmd of unit 1's node killed alone, under the task, and started again;
      unit 2's node crashed under its task (the local reference runs meanwhile);
      unit 3's task cancelled in the middle of its pass;
      the crashed node marked down by the controller, its task requeued, its slurmd started;
      'submit' of what is left (unit 3 alone: unit 2 waits in the queue);
      the node that runs unit 3's new task drained: the requeued task runs on the other one.
    Then status, collect and every unit's records against the reference."""
    env = cluster.env
    two = len(cluster.nodes) > 1
    plan_dir = os.path.join(plans, "faults")
    make_plan(plan_dir)
    job = submitted_jobs(cluster.slurm("sbatch", os.path.join(plan_dir, "varn-batch.slurm")).stdout)[0]
    log(f"faults: sbatch varn-batch.slurm: job {job}")

    # Units 1 and 2 run (on two nodes: at once, one on each), each varn held as soon as it
    # runs. Then slurmd alone is killed under unit 1: slurmstepd keeps that task, which is
    # continued and completes after slurmd starts again. Then unit 2's node crashes (slurmd,
    # slurmstepd and the held task killed at once), in the middle of the unit's passes.
    held = hold_units(plan_dir, env, (1, 2) if two else (1,), "faults")
    crashed = None

    def crash():
        killed = cluster.crash(crashed)
        log(f"crash: SIGKILL of everything on {crashed} ({', '.join(killed)}) under {job}_2")
        expect({"slurmd", "slurmstepd", "varn"} <= set(killed),
               f"crash: killed {killed}, not slurmd, slurmstepd and varn")
        units, _ = status(plan_dir, env)
        expect("running" not in units[2] and "finished" not in units[2] and re.search(r"ITER=[4-6]/7", units[2]),
               f"crash: unit 2 right after: {units[2]!r}")
        log(f"crash: status says unit 2 is {units[2].split(';')[0]!r}; Slurm lists its task as "
            f"{(cluster.tasks(job).get((job, '2')) or {}).get('JobState')}")
        return time.monotonic()

    # Both nodes named first, then both faults at once: the checks come after them.
    node_1 = task_running(cluster, job, 1)
    if two:
        crashed = task_running(cluster, job, 2)
    if not expect(node_1 is not None and (crashed is not None or not two),
                  f"Slurm does not list the tasks of the units that run: {job}_1 on {node_1}, "
                  f"{job}_2 on {crashed}"):
        return
    cluster.kill_slurmd(node_1)
    log(f"slurmd: SIGKILL of slurmd on {node_1} under {job}_1")
    if two:
        expect({node_1, crashed} == set(cluster.nodes), "the first two tasks do not run on different nodes")
        crashed_at = crash()
    release(held[1])
    time.sleep(0.5)
    # The task survives its slurmd: still running, or finished by its slurmstepd meanwhile
    # (it was running when slurmd died; its records and restart count are checked at the end).
    units, _ = status(plan_dir, env)
    expect(", running" in units[1] or "finished" in units[1],
           f"slurmd: the task did not survive its slurmd: {units[1]!r}")
    cluster.listeners("tasks running")
    cluster.start_slurmd(node_1)
    if not two:
        hold_units(plan_dir, env, (2,), "crash")
        crashed = task_running(cluster, job, 2)
        crashed_at = crash()
    local = subprocess.Popen([ARGS.script, "run", "--jobs", "2", "--interval", "600",
                              "--dir", reference], stdout=subprocess.DEVNULL)
    CHILDREN.append(local)

    def node_down_and_back():
        wait_until(lambda: cluster.node_states().get(crashed, "").startswith("down"),
                   f"crash: the controller marks {crashed} down", 90)
        log(f"crash: {crashed} down after {time.monotonic() - crashed_at:.0f} s")
        wait_until(lambda: (cluster.tasks(job).get((job, "2")) or {}).get("Restarts") == "1",
                   "crash: task 2 requeued", 30)
        units, _ = status(plan_dir, env)
        expect(", running" not in units[2] or task_running(cluster, job, 2),
               f"crash: unit 2 shows as running while its task is not: {units[2]!r}")
        cluster.start_slurmd(crashed)
        wait_until(lambda: cluster.node_states().get(crashed) in ("idle", "allocated", "mixed"),
                   f"crash: {crashed} back after its slurmd starts", 60)

    if not two:
        node_down_and_back()  # nothing runs before the only node is back

    # scancel in the middle of the unit's passes (its varn held; Slurm continues it to end it).
    hold_units(plan_dir, env, (3,), "cancel")
    cluster.slurm("scancel", f"{job}_3")
    log(f"cancel: scancel {job}_3 while its varn is held in its passes")
    wait_until(lambda: 3 not in running_units(plan_dir, env)
               and not any(line[0] == f"{job}_3" for line in cluster.active(job)),
               "cancel: the cancelled task and its varn are gone", 30)
    units, _ = status(plan_dir, env)
    expect(re.search(r"ITER=[4-6]/7", units[3]) and "running" not in units[3] and "finished" not in units[3],
           f"cancel: unit 3 after scancel: {units[3]!r}")
    expect(cluster.tasks(job)[(job, "3")]["JobState"] == "CANCELLED", "cancel: task 3 not CANCELLED")

    if two:
        node_down_and_back()
    expect(local.wait(timeout=240) == 0, "the local reference run failed")
    batch("collect", "--dir", reference)
    log("reference: 'varn-batch run --jobs 2' of the same plan done")

    # What is left: unit 3 (cancelled); unit 2 waits in the queue as a requeued task.
    result = batch("submit", "--dir", plan_dir, "--partition", "varn", "--time", "10:00", env=env)
    again = submitted_jobs(result.stdout)
    log(f"submit: {' / '.join(result.stdout.strip().splitlines())}")
    drained = None
    if two:
        # The new task of unit 3 held while its node is drained: the node stays allocated to it
        # until the drain is in place, so the waiting task 2 can only go to the other node.
        new_3 = hold_units(plan_dir, env, (3,), "drain")[3]
        drained = wait_until(lambda: task_running(cluster, again[0], 3), "the new task of unit 3 runs", 60)
        if (cluster.tasks(job).get((job, "2")) or {}).get("JobState") == "PENDING":
            cluster.slurm("scontrol", "update", f"NodeName={drained}", "State=DRAIN",
                          "Reason=varn-test-drain")
            log(f"drain: {drained} drained under {again[0]}_3 while {job}_2 waits")
        else:
            log("drain: NOT tested this run: the requeued task started before the new one")
            drained = None
        release(new_3)
    tasks = cluster.wait_done([job], "faults", timeout=150, cancelled={(job, "3")})
    tasks.update(cluster.wait_done(again, "faults: resubmitted", timeout=60))
    expect(set(tasks) == {(job, "1"), (job, "2"), (job, "4"), (again[0], "3")} and len(again) == 1,
           f"submit did not resubmit unit 3 alone: {sorted(tasks)}")
    expect(tasks[(job, "1")]["Restarts"] == "0", "slurmd: task 1 was restarted")
    expect(tasks[(job, "2")]["Restarts"] == "1", "crash: task 2 not requeued once")
    if drained:
        expect(tasks[(job, "2")]["NodeList"] != drained, f"drain: task 2 ran on the drained {drained}")
        expect(cluster.node_states().get(drained) == "drained", f"drain: {cluster.node_states()}")
        # Whether the drained node stood free while task 2 waited (Slurm's times, to the second).
        ended, began = tasks[(again[0], "3")].get("EndTime"), tasks[(job, "2")].get("StartTime")
        log(f"drain: {again[0]}_3 ended on the drained {drained} at {ended}; {job}_2 started on "
            f"{tasks[(job, '2')]['NodeList']} at {began}"
            + (f": {drained} stood free and drained" if began and ended and began >= ended else ""))
        cluster.slurm("scontrol", "update", f"NodeName={drained}", "State=RESUME")
    if two:
        # Slurm lists a task's last node; the crashed try of task 2 ran on its own node, and
        # where the tasks after the crash go is Slurm's choice (all on one node under load).
        nodes = {field["NodeList"] for field in tasks.values()} | {crashed}
        expect(nodes == set(cluster.nodes), f"the tasks ran on {nodes} only")
    log("faults: tasks " + ", ".join(f"{j}_{t} on {f['NodeList']} (restarts {f['Restarts']})"
                                     for (j, t), f in sorted(tasks.items())))
    checks = Checks(cluster, reference)
    expect(checks.reference_merged, "the reference passes found nothing: the comparison would prove nothing")
    units = checks.results("faults", plan_dir, interrupted={2, 3})
    slurm_column("faults", units, tasks, offset_of=lambda j: 0)
    expect("requeued 1x" in units[2], f"crash: unit 2: {units[2]!r}")


# ---------------------------------------------------------------------------------------

def main():
    bound_waits(TEST_SECONDS)
    for program in ("munged", "slurmctld", "slurmd", "sbatch", "scontrol", "squeue", "nsenter"):
        if not shutil.which(program):
            log(f"FAILED: {program} is missing (scripts/install-deps installs slurm-wlm and munge)")
            return 1
    if os.geteuid() != 0:
        log("SKIPPED: the cluster test starts Slurm as root (SlurmUser=root); run it as root")
        return 77
    os.makedirs(ARGS.work, exist_ok=True)
    root = tempfile.mkdtemp(prefix="varn-cluster-")  # 0700, as munged wants its directories
    plans = os.path.join(root, "plans with space, 'quote' and ;")
    os.makedirs(plans)
    cluster = Cluster(root, ARGS.check)

    def stop(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")

    signal.signal(signal.SIGTERM, stop)
    # The local run's plan has no blank in its path: that is the runner's concern, which the
    # batch tests cover; the Slurm plans are all below that directory.
    reference = os.path.join(root, "reference")
    make_plan(reference)
    try:
        cluster.start(force_one_node=bool(os.environ.get("VARN_CLUSTER_ONE_NODE")))
        scenario_split(cluster, plans)
        scenario_hostile_paths(cluster, plans)
        scenario_faults(cluster, plans, reference)
    except (Timeout, Broken):
        pass  # the failed check has said what
    except KeyboardInterrupt as stopped:
        expect(False, f"stopped by {stopped}")
    except Exception:
        traceback.print_exc()
        expect(False, "the test broke off (the traceback above)")
    finally:
        release_all()
        for child in CHILDREN:
            if child.poll() is None:
                child.terminate()
                child.wait()
        log("stopping the cluster")
        try:
            cluster.stop()
        finally:
            cluster.remove_network()
            if failures:
                log(f"kept {root} for inspection (logs in {root}/log)")
            else:
                shutil.rmtree(root, ignore_errors=True)
    if cluster.one_node_reason:
        log(f"WARNING: ran on ONE node only: {cluster.one_node_reason}")
    log(f"{'FAILED' if failures else 'passed'}: {len(failures)} failures")
    return 1 if failures else 0


parser = argparse.ArgumentParser()
for option in ("--script", "--varn", "--check", "--work"):
    parser.add_argument(option, required=True)
ARGS = parser.parse_args()
sys.exit(main())
