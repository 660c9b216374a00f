#!/usr/bin/env python3
# varn-boinc as a volunteer's host runs it: standalone beside varn, stopped by SIGKILL at
# random moments, and under the real BOINC client in a temporary data directory (hand-written
# client_state.xml, account file, app_info.xml, preferences). Every output must be the same
# bytes as one uninterrupted run's.
#
# The scenarios with the real search run the last pass of K = 1 (the suspension all seven):
# the state file of the application is prepared at that pass (under the client: a task
# that the client finds already started in slot 0, as after a restart), so a run takes seconds.
#
# usage: boinc_test.py SCENARIO --app varn-boinc --scripted varn_boinc_scripted --varn varn
#                      --check varn-check --work DIR
# The seed of the random stops is printed; VARN_TEST_SEED=N replays a run.
import argparse
import fcntl
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boinc_client import INPUT, OUTPUT, STATE, URL, Client, client_available, read, start  # noqa: E402
from testing import (FNV_BASIS, boinc_state_record, expect, fill_file_system, finish, fnv1a, fresh_dir, hold, plant, release,  # noqa: E402
                     wait_until, write)

# K = 1 from its last pass, nothing found yet.
SEEDED_STATE = boinc_state_record(1, 1, 0, 1, 6, 7, 0, 0, 0, FNV_BASIS)
# K = 1 from pass 0: a task long enough for the client to hear its fraction done grow twice
# (about once a second) while it searches (seven passes, some seconds on a core with AVX-512).
SUSPEND_PASS = 0
SUSPEND_STATE = boinc_state_record(1, 1, 0, 1, SUSPEND_PASS, 7, 0, 0, 0, FNV_BASIS)
KNOWN_RECORD = b"10 1 2148804868924891\n"
STATE_RECORD = re.compile(rb"((-?\d+) (-?\d+) (-?\d+) (-?\d+) (-?\d+) 7 (\d+) (\d+) (\d+) (\d+)) (\d+)\n")
WORK_LINE = re.compile(rb"Work: K=(\d+) candidates=(\d+) base2_tests=(\d+) hash=([0-9a-f]{16})\n")
# The scripted search reports the known progression this often, more than the output's buffer
# holds, so a stop before the next checkpoint leaves records past the recorded length on disk.
REPORTS = "300"
APP_ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", VARN_TEST_REPORTS=REPORTS)


def standalone_dir(name, parameters, state=None):
    directory = fresh_dir(ARGS.work, name)
    if parameters is not None:
        write(os.path.join(directory, INPUT), parameters)
    if state is not None:
        write(os.path.join(directory, STATE), state)
    return directory


class AppRun:
    """One standalone run of an application binary; stdout is read line by line, so that a
    stop can wait for a line (the checkpoint lines are flushed as they are printed). Standard
    error (where the program's messages go before the runtime starts, and where a message goes
    that stderr.txt cannot take) is kept in err."""

    def __init__(self, directory, binary, arguments=(), env=None):
        self.lines = []
        self.seen = {}
        self.ended = False
        self.guard = threading.Lock()  # lines, seen and ended, between the reader and watch
        self.err = b""
        self.process = start([binary, *arguments], directory, env or APP_ENV, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read)
        self.reader.start()
        self.err_reader = threading.Thread(target=self._read_err)
        self.err_reader.start()

    def _read_err(self):
        self.err = self.process.stderr.read()

    def _read(self):
        for line in self.process.stdout:
            with self.guard:
                self.lines.append(line)
                for key, event in self.seen.items():
                    if key in line:
                        event.set()
        with self.guard:
            self.ended = True
            for event in self.seen.values():
                event.set()

    def watch(self, key):
        """An event set once a line holding key has been read (one read before this call
        included) or the output has ended."""
        with self.guard:
            event = self.seen.setdefault(key, threading.Event())
            if self.ended or any(key in line for line in self.lines):
                event.set()
        return event

    def wait(self, timeout=120):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            expect(False, f"a run did not end within {timeout} s")
            self.process.kill()
            status = self.process.wait()
        self.reader.join()
        self.err_reader.join()
        return status

    def kill_after(self, seconds):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.wait()


def run_app(directory, binary, arguments=()):
    return AppRun(directory, binary, arguments).wait()


def state_of(directory):
    """The fields of the state record but the pass count and the check, when it is whole and
    its check holds."""
    text = read(directory, STATE)
    match = STATE_RECORD.fullmatch(text or b"")
    if not match or fnv1a(match.group(1)) != int(match.group(11)):
        return None
    return tuple(int(field) for field in match.groups()[1:10])


def check_stopped_run(directory, reference, what):
    """After a stop: the state record is whole, and the output up to its length is final, that is
    the reference's first bytes."""
    state = state_of(directory)
    if not expect(state is not None, f"{what}: the state file holds a whole record ({read(directory, STATE)!r})"):
        return
    length = state[5]
    output = read(directory, OUTPUT) or b""
    expect(len(output) >= length, f"{what}: the output holds the {length} bytes its checkpoint records")
    expect(output[:length] == reference[:length],
           f"{what}: the output up to the checkpoint's length is the reference's")


def reference_output():
    output = read(ARGS.work, "reference-output.txt")
    if output is None:
        print("the reference output of boinc.standalone is missing", flush=True)
        sys.exit(1)
    return output


def seeded_random():
    seed = int(os.environ.get("VARN_TEST_SEED", random.randrange(1 << 30)))
    print(f"seed {seed} (VARN_TEST_SEED={seed} replays it)", flush=True)
    return random.Random(seed)


# ---- scenarios without the client ----

def scenario_standalone():
    """K = 1, last pass: the records are varn's, byte for byte, although the BOINC runtime has set
    flush-to-zero and denormals-are-zero before main; then one work line and the closing line."""
    varn_dir = fresh_dir(ARGS.work, "varn")
    write(os.path.join(varn_dir, "VARN-state.txt"), "1 1 0 1 6 7\n")
    app_dir = standalone_dir("standalone", "1 1 0\n", SEEDED_STATE)
    varn = start([ARGS.varn, "1", "1", "0"], varn_dir, APP_ENV, stdout=subprocess.DEVNULL)
    status = run_app(app_dir, ARGS.app)
    expect(varn.wait(120) == 0, "varn ends with status 0")
    expect(status == 0, f"varn-boinc ends with status 0 (got {status})")
    records = read(varn_dir, "SOL-VARN.txt") or b""
    output = read(app_dir, OUTPUT) or b""
    expect(KNOWN_RECORD in records, "varn finds the known progression of pass 6")
    expect(output.startswith(records), "the output begins with varn's records, byte for byte")
    tail = output[len(records):]
    work = WORK_LINE.match(tail)
    expect(work is not None and work.group(1) == b"1" and int(work.group(2)) > 0 and int(work.group(3)) > 0,
           f"one work line for K = 1 follows the records ({tail[:120]!r})")
    if work:
        expect(tail[work.end():] == b"Done: KMIN=1 KMAX=1 SHIFT=0 K_TOTAL=1\n", "the closing line ends the output")
    log = (read(app_dir, "stderr.txt") or b"").decode("latin-1")
    csr = re.search(r"MXCSR 0x([0-9a-f]{4})", log)
    expect(csr is not None and int(csr.group(1), 16) & 0x8040 == 0x8040,
           f"the run began with flush-to-zero and denormals-are-zero on ({csr and csr.group(0)})")
    expect("called boinc_finish(0)" in log, "it ends through boinc_finish(0)")
    expect(read(app_dir, "boinc_finish_called") is not None, "boinc_finish_called is written")
    expect(read(app_dir, "boinc_lockfile") is None, "the lock file is removed")
    final = state_of(app_dir)
    expect(final is not None and final[:6] == (1, 1, 0, 2, 0, len(output)),
           f"the final state record: K = 2, ITER 0, the whole output's length ({final})")
    write(os.path.join(ARGS.work, "reference-output.txt"), output.decode("latin-1"))


def kill_round(binary, parameters, state, reference, name, stop_times, final_line):
    """Runs until the end with a SIGKILL at each of stop_times (seconds after a start; None: half a
    second after final_line, inside the runtime's finish; "hold": where the scripted search holds),
    then compares with the reference."""
    directory = standalone_dir(name, parameters, state)
    for number, moment in enumerate(stop_times, 1):
        if moment == "hold":
            run = AppRun(directory, binary, env=dict(APP_ENV, VARN_TEST_HOLD="1"))
            event = run.watch(b"holding")
            expect(event.wait(60) and run.process.poll() is None, f"{name}: the run holds after pass 3")
            state = state_of(directory)
            on_disk = len(read(directory, OUTPUT) or b"")
            expect(state is not None and state[3:5] == (1, 3) and on_disk > state[5],
                   f"{name}: records past the checkpoint's length are on disk ({on_disk} bytes, state {state})")
            run.kill_after(0)
            check_stopped_run(directory, reference, f"{name}, stop {number} while held")
            continue
        run = AppRun(directory, binary)
        if moment is None:
            run.watch(final_line).wait(120)
            moment = 0.5
        run.kill_after(moment)
        check_stopped_run(directory, reference, f"{name}, stop {number} after {moment:.2f} s")
    status = run_app(directory, binary)
    expect(status == 0, f"{name}: the last run ends with status 0 (got {status})")
    output = read(directory, OUTPUT)
    expect(output == reference, f"{name}: the output after {len(stop_times)} stops is the reference's, byte for byte")
    if output != reference:
        print("reference:", reference[-300:], "\noutput:   ", (output or b"")[-300:], flush=True)


def scenario_kill():
    reference = reference_output()
    rng = seeded_random()
    # One stop anywhere in the pass, one inside the finish (the output complete, the final
    # checkpoint written): the run after it must leave the output as it is.
    stops = [rng.uniform(0.2, 4.0), None]
    kill_round(ARGS.app, "1 1 0\n", SEEDED_STATE, reference, "kill", stops,
               b"Checkpoint: KMIN=1 KMAX=1 SHIFT=0 K=2 ITER=0/7")


def scripted_reference(name, parameters):
    directory = standalone_dir(name, parameters)
    status = run_app(directory, ARGS.scripted)
    expect(status == 0, f"{name}: the scripted application ends with status 0")
    return directory, read(directory, OUTPUT) or b""


def scenario_scripted_kill():
    """Three K of millisecond passes, stopped many times, across K boundaries and the finish."""
    _, reference = scripted_reference("scripted-reference", "1 3 0\n")
    expect(KNOWN_RECORD in reference and len(WORK_LINE.findall(reference)) == 3
           and reference.endswith(b"Done: KMIN=1 KMAX=3 SHIFT=0 K_TOTAL=3\n"),
           "the scripted output holds the known record, three work lines and the closing line")
    expect(reference.count(KNOWN_RECORD) == int(REPORTS), f"the known record {REPORTS} times")
    rng = seeded_random()
    # First a stop held after the records of pass 3 of K = 1, before the next checkpoint: they
    # are on disk past the recorded length, which the next run must cut off.
    stops = ["hold"] + [rng.uniform(0.01, 0.45) for _ in range(8)] + [None]
    kill_round(ARGS.scripted, "1 3 0\n", None, reference, "scripted-kill", stops,
               b"Checkpoint: KMIN=1 KMAX=3 SHIFT=0 K=4 ITER=0/7")


def scenario_failures():
    """Every fatal condition: exit status 1 through boinc_finish, its message in stderr.txt, and
    the files it found left as they were."""
    cases = [
        # name, input, state, output, arguments, message
        ("unparsable-input", "1 120\n", None, None, (), "Cannot parse VARN-ini.txt !!!"),
        ("missing-input", None, None, None, (), "Cannot open VARN-ini.txt !!!"),
        ("k-below-1", "-3 2 0\n", None, None, (), "the search accepts K from 1 to"),
        # The range check is varn's: the message names the largest SHIFT that works.
        ("shift-meets-guard", "1 1 20000\n", None, None, (), "The largest SHIFT that works for this range is 17772."),
        ("damaged-state", "1 1 0\n", "1 1 0 1 6", b"10 1 2148804868924891\n", (), "Cannot parse VARN-boinc-state.txt !!!"),
        ("foreign-state", "1 1 0\n", boinc_state_record(1, 1, 0, 1, 6, 8, 0, 0, 0, FNV_BASIS), None, (),
         "was not written by this program"),
        ("output-shorter-than-checkpoint", "1 1 0\n", boinc_state_record(1, 1, 0, 1, 6, 7, 500, 0, 0, FNV_BASIS),
         b"10 1 2148804868924891\n", (),
         "fewer than the 500 its checkpoint"),
        ("an-argument", "1 1 0\n", None, None, ("1",), "Usage:"),
    ]
    runs = []
    for name, parameters, state, output, arguments, message in cases:
        directory = standalone_dir("failures-" + name, parameters, state)
        if output is not None:
            with open(os.path.join(directory, OUTPUT), "wb") as f:
                f.write(output)
        runs.append((name, directory, state, output, message, AppRun(directory, ARGS.app, arguments)))
    for name, directory, state, output, message, run in runs:
        status = run.wait()
        log = (read(directory, "stderr.txt") or b"").decode("latin-1")
        expect(status == 1, f"{name}: exit status 1 (got {status})")
        expect(message in log, f"{name}: stderr.txt holds {message!r} ({log[-300:]!r})")
        expect("called boinc_finish(1)" in log, f"{name}: the end goes through boinc_finish(1)")
        if state is not None:
            expect(read(directory, STATE) == state.encode(), f"{name}: the state file is left as it was")
        if output is not None:
            expect(read(directory, OUTPUT) == output, f"{name}: the output is left as it was")


def planted_still(path, kind):
    if kind == "fifo":
        return os.path.lexists(path) and stat.S_ISFIFO(os.lstat(path).st_mode)
    if kind == "symlink":
        return os.path.islink(path)
    return os.path.exists(path) and os.stat(path).st_nlink == 2


def scenario_planted():
    """FIFOs and links planted under every name the application opens itself. Nothing waits on
    a FIFO; nothing is written through a link it did not make (a planted temporary is replaced,
    the state file is replaced by a rename, an output that is a link or has a second name is
    refused); files are read through links, which is harmless; and the client's own way of
    linking, a <soft_link> file, sends the output where it names, as the runtime does."""
    other_range = boinc_state_record(5, 5, 0, 5, 0, 7, 0, 0, 0, FNV_BASIS)
    resumed = boinc_state_record(1, 1, 0, 1, 3, 7, 0, 0, 0, FNV_BASIS)
    cases = [
        # name planted, kind, victim's text (None: no victim), seeded state, status, message in
        # stderr.txt, the victim afterwards (None: as it was), the planted thing still there
        (INPUT, "fifo", None, None, 1, "Cannot open VARN-ini.txt !!!", None, True),
        (INPUT, "symlink", "1 1 0\n", None, 0, "", None, True),
        (OUTPUT, "fifo", None, None, 1, "Cannot open SOL-VARN.txt !!!", None, True),
        (OUTPUT, "fifo with a reader", None, None, 1, "Cannot open SOL-VARN.txt !!!", None, True),
        (OUTPUT, "symlink", "untouched\n", None, 1, "Cannot open SOL-VARN.txt !!!", None, True),
        (OUTPUT, "hardlink", "untouched\n", None, 1, "Cannot open SOL-VARN.txt !!!", None, True),
        (OUTPUT, "hardlink", "untouched\n", resumed, 1, "Cannot open SOL-VARN.txt !!!", None, True),
        (STATE, "fifo", None, None, 1, "Cannot parse VARN-boinc-state.txt !!!", None, True),
        (STATE, "symlink", "keep me\n", None, 1, "Cannot parse VARN-boinc-state.txt !!!", None, True),
        (STATE, "hardlink", other_range, None, 0, "", None, False),
        (STATE + ".tmp", "fifo", None, None, 0, "", None, False),
        (STATE + ".tmp", "symlink", "keep me\n", None, 0, "", None, False),
        (STATE + ".tmp", "hardlink", "keep me\n", None, 0, "", None, False),
    ]
    runs = []
    for number, (name, kind, victim_text, state, status, message, victim_after, planted_after) in enumerate(cases):
        directory = standalone_dir(f"planted-{number}", None if name == INPUT else "1 1 0\n", state)
        victim = os.path.join(directory, "..", f"planted-{number}-victim")
        if victim_text is not None:
            write(victim, victim_text)
        plant(directory, name, kind.split()[0], os.path.abspath(victim))
        reader = None
        if kind == "fifo with a reader":
            reader = os.open(os.path.join(directory, name), os.O_RDONLY | os.O_NONBLOCK)
        runs.append((number, cases[number], directory, victim, reader, AppRun(directory, ARGS.scripted)))
    # The runtime's <soft_link> file: the output goes to the file it names.
    soft = standalone_dir("planted-soft-link", "1 1 0\n")
    write(os.path.join(soft, OUTPUT), "<soft_link>redirected.txt</soft_link>\n")
    soft_run = AppRun(soft, ARGS.scripted)
    for number, (name, kind, victim_text, state, status, message, victim_after, planted_after), directory, victim, \
            reader, run in runs:
        what = f"a {kind} at {name}" + (" of a resumed task" if state is not None else "")
        got = run.wait(timeout=30)
        if reader is not None:
            os.close(reader)
        log = (read(directory, "stderr.txt") or b"").decode("latin-1")
        expect(got == status and message in log, f"{what}: status {got} (expected {status}), stderr.txt {log[-300:]!r}")
        if status == 0:
            expect((read(directory, OUTPUT) or b"").endswith(b"K_TOTAL=1\n"), f"{what}: the output is complete")
        if victim_text is not None:
            expected = (victim_text if victim_after is None else victim_after).encode()
            expect(read(victim) == expected, f"{what}: the victim holds {read(victim)!r}")
        expect(planted_still(os.path.join(directory, name), kind.split()[0]) == planted_after,
               f"{what}: the planted {kind} is {'gone' if planted_after else 'still there'}")
    expect(soft_run.wait(timeout=30) == 0 and (read(soft, "redirected.txt") or b"").endswith(b"K_TOTAL=1\n"),
           "a <soft_link> file at SOL-VARN.txt: the output goes to the file it names")


def scenario_lock():
    """varn's lock on the working directory: varn-boinc started where varn runs, or where another
    varn-boinc runs, stops at once with one line and status 1, touching no file (not even the
    runtime's); and varn refuses a directory where varn-boinc runs. The varn is held (SIGSTOP)
    in its pass from its first checkpoint until the checks beside it are done, so that it still
    holds its lock however fast its pass and writes nothing meanwhile."""
    varn_dir = standalone_dir("lock-varn", None)
    write(os.path.join(varn_dir, "VARN-state.txt"), "1 1 0 1 6 7\n")
    varn = AppRun(varn_dir, ARGS.varn, ("1", "1", "0"))
    expect(varn.watch(b"Checkpoint:").wait(60), "varn has written its first checkpoint")
    try:
        if expect(hold(varn.process.pid), "varn is held in its pass (stopped before its end)"):
            lock_checks(varn_dir)
    finally:
        release(varn.process.pid)
    expect(varn.wait() == 0 and KNOWN_RECORD in (read(varn_dir, "SOL-VARN.txt") or b""),
           "varn ends with status 0 and its record")


def lock_checks(varn_dir):
    """The checks of scenario_lock beside the held varn."""
    app_dir = standalone_dir("lock-app", "1 2 0\n")
    held = AppRun(app_dir, ARGS.scripted, env=dict(APP_ENV, VARN_TEST_HOLD="1"))
    expect(held.watch(b"holding").wait(60), "the first varn-boinc holds after pass 3")
    app_files = sorted(os.listdir(app_dir))
    app_state = read(app_dir, STATE)
    message = (b"varn-boinc: another varn or varn-boinc is running in this directory (it holds the lock on the "
               b"directory); this one stops without touching any file.\n")
    for directory, beside in ((varn_dir, "varn"), (app_dir, "varn-boinc")):
        before = sorted(os.listdir(directory))
        began = time.monotonic()
        second = AppRun(directory, ARGS.scripted)
        status = second.wait(timeout=60)
        took = time.monotonic() - began
        expect(status == 1 and second.err == message and took < 10,
               f"varn-boinc beside {beside}: status {status} after {took:.1f} s, standard error {second.err!r}")
        expect(sorted(os.listdir(directory)) == before, f"varn-boinc beside {beside}: the directory changed")
    again = subprocess.run([ARGS.varn, "1", "2", "0"], cwd=app_dir, capture_output=True, timeout=60)
    expect(again.returncode == 1 and again.stderr.startswith(b"Another varn is running in this directory"),
           f"varn beside varn-boinc: status {again.returncode}, {again.stderr!r}")
    expect(sorted(os.listdir(app_dir)) == app_files and read(app_dir, STATE) == app_state,
           "varn beside varn-boinc: the directory is untouched")
    held.kill_after(0)


def scenario_full_disk():
    """On a full disk the runtime's stderr.txt takes no message: the message of the failure goes
    to the standard error the process was started with (the terminal of a standalone run), one
    line, and the status is 1."""
    mount_point = os.path.join(ARGS.work, "full-disk")
    subprocess.run(["umount", mount_point], capture_output=True)
    os.makedirs(mount_point, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount_point],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        print(f"SKIPPED: cannot mount a tmpfs here ({mounted.stderr.strip()})")
        sys.exit(77)
    try:
        directory = os.path.join(mount_point, "unit")
        os.makedirs(directory)
        write(os.path.join(directory, INPUT), "1 1 0\n")
        fill_file_system(mount_point)
        run = AppRun(directory, ARGS.scripted)
        status = run.wait(timeout=60)
        lines = run.err.decode("latin-1").splitlines()
        expect(status == 1 and len(lines) == 1 and lines[0].startswith("Cannot ") and "!!!" in lines[0],
               f"a full disk: status {status}, standard error {run.err!r}")
        expect(not read(directory, "stderr.txt"), "a full disk: stderr.txt took nothing (the disk is full)")
    finally:
        subprocess.run(["umount", mount_point], capture_output=True)


def scenario_compare():
    """varn-check --compare on two real outputs of one work unit, a changed one, a cut one."""
    first_dir, second_dir = standalone_dir("compare-a", "1 2 0\n"), standalone_dir("compare-b", "1 2 0\n")
    runs = [AppRun(first_dir, ARGS.scripted), AppRun(second_dir, ARGS.scripted)]
    expect([run.wait() for run in runs] == [0, 0], "both runs of the work unit end with status 0")
    first, second = read(first_dir, OUTPUT) or b"", read(second_dir, OUTPUT) or b""
    expect(first == second and first.endswith(b"K_TOTAL=2\n"), "two runs of one work unit give the same bytes")
    a, b = os.path.join(first_dir, OUTPUT), os.path.join(second_dir, OUTPUT)
    changed = os.path.join(ARGS.work, "compare-changed.txt")
    at = first.index(b"hash=") + 5
    with open(changed, "wb") as f:
        f.write(first[:at] + (b"0" if first[at:at + 1] != b"0" else b"1") + first[at + 1:])
    cut = os.path.join(ARGS.work, "compare-cut.txt")
    with open(cut, "wb") as f:
        f.write(first[:first.rindex(b"Work:")])
    line_of_hash = first[:at].count(b"\n") + 1
    cases = [
        ([a, b], 0, f"agree: {REPORTS} records, 2 work lines"),
        ([a, changed], 1, f"differ at line {line_of_hash}"),
        ([cut, a], 1, "ends after line"),
        ([cut, cut], 1, "is not the closing \"Done:\" line"),
        ([a, os.path.join(ARGS.work, "no-such-file")], 2, "cannot read"),
        ([a], 2, "Usage:"),
    ]
    for arguments, status, text in cases:
        result = subprocess.run([ARGS.check, "--compare", *arguments], capture_output=True, text=True, timeout=60)
        expect(result.returncode == status, f"--compare {arguments}: status {status} (got {result.returncode})")
        expect(text in result.stdout + result.stderr, f"--compare {arguments}: says {text!r} ({result.stdout}{result.stderr})")


def scenario_work():
    """varn-boinc-work: input files that cover the admissible K of the range exactly, templates
    that name the files as the application opens them, refusals of what cannot be planned."""
    tool = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "varn-boinc-work")
    root = os.path.join(ARGS.work, "work-plan")
    shutil.rmtree(root, ignore_errors=True)
    result = subprocess.run([sys.executable, tool, "1", "60", "5", "--units", "3", "--dir", root],
                            capture_output=True, text=True, timeout=60)
    expect(result.returncode == 0, f"a plan of K 1..60 in 3 units ({result.stderr})")
    admissible = [k for k in range(1, 61) if all(k % p for p in (29, 31, 37, 41, 43, 47, 53, 59))]
    covered = []
    units = (read(root, "units.txt") or b"").decode().split("\n")[:-1]
    for line in units:
        name, kmin, kmax, count = line.split()
        inside = [k for k in admissible if int(kmin) <= k <= int(kmax)]
        expect(len(inside) == int(count) and inside[0] == int(kmin) and inside[-1] == int(kmax),
               f"unit {line}: its bounds are admissible and it counts its K")
        expect(read(root, "work", name) == f"{kmin} {kmax} 5\n".encode(), f"unit {name}: its input file")
        covered += inside
    expect(len(units) == 3 and covered == admissible, "the units cover every admissible K once, in order")
    import xml.etree.ElementTree as ElementTree
    for template, open_name in (("varn_in", INPUT), ("varn_out", OUTPUT)):
        text = (read(root, "templates", template) or b"").decode()
        try:
            document = ElementTree.fromstring("<root>" + text + "</root>")
            names = [element.text for element in document.iter("open_name")]
        except ElementTree.ParseError as error:
            names = [str(error)]
        expect(names == [open_name], f"{template} opens its file as {open_name} ({names})")
    expect(b"<min_quorum>2</min_quorum>" in (read(root, "templates", "varn_in") or b""),
           "two results of every unit must agree")
    platforms = [line.split("/")[3] for line in (read(root, "app_versions.txt") or b"").decode().splitlines()]
    expect(platforms == ["x86_64-pc-linux-gnu", "aarch64-unknown-linux-gnu"],
           f"app_versions.txt names the two Linux platforms ({platforms})")
    script = (read(root, "create_work.sh") or b"").decode()
    expect(subprocess.run(["sh", "-n", os.path.join(root, "create_work.sh")]).returncode == 0
           and script.count("bin/create_work ") == 3, "create_work.sh creates the three units")
    # A unit's input file as the application reads it (the scripted search, no waiting).
    name, kmin, kmax, count = units[-1].split()
    directory = fresh_dir(ARGS.work, "work-unit-run")
    shutil.copy(os.path.join(root, "work", name), os.path.join(directory, INPUT))
    status = AppRun(directory, ARGS.scripted, env=dict(APP_ENV, VARN_TEST_BLOCK_MS="0")).wait()
    output = read(directory, OUTPUT) or b""
    expect(status == 0 and output.endswith(f"Done: KMIN={kmin} KMAX={kmax} SHIFT=5 K_TOTAL={count}\n".encode())
           and len(WORK_LINE.findall(output)) == int(count), f"the application runs unit {name} to its end")
    for arguments, message in [
        (["29", "29", "0", "--units", "1"], "no admissible K"),
        (["1", "10", "0", "--units", "2", "--prefix", "a b"], "--prefix takes"),
        (["1", "10", "35609", "--units", "2"], "SHIFT must lie in"),
        (["1", "10", "0", "--units", "0"], "positive number"),
        (["1", "10", "0", "--units", "2"], "already exists"),
    ]:
        result = subprocess.run([sys.executable, tool, *arguments, "--dir", root], capture_output=True,
                                text=True, timeout=60)
        expect(result.returncode == 2 and message in result.stderr, f"{arguments}: refused with {message!r} ({result.stderr})")


# ---- under the client ----

def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def scenario_client_suspend():
    """The task of the seven passes of K = 1 to its end under the client: the fraction done
    moves within a pass; suspended before its end, the task takes no CPU; resumed, it finishes
    with the output of a standalone run from the same state. The task is held (SIGSTOP) from
    the moment it is to be suspended until the client has passed the suspension on, so that the
    task hears of it while its search still runs however fast its passes, and whatever time the
    client takes to act."""
    client_available()
    reference_dir = standalone_dir("client-suspend-reference", "1 1 0\n", SUSPEND_STATE)
    reference_run = AppRun(reference_dir, ARGS.app)
    client = Client(ARGS.work, "client-suspend", ARGS.app, "1 1 0\n", APP_ENV, SUSPEND_STATE, leave_in_memory=True)
    client.start(gui_rpc=True)
    pid = client.wait_for_app()
    # The client hears the fraction from the task about once a second: wait for a value inside
    # the passes, then for a larger one, each wait bounded.
    first = client.wait_for_fraction(SUSPEND_PASS / 7)
    second = client.wait_for_fraction(first) if first is not None else None
    expect(first is not None and second is not None and SUSPEND_PASS / 7 < first < second < 1,
           f"the fraction done grows within the passes: {first}, then {second}")
    if pid is not None:
        expect(hold(pid) and b"called boinc_finish" not in (read(client.slot(), "stderr.txt") or b""),
               "the task is held inside its passes (it had not yet called boinc_finish)")
    client.boinccmd("--task", URL, "wu1_0", "suspend")
    if pid is not None:
        # The client passes the suspension on to the task (its state becomes SUSPENDED), which
        # hears of it within a tick of its runtime once it runs again; from then on, a whole
        # second passes without it running.
        suspended = wait_until(lambda: re.search(r"active_task_state: SUSPENDED", client.boinccmd("--get_tasks")),
                               "the client has suspended the task", 30)
        release(pid)
        deadline, used = time.monotonic() + 15, None
        while time.monotonic() < deadline:
            before = cpu_ticks(pid)
            time.sleep(1.0)
            used = cpu_ticks(pid) - before
            if used <= 2:
                break
        expect(suspended and used is not None and used <= 2,
               f"a suspended task stops using the CPU ({used} ticks in the last second)")
        expect(client.app_pid() == pid, "the suspended application stays in memory")
        log = read(client.slot(), "stderr.txt") or b""
        expect(b"called boinc_finish" not in log,
               "the task was suspended before its end (it had not yet called boinc_finish)")
    client.boinccmd("--task", URL, "wu1_0", "resume")
    expect(reference_run.wait() == 0, "the standalone run ends with status 0")
    client.check_finished(read(reference_dir, OUTPUT) or b"", "client-suspend", ARGS.check)


def scenario_client_kill():
    """A new task of three K (the scripted search) under the client, held after records that
    overflowed the output's buffer past its checkpoint, killed there with its client and the
    client started again: the output must be the standalone run's, byte for byte. Beside it the
    same task under a client left alone, to the same bytes, and a task whose input does not
    parse, which ends as a computation error with its message."""
    client_available()
    reference_dir = standalone_dir("client-kill-reference", "1 3 0\n")
    reference_run = AppRun(reference_dir, ARGS.scripted)
    client = Client(ARGS.work, "client-kill", ARGS.scripted, "1 3 0\n", APP_ENV)
    plain = Client(ARGS.work, "client-run", ARGS.scripted, "1 3 0\n", APP_ENV)
    bad = Client(ARGS.work, "client-error", ARGS.app, "1 120\n", APP_ENV)
    client.start(env=dict(APP_ENV, VARN_TEST_HOLD="1"))
    plain.start()
    bad.start()
    client.wait_for_app()
    deadline, held = time.monotonic() + 60, None
    while time.monotonic() < deadline and held is None:
        state = state_of(client.slot())
        if state is not None and state[3:5] == (1, 3) and len(client.output() or b"") > state[5]:
            held = state
        time.sleep(0.05)
    expect(held is not None, "the task holds after pass 3 of K = 1 with records past its checkpoint on disk")
    client.kill()
    expect(reference_run.wait() == 0, "the standalone run ends with status 0")
    reference = read(reference_dir, OUTPUT) or b""
    expect(reference.endswith(b"K_TOTAL=3\n"), "the standalone run's output is complete")
    client.start()
    client.check_finished(reference, "client-kill", ARGS.check)
    plain.check_finished(reference, "client-run (not interrupted)", ARGS.check)
    bad.wait()
    expect(bad.result_exit_status() == 1, f"client-error: the client records exit status 1 (got {bad.result_exit_status()})")
    log = (read(bad.slot(), "stderr.txt") or b"").decode("latin-1")
    expect("Cannot parse VARN-ini.txt !!!" in log and "called boinc_finish(1)" in log,
           f"client-error: stderr.txt, which the client reports, holds the message ({log!r})")


def scenario_client_lock():
    """A task that the client starts while something still holds the lock on its slot (as an
    earlier process of the same task that is still ending would) waits for the lock instead of
    failing, and then runs to the standalone run's bytes."""
    client_available()
    reference_dir = standalone_dir("client-lock-reference", "1 3 0\n")
    reference_run = AppRun(reference_dir, ARGS.scripted)
    start_record = boinc_state_record(1, 3, 0, 1, 0, 7, 0, 0, 0, FNV_BASIS)
    client = Client(ARGS.work, "client-lock", ARGS.scripted, "1 3 0\n", APP_ENV, start_record)
    slot = os.open(client.slot(), os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(slot, fcntl.LOCK_EX)
    client.start()
    pid = client.wait_for_app()
    time.sleep(3)
    expect(pid is not None and client.app_pid() == pid and read(client.slot(), STATE) == start_record.encode(),
           "the task waits for the lock on its slot, its state file as it was")
    os.close(slot)
    expect(reference_run.wait() == 0, "the standalone run ends with status 0")
    client.check_finished(read(reference_dir, OUTPUT) or b"", "client-lock", ARGS.check)


SCENARIOS = {
    "standalone": scenario_standalone,
    "kill": scenario_kill,
    "scripted-kill": scenario_scripted_kill,
    "failures": scenario_failures,
    "planted": scenario_planted,
    "lock": scenario_lock,
    "full-disk": scenario_full_disk,
    "compare": scenario_compare,
    "work": scenario_work,
    "client-suspend": scenario_client_suspend,
    "client-kill": scenario_client_kill,
    "client-lock": scenario_client_lock,
}

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    for option in ("--app", "--scripted", "--varn", "--check", "--work"):
        parser.add_argument(option, required=True)
    ARGS = parser.parse_args()
    os.makedirs(ARGS.work, exist_ok=True)
    SCENARIOS[ARGS.scenario]()
    finish()
