#!/usr/bin/env python3
# varn-opencl as a program, against varn itself. K = 1 is resumed at pass 6 from a prepared
# state file, so a run is one whole pass, whose result is known (one solution of length 10).
#   pass         varn-opencl killed at seeded moments early in the pass, then restarted: the
#                life that runs the whole pass prints varn's lines after the banner and
#                leaves varn's results and state files, byte for byte
#   errors       no OpenCL platform, no such device, bad options, a device failure mid-run:
#                one message, exit status 1, the state file left at the last pass; a range
#                finished earlier and a SHIFT at the range guard: exactly as varn
# usage: program_test.py SCENARIO --varn PATH --varn-opencl PATH --work DIR
# The seed is printed; VARN_TEST_SEED=N replays a run.
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import expect, finish, fresh_dir, write  # noqa: E402

STATE_FILE, RESULTS_FILE = "VARN-state.txt", "SOL-VARN.txt"
PREPARED_STATE = "1 1 0 1 6 7\n"
KNOWN_RECORD = "10 1 2148804868924891"
FINAL_STATE = "1 1 0 2 0 7\n"


def read(directory, name):
    try:
        with open(os.path.join(directory, name)) as f:
            return f.read()
    except FileNotFoundError:
        return None


def run(directory, program, *arguments, env=None, timeout=600):
    environment = dict(os.environ)
    environment.update(env or {})
    started = time.monotonic()
    result = subprocess.run([program, *arguments], cwd=directory, env=environment,
                            capture_output=True, text=True, timeout=timeout)
    return result, time.monotonic() - started


def after_banner(out):
    return out.split("\n", 1)[1] if "\n" in out else ""


def reference_run():
    """varn on the prepared pass: (stdout after the banner, results, state, seconds)."""
    directory = fresh_dir(ARGS.work, "varn")
    write(os.path.join(directory, STATE_FILE), PREPARED_STATE)
    result, seconds = run(directory, ARGS.varn, "1", "1", "0")
    expect(result.returncode == 0, f"varn: status {result.returncode}\n{result.stderr}")
    return after_banner(result.stdout), read(directory, RESULTS_FILE), read(directory, STATE_FILE), seconds


def life(directory, stop_after_line=None, extra_delay=0.0):
    """One start of varn-opencl; SIGKILL extra_delay seconds after the first line of standard
    output that begins with stop_after_line (both the checkpoint and the solution lines are
    flushed as they are printed). Returns (status, output, errors)."""
    process = subprocess.Popen([ARGS.varn_opencl, "1", "1", "0"], cwd=directory,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    watchdog = threading.Timer(600, process.kill)
    watchdog.start()
    try:
        out = ""
        for line in process.stdout:
            out += line
            if stop_after_line is not None and line.startswith(stop_after_line):
                time.sleep(extra_delay)
                process.send_signal(signal.SIGKILL)
                break
        rest, err = process.communicate()
        return process.wait(), out + rest, err
    finally:
        watchdog.cancel()
        if process.poll() is None:
            process.kill()
            process.wait()


def scenario_pass():
    out, results, state, varn_seconds = reference_run()
    expect(results is not None and KNOWN_RECORD in results.splitlines(),
           f"varn did not find the known record: {results!r}")
    seed = int(os.environ.get("VARN_TEST_SEED") or random.SystemRandom().randrange(1 << 32))
    print(f"seed {seed} (replay with VARN_TEST_SEED={seed})", flush=True)
    rng = random.Random(seed)
    directory = fresh_dir(ARGS.work, "pass")
    write(os.path.join(directory, STATE_FILE), PREPARED_STATE)
    # Stops within the first second of the pass (first batches on the device, scans on the
    # host) and a few seconds into it, then a life that runs the whole pass again from its
    # checkpoint. (The pass's solution is printed just before its end, so the stopped lives
    # leave no record: their results were never flushed.)
    checkpoint = "Checkpoint: KMIN=1 KMAX=1 SHIFT=0 K=1 ITER=6/7"
    stops = [(checkpoint, rng.uniform(0.0, 1.0)), (checkpoint, rng.uniform(1.0, 3.0)), (None, 0.0)]
    kills = 0
    for number, (line, delay) in enumerate(stops, 1):
        started = time.monotonic()
        status, life_out, err = life(directory, line, delay)
        what = f"life {number} ({'not stopped' if line is None else f'SIGKILL {delay:.2f} s after the checkpoint'})"
        expect("Beginning a new search" not in life_out and err == "", f"{what}\n{life_out}{err}")
        left = read(directory, STATE_FILE)
        expect(left in (PREPARED_STATE, FINAL_STATE), f"{what}: state {left!r}")
        print(f"{what}: status {status}, state {left.strip()!r}", flush=True)
        if status == 0:
            break  # a fast device may finish before a stop
        expect(status == -signal.SIGKILL, f"{what}: status {status}")
        kills += 1
    expect(kills >= 1, "no life was stopped")
    # The life that finished ran the whole pass from its checkpoint: varn's lines after the
    # banner, and varn's files byte for byte.
    banner = life_out.split("\n", 1)[0]
    expect(banner.startswith("Compiled ") and "sieve kernel: opencl" in banner and " on " in banner,
           f"banner {banner!r}")
    expect(after_banner(life_out) == out, f"output differs:\n{life_out}\n--- varn:\n{out}")
    expect(read(directory, RESULTS_FILE) == results, f"results {read(directory, RESULTS_FILE)!r} against {results!r}")
    expect(read(directory, STATE_FILE) == state == FINAL_STATE, f"state {read(directory, STATE_FILE)!r}")
    print(f"one pass: varn {varn_seconds:.1f} s, varn-opencl {time.monotonic() - started:.1f} s", flush=True)


def expect_refusal(what, directory, arguments, message, env=None, state=PREPARED_STATE, out_lines=None):
    write(os.path.join(directory, STATE_FILE), state)
    result, _ = run(directory, ARGS.varn_opencl, *arguments, env=env)
    expect(result.returncode == 1, f"{what}: status {result.returncode}")
    expect(result.stderr.count("\n") == 1 and message in result.stderr,
           f"{what}: standard error {result.stderr!r}")
    expect(read(directory, STATE_FILE) == state, f"{what}: state {read(directory, STATE_FILE)!r}")
    expect(read(directory, RESULTS_FILE) is None, f"{what}: a results file")
    if out_lines is not None:
        lines = result.stdout.splitlines()
        expect(len(lines) == len(out_lines) and all(l.startswith(p) for l, p in zip(lines, out_lines)),
               f"{what}: standard output {result.stdout!r}")


def scenario_errors():
    directory = fresh_dir(ARGS.work, "errors")
    no_icd = fresh_dir(ARGS.work, "no-icd")  # a vendor directory without a single driver
    program = ARGS.varn_opencl
    usage = f"Usage: {program} [--list-devices | --device N] [KMIN KMAX SHIFT [LINEAR]]"
    cases = [
        ("no platform", ["1", "1", "0"], "varn-opencl: no OpenCL platform", {"OCL_ICD_VENDORS": no_icd}, []),
        ("no platform to list", ["--list-devices"], "varn-opencl: no OpenCL platform",
         {"OCL_ICD_VENDORS": no_icd}, []),
        ("no such device", ["--device", "99", "1", "1", "0"], "there is no OpenCL device 99", None, []),
        ("device without a number", ["--device", "x1", "1", "1", "0"], usage, None, []),
        ("unknown option", ["--fast", "1", "1", "0"], usage, None, []),
        ("two positional arguments", ["1", "1"], usage, None, ["Compiled "]),
        ("positional arguments after --list-devices", ["--list-devices", "1"], usage, None, []),
        # A survivor buffer beyond what the device can allocate: the first batch fails after
        # the checkpoint of the pass was written, which the state file keeps.
        ("device failure mid-run", ["1", "1", "0"], "varn-opencl: OpenCL error",
         {"VARN_OPENCL_SURVIVOR_CAPACITY": "4294967295"},
         ["Compiled ", "Resuming search", "1 K in this range", "Checkpoint: KMIN=1 KMAX=1 SHIFT=0 K=1 ITER=6/7"]),
    ]
    for what, arguments, message, env, out_lines in cases:
        expect_refusal(what, directory, arguments, message, env, out_lines=out_lines)
    result, _ = run(directory, program, "--list-devices")
    expect(result.returncode == 0 and result.stdout.startswith("0: ") and " / " in result.stdout,
           f"--list-devices: status {result.returncode}\n{result.stdout}{result.stderr}")
    # The device chosen by number, on a range finished earlier: nothing to search, the same
    # lines and final state as varn's, and the banner names the listed device.
    listed = result.stdout.splitlines()[0].split(": ", 1)[1].split(" (")[0]
    banner = expect_as_varn("finished range", FINAL_STATE, ["1", "1", "0"], ["--device", "0"])
    expect(banner.endswith(" on " + listed), f"banner {banner!r} does not name {listed!r}")
    # The directory lock is varn's: varn-opencl beside a running varn is refused, and the
    # other way round, before either touches a file. The holder searches a range of hours, so
    # that it still holds the lock however slowly the other program starts (a sanitizer build,
    # a busy machine); it is killed at the end.
    for first, second in ((ARGS.varn, ARGS.varn_opencl), (ARGS.varn_opencl, ARGS.varn)):
        where = fresh_dir(ARGS.work, "lock")
        holder = subprocess.Popen([first, "1", "1000", "0"], cwd=where, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        try:
            for line in holder.stdout:  # the checkpoint line: the lock is held by then
                if line.startswith("Checkpoint:"):
                    break
            result, _ = run(where, second, "1", "1000", "0", timeout=60)
            expect(result.returncode == 1 and "another" in result.stderr.lower()
                   and result.stderr.count("\n") == 1,
                   f"{os.path.basename(second)} beside {os.path.basename(first)}: status "
                   f"{result.returncode}, {result.stderr!r}")
        finally:
            holder.kill()
            holder.wait()
    # A SHIFT whose largest candidates reach the probable-prime bound: both programs refuse it
    # with the same message, before any device work, and leave the state file as it was. (Below
    # it a run reaches the bound only through a run of primes that climbs to 2^62, out of a
    # test's reach; the pool's outcome for such a term is tested in scan_pool_test.cpp.)
    expect_as_varn("SHIFT at the range guard", "1 1 17800 1 6 7\n", ["1", "1", "17800"])


def expect_as_varn(what, state, arguments, options=()):
    """Both programs from the same state file: the same status, standard error, lines after
    the banner and files. Returns varn-opencl's banner."""
    seen = {}
    for name, command in (("varn", [ARGS.varn, *arguments]),
                          ("varn-opencl", [ARGS.varn_opencl, *options, *arguments])):
        where = fresh_dir(ARGS.work, f"{what.replace(' ', '-')}-{name}")
        write(os.path.join(where, STATE_FILE), state)
        result, _ = run(where, command[0], *command[1:])
        seen[name] = (result.returncode, result.stderr, after_banner(result.stdout),
                      read(where, STATE_FILE), read(where, RESULTS_FILE), result.stdout.split("\n", 1)[0])
    expect(seen["varn-opencl"][:5] == seen["varn"][:5], f"{what}: varn-opencl {seen['varn-opencl']} "
           f"against varn {seen['varn']}")
    print(f"{what}: status {seen['varn'][0]}, {seen['varn'][2].count(chr(10))} lines after the banner, "
          f"the same from both", flush=True)
    return seen["varn-opencl"][5]


SCENARIOS = {"pass": scenario_pass, "errors": scenario_errors}

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--varn", required=True)
    parser.add_argument("--varn-opencl", required=True)
    parser.add_argument("--work", required=True)
    ARGS = parser.parse_args()
    os.makedirs(ARGS.work, exist_ok=True)
    # A new, empty PoCL kernel cache for the scenario's runs (the first compiles the kernel),
    # whatever an earlier run left in the user's cache.
    with tempfile.TemporaryDirectory(prefix="varn-pocl-cache-") as cache:
        os.environ["POCL_CACHE_DIR"] = cache
        SCENARIOS[ARGS.scenario]()
    finish()
