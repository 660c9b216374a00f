#!/usr/bin/env python3
# The real search interrupted at random moments. K = 1 is resumed at pass 5 from a prepared
# state file, so a run is its last two passes. The reference scenario runs it once without
# interruption and records when each checkpoint line appeared; a signal scenario stops it with
# that signal at seeded moments spread over the reference's time line (most of them close to a
# pass start, where the files are written, a few anywhere) and restarts it with the same
# parameters until it finishes. After every stop the state file must hold a complete record of
# this run at a position no earlier than before, and the results file whole records of the
# reference; at the end the final record and the set of distinct records equal the reference's.
#
# usage: kill_test.py reference|SIGKILL|SIGTERM|SIGINT --varn varn ... --work DIR
# The seed is printed; VARN_TEST_SEED=N replays a run.
import json
import os
import random
import signal
import subprocess
import time

from reliability_common import (RESULTS_FILE, STATE_FILE, expect, failures, finish, fresh_dir,
                                parse_arguments, read, results_lines, start, state_fields, write)

PARAMETERS = (1, 1, 0)
PREPARED_STATE = "1 1 0 1 5 7\n"
# Every record this run can leave, in the order it leaves them.
POSITIONS = [(1, 5), (1, 6), (2, 0)]
MIN_KILLS = 10
# Two more moments than stops needed: a run faster than the reference may finish before its last.
EARLY_MOMENTS = 8     # close to the start of a pass: start-up, state write, first candidates
ANYWHERE_MOMENTS = 4  # anywhere in the first nine tenths of the run, mid-pass or near its end
MAX_LIVES = 40


def reference_path():
    return os.path.join(ARGS.work, "kill-reference.json")


def timed_run(directory, *, kill_after=None, kill_signal=None):
    """Runs varn, stopping it with kill_signal after kill_after seconds (if it is still running).
    Returns (status, stdout, stderr, seconds)."""
    began = time.monotonic()
    process = start(directory, ARGS.varn, *PARAMETERS)
    try:
        out, err = process.communicate(timeout=kill_after)
    except subprocess.TimeoutExpired:
        process.send_signal(kill_signal)
        out, err = process.communicate()
    return process.returncode, out, err, time.monotonic() - began


def scenario_reference():
    directory = fresh_dir(ARGS.work, "kill-reference")
    write(directory, STATE_FILE, PREPARED_STATE)
    began = time.monotonic()
    process = start(directory, ARGS.varn, *PARAMETERS)
    checkpoints = {}
    out = ""
    for line in process.stdout:  # checkpoint lines are flushed as they are printed
        out += line
        if line.startswith("Checkpoint:"):
            iteration = int(line.split("ITER=")[1].split("/")[0])
            key = "final" if " K=2 " in line else str(iteration)
            checkpoints[key] = time.monotonic() - began
    err = process.stderr.read()
    status = process.wait()
    seconds = time.monotonic() - began
    records, damaged = results_lines(read(directory, RESULTS_FILE))
    expect(status == 0 and err == "", f"reference run: status {status}\n{out}{err}")
    expect(set(checkpoints) == {"5", "6", "final"}, f"reference checkpoints {checkpoints}")
    expect(not damaged, f"reference results damaged: {damaged}")
    # With nothing found, comparing the records would prove nothing.
    expect(records, "the reference run found no progression; choose a slice that has one")
    final_state = read(directory, STATE_FILE)
    expect(final_state == "1 1 0 2 0 7\n", f"reference final state {final_state!r}")
    with open(reference_path(), "w") as f:
        json.dump({"checkpoints": checkpoints, "seconds": seconds, "records": records,
                   "final_state": final_state}, f)
    print(f"reference: {seconds:.1f} s, checkpoints at {checkpoints}, {len(records)} records")


def kill_moments(rng, reference):
    """Moments on the reference's time line (seconds from its start) at which to stop a run."""
    checkpoints = reference["checkpoints"]
    pass_starts = [checkpoints["5"], checkpoints["6"]]
    moments = [rng.choice(pass_starts) + rng.uniform(-0.02, 0.25) for _ in range(EARLY_MOMENTS)]
    moments += [rng.uniform(0, 0.9 * reference["seconds"]) for _ in range(ANYWHERE_MOMENTS)]
    return sorted(max(moment, 0.001) for moment in moments)


def scenario_signal(name):
    kill_signal = getattr(signal, name)
    if not os.path.exists(reference_path()):
        expect(False, "no reference run (reliability.kill.reference must run first)")
        return
    with open(reference_path()) as f:
        reference = json.load(f)
    seed = int(os.environ.get("VARN_TEST_SEED") or random.SystemRandom().randrange(1 << 32))
    print(f"seed {seed} (replay with VARN_TEST_SEED={seed})", flush=True)
    rng = random.Random(seed)
    moments = kill_moments(rng, reference)
    checkpoints = reference["checkpoints"]
    # The reference time at which a run that starts from a record has reached that record's pass
    # start, less the start-up that precedes the first checkpoint.
    start_up = checkpoints["5"]
    life_origin = {(1, 5): 0.0, (1, 6): checkpoints["6"] - start_up}
    reference_records = set(reference["records"])

    directory = fresh_dir(ARGS.work, f"kill-{name}")
    write(directory, STATE_FILE, PREPARED_STATE)
    position = POSITIONS.index((1, 5))
    kills = []  # (seconds after start, position index of the record left)
    finished = False
    for life in range(MAX_LIVES):
        origin = life_origin[POSITIONS[position]]
        delay = None
        if moments:
            delay = moments.pop(0) - origin
            if delay <= 0:  # the run is already past this moment: stop it during its start-up
                delay = rng.uniform(0.001, start_up + 0.25)
        status, out, err, seconds = timed_run(directory, kill_after=delay, kill_signal=kill_signal)
        what = f"life {life} ({'stopped after %.3f s' % delay if delay else 'not stopped'})"
        # Every start found the state file of this run: no parse error, never a new search.
        expect(err == "" and "Beginning a new search" not in out, f"{what}\n{out}{err}")
        fields = state_fields(read(directory, STATE_FILE))
        expect(fields is not None and fields[:3] == PARAMETERS and fields[5] == 7
               and tuple(fields[3:5]) in POSITIONS,
               f"{what}: state file {read(directory, STATE_FILE)!r}")
        if fields is not None and tuple(fields[3:5]) in POSITIONS:
            now = POSITIONS.index(tuple(fields[3:5]))
            expect(now >= position, f"{what}: the state went back from {POSITIONS[position]} to {fields[3:5]}")
            position = now
        records, damaged = results_lines(read(directory, RESULTS_FILE))
        expect(not damaged and set(records) <= reference_records,
               f"{what}: results not in the reference: damaged {damaged}, "
               f"unknown {sorted(set(records) - reference_records)}")
        if status == 0:
            finished = True
            print(f"{what}: finished in {seconds:.1f} s", flush=True)
            break
        expect(status == -kill_signal, f"{what}: status {status}\n{out}{err}")
        kills.append((seconds, position))
        print(f"{what}: {name} after {seconds:.3f} s, state at K={POSITIONS[position][0]} "
              f"ITER={POSITIONS[position][1]}, {len(records)} result lines", flush=True)
        if failures:
            break

    expect(finished, f"the run did not finish within {MAX_LIVES} starts")
    expect(len(kills) >= MIN_KILLS, f"only {len(kills)} stops before the run finished")
    final_state = read(directory, STATE_FILE)
    expect(final_state == reference["final_state"], f"final state {final_state!r}")
    records, damaged = results_lines(read(directory, RESULTS_FILE))
    expect(not damaged and set(records) == reference_records,
           f"distinct records differ from the reference\n  missing {sorted(reference_records - set(records))}"
           f"\n  extra {sorted(set(records) - reference_records)}")
    print(f"{name}: {len(kills)} stops survived ({sum(1 for _, p in kills if p == 0)} left the record of "
          f"pass 5, {sum(1 for _, p in kills if p == 1)} that of pass 6); {len(records)} result lines, "
          f"{len(set(records))} distinct, compared with the reference's {len(reference_records)}")


if __name__ == "__main__":
    ARGS = parse_arguments(["reference", "SIGKILL", "SIGTERM", "SIGINT"])
    os.makedirs(ARGS.work, exist_ok=True)
    if ARGS.scenario == "reference":
        scenario_reference()
    else:
        scenario_signal(ARGS.scenario)
    finish()
