#!/usr/bin/env python3
# The real search interrupted at random moments. K = 1 is resumed at pass 5 from a prepared
# state file, so a run is its last two passes. The reference scenario runs it once without
# interruption and records when each checkpoint line appeared; a signal scenario stops it with
# that signal at seeded moments spread over the reference's time line (most of them close to a
# pass start, where the files are written, a few anywhere) and restarts it with the same
# parameters until it finishes (in a second round from the prepared state if it finished before
# ten stops). After every stop the state file must hold a complete record of this run at a
# position no earlier than before, and the results file whole records of the reference; at the
# end of a round the final record and the set of distinct records equal the reference's.
#
# usage: kill_test.py reference|SIGKILL|SIGTERM|SIGINT --varn varn ... --work DIR
# The seed is printed; VARN_TEST_SEED=N replays a run.
import json
import os
import random
import signal
import subprocess
import threading
import time

from reliability_common import (RESULTS_FILE, STATE_FILE, expect, failures, finish, fresh_dir,
                                parse_arguments, read, results_lines, start, state_fields, write)

PARAMETERS = (1, 1, 0)
PREPARED_STATE = "1 1 0 1 5 7\n"
# Every record this run can leave, in the order it leaves them.
POSITIONS = [(1, 5), (1, 6), (2, 0)]
MIN_KILLS = 10
STOPS = 12          # stops asked for per scenario, so a run that finishes early still makes ten
EARLY_SHARE = 0.7   # of the stops, the part that falls close to a pass start
MAX_LIVES = 60
# A round searches the last two passes of K = 1 (about two seconds here) and takes three or four
# stops before it finishes; a pace measured while the machine was busier (CI's first minutes)
# can cost a whole round its stops, so the stops may take up to six rounds.
MAX_ROUNDS = 6


def reference_path():
    return os.path.join(ARGS.work, "kill-reference.json")


def timed_run(directory, kill_signal, kill_after=None, after_line=None):
    """Runs varn and, unless kill_after is None, stops it with kill_signal kill_after seconds after
    its start, or after the first output line that contains after_line. Returns (status, stdout,
    stderr, seconds, {line: seconds}); the checkpoint lines are flushed as they are printed, so
    their times are those of the checkpoints."""
    began = time.monotonic()
    process = start(directory, ARGS.varn, *PARAMETERS)
    lines, times = [], {}
    seen = threading.Event()

    def read_output():
        for line in process.stdout:
            times.setdefault(line, time.monotonic() - began)
            lines.append(line)
            if after_line and after_line in line:
                seen.set()
        seen.set()  # the end of the output: the line will not come

    reader = threading.Thread(target=read_output)
    reader.start()
    if kill_after is not None:
        event_time = 0.0
        if after_line:
            seen.wait()
            event_time = time.monotonic() - began
        try:
            process.wait(timeout=max(event_time + kill_after - (time.monotonic() - began), 0))
        except subprocess.TimeoutExpired:
            process.send_signal(kill_signal)
    process.wait()
    reader.join()
    err = process.stderr.read()
    return process.returncode, "".join(lines), err, time.monotonic() - began, times


def checkpoint_times(times):
    """{ITER of K = 1, or 'final': seconds} of the checkpoint lines of one run."""
    result = {}
    for line, seconds in times.items():
        if line.startswith("Checkpoint:"):
            result["final" if " K=2 " in line else line.split("ITER=")[1].split("/")[0]] = seconds
    return result


def scenario_reference():
    directory = fresh_dir(ARGS.work, "kill-reference")
    write(os.path.join(directory, STATE_FILE), PREPARED_STATE)
    status, out, err, seconds, times = timed_run(directory, None)
    checkpoints = checkpoint_times(times)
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


def kill_delay(rng, reference, position, pace):
    """Seconds after its start at which to stop a run that resumes from POSITIONS[position]:
    mostly close to a start of a pass that the run will reach (start-up, state write, first
    candidates; a little before or after the checkpoint), otherwise anywhere in the first nine
    tenths of what is left of the run, in the middle of a pass or near its end. The reference's
    times are scaled by pace, this scenario's speed measured against the reference's."""
    checkpoints = {key: t * pace for key, t in reference["checkpoints"].items()}
    start_up = checkpoints["5"]
    # The reference's time line as this run sees it: it starts where its record's pass starts.
    at_pass_5 = POSITIONS[position] == (1, 5)
    origin = 0.0 if at_pass_5 else checkpoints["6"] - start_up
    if rng.random() < EARLY_SHARE:
        # From pass 5, one in four of these is the step into pass 6, so that pass 5 gets stops too.
        pass_start = checkpoints["6"] if at_pass_5 and rng.random() < 0.25 else start_up
        return max(pass_start + rng.uniform(-0.02, 0.25), 0.001)
    return rng.uniform(0.001, 0.9 * (checkpoints["final"] - origin))


def measured_pace(reference, times, pace):
    """This scenario's seconds per reference second, from the passes a run went through whole."""
    seen, known = checkpoint_times(times), reference["checkpoints"]
    for first, last in (("5", "6"), ("6", "final")):
        if first in seen and last in seen:
            pace = (seen[last] - seen[first]) / (known[last] - known[first])
    return pace


def check_after_life(directory, what, position, reference_records):
    """The files a start leaves: a complete state record of this run no earlier than before, and
    results that are whole records of the reference. Returns the new position."""
    fields = state_fields(read(directory, STATE_FILE))
    expect(fields is not None and fields[:3] == PARAMETERS and fields[5] == 7 and tuple(fields[3:5]) in POSITIONS,
           f"{what}: state file {read(directory, STATE_FILE)!r}")
    if fields is not None and tuple(fields[3:5]) in POSITIONS:
        now = POSITIONS.index(tuple(fields[3:5]))
        expect(now >= position, f"{what}: the state went back from {POSITIONS[position]} to {fields[3:5]}")
        position = now
    records, damaged = results_lines(read(directory, RESULTS_FILE))
    expect(not damaged and set(records) <= reference_records,
           f"{what}: results not in the reference: damaged {damaged}, "
           f"unknown {sorted(set(records) - reference_records)}")
    return position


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
    reference_records = set(reference["records"])

    kills = []  # (seconds after start, position index of the record left)
    lives = 0
    # The reference may have run on a busier or a quieter machine: a run in a scratch directory,
    # stopped as soon as pass 6 begins, measures this scenario's speed first.
    scratch = fresh_dir(ARGS.work, f"kill-{name}-pace")
    write(os.path.join(scratch, STATE_FILE), PREPARED_STATE)
    pace = measured_pace(reference, timed_run(scratch, signal.SIGKILL, 0.0, "ITER=6/7")[4], 1.0)
    print(f"pace {pace:.2f} (seconds here per second of the reference)", flush=True)
    # A run that goes faster than the reference did may finish before it was stopped often
    # enough; then the range is searched again from the prepared state, each round on its own.
    for round_number in range(MAX_ROUNDS):
        directory = fresh_dir(ARGS.work, f"kill-{name}-{round_number}")
        write(os.path.join(directory, STATE_FILE), PREPARED_STATE)
        position = 0
        finished = False
        while lives < MAX_LIVES and not failures:
            lives += 1
            delay, moment = None, "not stopped"
            if len(kills) < STOPS:
                delay = kill_delay(rng, reference, position, pace)
                moment = f"{name} after {delay:.3f} s"
            status, out, err, seconds, times = timed_run(directory, kill_signal, delay)
            pace = measured_pace(reference, times, pace)
            what = f"round {round_number} start {lives} ({moment})"
            # Every start found the state file of this run: no parse error, never a new search.
            expect(err == "" and "Beginning a new search" not in out, f"{what}\n{out}{err}")
            position = check_after_life(directory, what, position, reference_records)
            if status == 0:
                finished = True
                print(f"{what}: finished in {seconds:.1f} s", flush=True)
                break
            expect(status == -kill_signal, f"{what}: status {status}\n{out}{err}")
            kills.append((seconds, position))
            print(f"{what}: state at K={POSITIONS[position][0]} ITER={POSITIONS[position][1]}", flush=True)
        expect(finished, f"round {round_number} did not finish within {MAX_LIVES} starts in all")
        final_state = read(directory, STATE_FILE)
        expect(final_state == reference["final_state"], f"round {round_number}: final state {final_state!r}")
        records, damaged = results_lines(read(directory, RESULTS_FILE))
        expect(not damaged and set(records) == reference_records,
               f"round {round_number}: distinct records differ from the reference\n"
               f"  missing {sorted(reference_records - set(records))}\n"
               f"  extra {sorted(set(records) - reference_records)}")
        print(f"round {round_number}: {len(records)} result lines, {len(set(records))} distinct, "
              f"compared with the reference's {len(reference_records)}", flush=True)
        if len(kills) >= MIN_KILLS or failures:
            break
    expect(len(kills) >= MIN_KILLS, f"only {len(kills)} stops in {MAX_ROUNDS} rounds")
    print(f"{name}: {len(kills)} stops survived in {round_number + 1} round(s), at {pace:.2f} times "
          f"the reference's time "
          f"({sum(1 for _, p in kills if p == 0)} left the record of pass 5, "
          f"{sum(1 for _, p in kills if p == 1)} that of pass 6)")


if __name__ == "__main__":
    ARGS = parse_arguments(["reference", "SIGKILL", "SIGTERM", "SIGINT"])
    os.makedirs(ARGS.work, exist_ok=True)
    if ARGS.scenario == "reference":
        scenario_reference()
    else:
        scenario_signal(ARGS.scenario)
    finish()
