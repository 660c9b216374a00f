#!/usr/bin/env python3
# Write failures, kills at each step of a checkpoint, and a second run in the same directory.
# Faults come from the shim (one named call of one named file fails, or the process kills itself
# there) or from a full tmpfs; the checks are the message, the exit status, that the state file
# holds a complete record no later than the last pass whose results reached the disk, and that
# a restart without the fault resumes from it and leaves whole records.
#
# usage: fault_test.py SCENARIO --varn varn --fault-driver D --shim S --work DIR
import os
import signal
import stat
import subprocess
import time

from reliability_common import (RESULTS_FILE, STATE_FILE, describe, expect, fill_file_system, finish, fresh_dir,
                                plant, parse_arguments, read, results_lines, run, start, write)

TEMPORARY = STATE_FILE + ".tmp"
CANNOT_OPEN_STATE = "Cannot open VARN-state.txt !!!\n"
CANNOT_WRITE_STATE = "Cannot write to VARN-state.txt !!!\n"
CANNOT_OPEN_RESULTS = "Cannot open SOL-VARN.txt !!!\n"
CANNOT_WRITE_RESULTS = "Cannot write to SOL-VARN.txt !!!\n"
# The record the fault driver reports (a real progression of K = 1).
KNOWN_RECORD = "10 1 2148804868924891"
RESUMING = "Resuming search from the checkpoint in VARN-state.txt."
FINISHED = "1 1 0 2 0 7\n"
ANOTHER_RUN = ("Another varn is running in this directory (it holds the lock on the directory); "
               "this one stops without touching any file.\n")


def checkpoint_passes(out):
    """The ITER of every checkpoint line of K = 1 that the run printed."""
    return [int(line.split("ITER=")[1].split("/")[0]) for line in out.splitlines()
            if line.startswith("Checkpoint:") and " K=1 " in line]


def faulted_run(directory, program, fault, *arguments, env=None):
    log = os.path.join(directory, "..", os.path.basename(directory) + ".faults")
    if os.path.exists(log):
        os.remove(log)
    result = run(directory, program, *arguments,
                 env={"LD_PRELOAD": ARGS.shim, "VARN_FAULT": fault, "VARN_FAULT_LOG": log, **(env or {})})
    injected = open(log).read().split("\n")[0] if os.path.exists(log) else ""
    return result, injected


def expect_restart(directory, resumed_iter, what):
    """A run without the fault resumes at the stored pass and finishes the range."""
    result = run(directory, ARGS.fault_driver, 1, 1, 0)
    expect(result.returncode == 0 and result.stderr == "", f"{what}: restart failed\n{describe(result)}")
    expect(RESUMING in result.stdout, f"{what}: the restart did not resume\n{result.stdout}")
    expect(f"search 1 0 {resumed_iter}\n" in result.stdout,
           f"{what}: the restart did not start at pass {resumed_iter}\n{result.stdout}")
    expect(read(directory, STATE_FILE) == FINISHED, f"{what}: final state {read(directory, STATE_FILE)!r}")
    return result


def scenario_state_faults():
    # The fault driver checkpoints passes 0, 1, 2, ... of K = 1; the third checkpoint fails, so
    # the state file must still hold the record of pass 1 (or, when only the directory sync after
    # the rename fails, the complete record of pass 2).
    cases = [
        ("open", TEMPORARY, CANNOT_OPEN_STATE, 1),
        ("fprintf", TEMPORARY, CANNOT_WRITE_STATE, 1),
        ("fflush", TEMPORARY, CANNOT_WRITE_STATE, 1),
        ("fsync", TEMPORARY, CANNOT_WRITE_STATE, 1),
        ("fclose", TEMPORARY, CANNOT_WRITE_STATE, 1),
        ("rename", TEMPORARY, CANNOT_WRITE_STATE, 1),
        ("fsync", ".", CANNOT_WRITE_STATE, 2),
    ]
    for call, name, message, kept_pass in cases:
        what = f"fault driver, {call} of {name} at the third checkpoint"
        directory = fresh_dir(ARGS.work, f"state-{call}-{name.strip('.') or 'directory'}")
        result, injected = faulted_run(directory, ARGS.fault_driver, f"{call}:{name}:3", 1, 1, 0,
                                       env={"VARN_TEST_SOLUTION_PASS": "-1"})
        expect(injected == f"{call} {name} 3", f"{what}: fault not reached ({injected!r})")
        expect(result.returncode == 1 and result.stderr == message, f"{what}\n{describe(result)}")
        # The line of a checkpoint comes after its record is in place, so the faulted one has none.
        expect(checkpoint_passes(result.stdout) == [0, 1],
               f"{what}: checkpoint lines {checkpoint_passes(result.stdout)}")
        expect(read(directory, STATE_FILE) == f"1 1 0 1 {kept_pass} 7\n",
               f"{what}: state file {read(directory, STATE_FILE)!r}")
        expect_restart(directory, kept_pass, what)

    # The real program, at its first checkpoint: the record of an earlier run stays as it was.
    # Its last field 6 makes the run start K = 1 at pass 0, so the new record would differ.
    earlier = "1 1 0 1 6 6\n"
    for call, name, message, kept_pass in cases:
        what = f"varn, {call} of {name} at the first checkpoint"
        directory = fresh_dir(ARGS.work, f"varn-state-{call}-{name.strip('.') or 'directory'}")
        write(os.path.join(directory, STATE_FILE), earlier)
        result, injected = faulted_run(directory, ARGS.varn, f"{call}:{name}", 1, 1, 0)
        expect(injected == f"{call} {name} 1", f"{what}: fault not reached ({injected!r})")
        expect(result.returncode == 1 and result.stderr == message, f"{what}\n{describe(result)}")
        expect("Checkpoint:" not in result.stdout, f"{what}: a checkpoint line was printed\n{result.stdout}")
        expected = earlier if kept_pass == 1 else "1 1 0 1 0 7\n"
        expect(read(directory, STATE_FILE) == expected, f"{what}: state file {read(directory, STATE_FILE)!r}")


def scenario_results_faults():
    # The fault driver reports its progression in pass 3. Whether the record cannot be written,
    # flushed or synced, or the file cannot be opened, the state must stay at pass 3, so that a
    # restart repeats the pass and the record is found again.
    control = fresh_dir(ARGS.work, "results-control")
    result = run(control, ARGS.fault_driver, 1, 1, 0)
    expect(result.returncode == 0 and read(control, RESULTS_FILE) == KNOWN_RECORD + "\n",
           f"without a fault the record is written once\n{describe(result)}{read(control, RESULTS_FILE)!r}")
    cases = [
        ("open", CANNOT_OPEN_RESULTS),
        ("fprintf", CANNOT_WRITE_RESULTS),
        ("fflush", CANNOT_WRITE_RESULTS),
        ("fsync", CANNOT_WRITE_RESULTS),
    ]
    for call, message in cases:
        what = f"fault driver, {call} of {RESULTS_FILE}"
        directory = fresh_dir(ARGS.work, f"results-{call}")
        result, injected = faulted_run(directory, ARGS.fault_driver, f"{call}:{RESULTS_FILE}", 1, 1, 0)
        expect(injected == f"{call} {RESULTS_FILE} 1", f"{what}: fault not reached ({injected!r})")
        expect(result.returncode == 1 and result.stderr == message, f"{what}\n{describe(result)}")
        expect(f"Solution: {KNOWN_RECORD}\n" in result.stdout, f"{what}: no Solution line\n{result.stdout}")
        expect(checkpoint_passes(result.stdout) == [0, 1, 2, 3],
               f"{what}: checkpoint lines {checkpoint_passes(result.stdout)}")
        expect(read(directory, STATE_FILE) == "1 1 0 1 3 7\n",
               f"{what}: the checkpoint moved past the lost record: {read(directory, STATE_FILE)!r}")
        expect_restart(directory, 3, what)
        records, damaged = results_lines(read(directory, RESULTS_FILE))
        # A record that was buffered when the fault struck may still reach the file at the exit,
        # so the repeated pass can add a duplicate, as it may after any interruption.
        expect(not damaged and records and set(records) == {KNOWN_RECORD},
               f"{what}: results after the restart {read(directory, RESULTS_FILE)!r}")

    # A results file whose last record was cut short (a full disk, a crash): the next record
    # goes on a line of its own.
    what = "a results file ending inside a record"
    directory = fresh_dir(ARGS.work, "results-cut")
    write(os.path.join(directory, RESULTS_FILE), KNOWN_RECORD + "\n" + KNOWN_RECORD[:9])
    result = run(directory, ARGS.fault_driver, 1, 1, 0)
    expect(result.returncode == 0, f"{what}\n{describe(result)}")
    expect(read(directory, RESULTS_FILE) == f"{KNOWN_RECORD}\n{KNOWN_RECORD[:9]}\n{KNOWN_RECORD}\n",
           f"{what}: {read(directory, RESULTS_FILE)!r}")


def scenario_kill_points():
    # SIGKILL at every step of the checkpoint that follows the pass with a result (pass 4's, the
    # fifth of the run). Until the rename the state file must hold the record of pass 3, after it
    # that of pass 4. The restart repeats pass 3 in the first case, so the result is in the file
    # twice when the kill came after it was flushed and once when it came before.
    temporary_calls = [("open", TEMPORARY), ("fprintf", TEMPORARY), ("fflush", TEMPORARY),
                       ("fsync", TEMPORARY), ("fclose", TEMPORARY), ("rename", TEMPORARY)]
    steps = ([("fflush", RESULTS_FILE, 1, 3, 1), ("fsync", RESULTS_FILE, 1, 3, 2)]
             + [(call, name, 5, 3, 2) for call, name in temporary_calls]
             + [("open", ".", 6, 4, 1), ("fsync", ".", 5, 4, 1)])  # the lock opens "." first
    for call, name, count, kept_pass, copies in steps:
        what = f"SIGKILL at {call} of {name}"
        directory = fresh_dir(ARGS.work, f"kill-at-{call}-{name.strip('.') or 'directory'}")
        result, injected = faulted_run(directory, ARGS.fault_driver, f"{call}:{name}:{count}", 1, 1, 0,
                                       env={"VARN_FAULT_ACTION": "kill"})
        expect(injected == f"{call} {name} {count}" and result.returncode == -signal.SIGKILL,
               f"{what}: not stopped there ({injected!r})\n{describe(result)}")
        expect(read(directory, STATE_FILE) == f"1 1 0 1 {kept_pass} 7\n",
               f"{what}: state file {read(directory, STATE_FILE)!r}")
        expect_restart(directory, kept_pass, what)
        expect(read(directory, RESULTS_FILE) == (KNOWN_RECORD + "\n") * copies,
               f"{what}: results {read(directory, RESULTS_FILE)!r}, expected {copies} record(s)")


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stderr.strip()


def scenario_full_disk():
    mount_point = os.path.join(ARGS.work, "tmpfs")
    subprocess.run(["umount", mount_point], capture_output=True)
    mounted, why = mount_tmpfs(mount_point, "64k")
    if not mounted:
        print(f"SKIPPED: cannot mount a tmpfs here ({why}); the shim scenarios cover the same paths")
        raise SystemExit(77)
    try:
        full_disk_state(mount_point)
        full_disk_results(mount_point)
    finally:
        subprocess.run(["umount", mount_point], capture_output=True)


def full_disk_state(mount_point):
    # The real program on a full disk: the first checkpoint cannot be written, the earlier record
    # stays, and once there is room again a restart resumes from it.
    what = "varn on a full disk"
    directory = os.path.join(mount_point, "state")
    os.makedirs(directory)
    write(os.path.join(directory, STATE_FILE), "1 1 0 1 6 6\n")
    fill_file_system(directory)
    result = run(directory, ARGS.varn, 1, 1, 0)
    expect(result.returncode == 1 and result.stderr == CANNOT_WRITE_STATE, f"{what}\n{describe(result)}")
    expect(read(directory, STATE_FILE) == "1 1 0 1 6 6\n", f"{what}: state file {read(directory, STATE_FILE)!r}")
    os.remove(os.path.join(directory, "filler"))
    # The restart would search all of K = 1; its first checkpoint is all that is needed.
    process = start(directory, ARGS.varn, 1, 1, 0)
    lines = []
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        lines.append(line)
        if line.startswith("Checkpoint:"):
            break
    process.kill()
    process.communicate()
    expect(RESUMING + "\n" in lines and lines[-1].startswith("Checkpoint: KMIN=1 KMAX=1 SHIFT=0 K=1 ITER=0/7"),
           f"{what}: the restart did not resume at K=1 pass 0\n{''.join(lines)}")
    expect(read(directory, STATE_FILE) == "1 1 0 1 0 7\n", f"{what}: restart state {read(directory, STATE_FILE)!r}")
    os.remove(os.path.join(directory, STATE_FILE))


def full_disk_results(mount_point):
    # Records fill the disk in pass 3: the results file cannot be written, the state stays at
    # pass 3, and after room is made a restart repeats the pass. Every line of the results file
    # must then be a whole record: none may be cut by the full disk and glued to the next one.
    what = "fault driver filling the disk with records"
    directory = os.path.join(mount_point, "results")
    os.makedirs(directory)
    result = run(directory, ARGS.fault_driver, 1, 1, 0, env={"VARN_TEST_REPORTS": "4000"})
    expect(result.returncode == 1 and result.stderr == CANNOT_WRITE_RESULTS, f"{what}\n{describe(result)}")
    expect(read(directory, STATE_FILE) == "1 1 0 1 3 7\n", f"{what}: state file {read(directory, STATE_FILE)!r}")
    subprocess.run(["mount", "-o", "remount,size=4m", mount_point], check=True)
    expect_restart(directory, 3, what)
    expect_whole_records_after_a_cut(directory, what)


def expect_whole_records_after_a_cut(directory, what):
    """A record cut short by the failure may stay as it is, on a line of its own; every other line,
    and above all the records appended by the restart, must be whole."""
    text = read(directory, RESULTS_FILE) or ""
    # A cut record can still look like one ("10 1 21488"), so lines are compared with the record.
    cut = [line for line in text.split("\n")[:-1] if line != KNOWN_RECORD]
    expect(text.endswith(KNOWN_RECORD + "\n") and len(cut) <= 1 and all(KNOWN_RECORD.startswith(line) for line in cut),
           f"{what}: results after the restart: other lines {cut[:3]}, last {text[-60:]!r}")


def scenario_lock():
    # A run that holds the directory; a second varn must stop at once, touching nothing.
    directory = fresh_dir(ARGS.work, "lock")
    holder = start(directory, ARGS.fault_driver, 1, 1, 0, env={"VARN_TEST_HOLD": "1"})
    try:
        seen = ""
        while "holding" not in seen:
            line = holder.stdout.readline()
            if not line:
                break
            seen += line
        expect("holding" in seen, f"the holding run did not start\n{seen}")
        before = {name: (read(directory, name), os.stat(os.path.join(directory, name)).st_mtime_ns)
                  for name in os.listdir(directory)}
        for arguments, files in [((1, 1, 0), {}), ((), {"VARN-ini.txt": "1 1 0\n"})]:
            for name, text in files.items():
                write(os.path.join(directory, name), text)
            before.update({name: (read(directory, name), os.stat(os.path.join(directory, name)).st_mtime_ns)
                           for name in files})
            second = run(directory, ARGS.varn, *arguments)
            what = f"a second varn {' '.join(map(str, arguments)) or '(parameter file)'}"
            expect(second.returncode == 1 and second.stderr == ANOTHER_RUN, f"{what}\n{describe(second)}")
            expect(second.stdout.count("\n") == 1 and second.stdout.startswith("Compiled"),
                   f"{what}: printed more than the banner\n{second.stdout}")
            after = {name: (read(directory, name), os.stat(os.path.join(directory, name)).st_mtime_ns)
                     for name in os.listdir(directory)}
            expect(after == before, f"{what}: files changed\n{before}\n{after}")
    finally:
        holder.send_signal(signal.SIGKILL)
        holder.communicate()
    # The killed run leaves no lock behind: both programs start at once afterwards.
    expect_restart(directory, 0, "restart after the holder was killed")
    result = run(directory, ARGS.varn, 1, 1, 0)
    expect(result.returncode == 0 and RESUMING in result.stdout,
           f"varn after the holder was killed\n{describe(result)}")


def scenario_planted():
    # FIFOs and links planted under the names the program opens. A FIFO is never waited on: the
    # readers refuse it as a file that does not parse (or cannot be opened), the results file
    # refuses it at the first solution (with or without a process holding its read end), and a
    # temporary is replaced. The state file and its temporary are always new files of the
    # program, so no link there lets a write reach another file. The results file is appended to
    # through a link on purpose: a user may keep it elsewhere.
    STATE_OF_ANOTHER_RUN = "1 1 5 1 0 7\n"
    cases = [
        # name, kind, what the victim holds first, status, stderr, the victim afterwards (None:
        # unchanged), whether the planted name is still the FIFO or link afterwards
        ("VARN-ini.txt", "fifo", None, 1, "Cannot open VARN-ini.txt !!!\n", None, True),
        (STATE_FILE, "fifo", None, 1, "Cannot parse VARN-state.txt !!!\n", None, True),
        (RESULTS_FILE, "fifo", None, 1, CANNOT_OPEN_RESULTS, None, True),
        (RESULTS_FILE, "fifo with a reader", None, 1, CANNOT_OPEN_RESULTS, None, True),
        (TEMPORARY, "fifo", None, 0, "", None, False),
        (TEMPORARY, "symlink", "keep me\n", 0, "", None, False),
        (TEMPORARY, "hardlink", "keep me\n", 0, "", None, False),
        (STATE_FILE, "symlink", STATE_OF_ANOTHER_RUN, 0, "", None, False),
        (STATE_FILE, "hardlink", STATE_OF_ANOTHER_RUN, 0, "", None, False),
        (RESULTS_FILE, "symlink", "", 0, "", KNOWN_RECORD + "\n", True),
        (RESULTS_FILE, "hardlink", "", 0, "", KNOWN_RECORD + "\n", True),
    ]
    for number, (name, kind, victim_text, status, message, victim_after, planted_after) in enumerate(cases):
        what = f"varn with a {kind} at {name}"
        root = fresh_dir(ARGS.work, f"planted-{number}")
        directory = os.path.join(root, "run")
        os.makedirs(directory)
        victim = os.path.join(root, "victim")
        if victim_text is not None:
            write(victim, victim_text)
        reader = None
        plant(directory, name, kind.split()[0], victim)
        if kind == "fifo with a reader":
            reader = os.open(os.path.join(directory, name), os.O_RDONLY | os.O_NONBLOCK)
        arguments = [] if name == "VARN-ini.txt" else [1, 1, 0]
        try:
            result = run(directory, ARGS.fault_driver, *arguments, timeout=30)
        except subprocess.TimeoutExpired:
            expect(False, f"{what}: still running after 30 s")
            continue
        finally:
            if reader is not None:
                os.close(reader)
        expect(result.returncode == status and result.stderr == message, f"{what}\n{describe(result)}")
        if name == RESULTS_FILE and status == 1:
            expect(f"Solution: {KNOWN_RECORD}\n" in result.stdout, f"{what}: no Solution line\n{result.stdout}")
            expect(read(directory, STATE_FILE) == "1 1 0 1 3 7\n",
                   f"{what}: the checkpoint moved past the lost record: {read(directory, STATE_FILE)!r}")
        if status == 0:
            expect(read(directory, STATE_FILE) == FINISHED, f"{what}: state {read(directory, STATE_FILE)!r}")
        if victim_text is not None:
            expected = victim_text if victim_after is None else victim_after
            expect(read(root, "victim") == expected, f"{what}: the victim holds {read(root, 'victim')!r}")
        path = os.path.join(directory, name)
        still = {"fifo": lambda: os.path.lexists(path) and stat.S_ISFIFO(os.lstat(path).st_mode),
                 "symlink": lambda: os.path.islink(path),
                 "hardlink": lambda: os.path.exists(path) and os.stat(path).st_nlink == 2}[kind.split()[0]]
        expect(still() == planted_after, f"{what}: the planted {kind} is {'gone' if planted_after else 'still there'}")


SCENARIOS = {
    "state-faults": scenario_state_faults,
    "results-faults": scenario_results_faults,
    "kill-points": scenario_kill_points,
    "full-disk": scenario_full_disk,
    "lock": scenario_lock,
    "planted": scenario_planted,
}

if __name__ == "__main__":
    ARGS = parse_arguments(SCENARIOS)
    os.makedirs(ARGS.work, exist_ok=True)
    SCENARIOS[ARGS.scenario]()
    finish()
