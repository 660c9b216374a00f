# What the test scripts share beside their checks (checks.py, whose expect, failures and log
# come with this module): scratch directories, files written whole, waits with a bound,
# processes held still, the end of a script, and the varn_batch package behind a varn-batch
# entry point.
import os
import shutil
import signal
import sys
import threading
import time

from checks import expect, failures, log  # noqa: F401  (the scripts import them from here)


class Timeout(Exception):
    """A wait ran out, in a test that asked for waits to raise (bound_waits)."""


_bound = {"deadline": None, "raise": False}


def bound_waits(seconds):
    """From now on every wait_until ends within this many seconds of now, the test's deadline,
    and a wait that times out raises Timeout: for tests whose steps make no sense after one."""
    _bound["deadline"], _bound["raise"] = time.monotonic() + seconds, True


def wait_until(condition, what, timeout, interval=0.2):
    """Polls condition (a function) until it gives a true value, which is returned; after
    timeout seconds the check fails and None is returned (or Timeout raised, see bound_waits)."""
    deadline = time.monotonic() + timeout
    if _bound["deadline"] is not None:
        deadline = min(deadline, _bound["deadline"])
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            expect(False, f"timed out after {timeout} s waiting until {what}")
            if _bound["raise"]:
                raise Timeout(what)
            return None
        time.sleep(interval)


def program_in(directory, program):
    """The pid of a process that runs program (its path) in directory, or None."""
    directory, program = os.path.realpath(directory), os.path.realpath(program)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if (os.readlink(f"/proc/{entry}/exe") == program
                        and os.path.realpath(os.readlink(f"/proc/{entry}/cwd")) == directory):
                    return int(entry)
            except OSError:
                continue
    return None


def _stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state first), None when gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def process_state(pid):
    """The state letter of a process (R, S, T for stopped, Z for ended, ...), None when gone."""
    fields = _stat_fields(pid)
    return fields[0] if fields else None


_held = {}  # pid -> the start time of the process that hold stopped under that pid


def hold(pid, timeout=10):
    """Stops a process (SIGSTOP) where it is, however short its work: True once it is stopped,
    False when it had ended first (or did not stop within timeout seconds). A held process
    keeps its locks and takes no step until release; a signal sent to it meanwhile (but
    SIGKILL) waits, pending, until then."""
    fields = _stat_fields(pid)
    try:
        os.kill(pid, signal.SIGSTOP)
    except ProcessLookupError:
        return False
    if fields:
        _held[pid] = fields[19]
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        state = process_state(pid)
        if state in ("T", "t"):
            return True
        if state in (None, "Z", "X"):
            return False
        time.sleep(0.01)
    return False


def hold_each(finders, what, timeout, interval=0.02):
    """Holds (see hold) each process that one of finders (key -> function giving its pid or
    None) finds, as soon as it is found, until every one is held: key -> pid. Those held so
    far when the wait ends otherwise (a failed check)."""
    held = {}

    def hold_new():
        for key, find in finders.items():
            pid = find() if key not in held else None
            if pid is not None:
                held[key] = pid
                expect(hold(pid), f"{what}: {key} (pid {pid}) is held before its end")
        return len(held) == len(finders)

    wait_until(hold_new, f"{what}: each of {', '.join(map(str, finders))} runs", timeout, interval)
    return held


def release(pid):
    """Continues a process that hold stopped; one already gone (or whose pid another process
    has taken since) is left alone."""
    fields = _stat_fields(pid)
    if fields and fields[19] == _held.get(pid):
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass


def release_all():
    """Continues every process that hold stopped and that is still there: for the end of a
    test, so that none is left stopped."""
    for pid in list(_held):
        release(pid)


def signal_pending(pid, signum):
    """Whether signum waits, pending, for the process (a held one, say); None when it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return None
    pending = int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)
    return bool(pending >> (signum - 1) & 1)


def follow(stream, wanted):
    """Reads a text stream to its end in a thread of its own: the list its lines go to, the
    thread, and an event set at the first line that wanted accepts (or at the end)."""
    lines, seen = [], threading.Event()

    def read():
        for line in stream:
            lines.append(line)
            if wanted(line):
                seen.set()
        seen.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return lines, reader, seen


def plant(directory, name, kind, victim):
    """Puts under name in directory a FIFO ("fifo"), a symbolic link to victim ("symlink") or a
    second name of victim ("hardlink"): what a hostile or careless user leaves where a program
    opens its files."""
    path = os.path.join(directory, name)
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "symlink":
        os.symlink(victim, path)
    else:
        os.link(victim, path)


def fill_file_system(directory):
    """Writes a file "filler" into directory until its file system is full."""
    with open(os.path.join(directory, "filler"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 512)
        except OSError:
            pass


def fresh_dir(work, name):
    """work/name, made anew and empty."""
    path = os.path.join(work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write(path, data, mode=0o644):
    """Writes text (no line-end translation) or bytes to path, replacing what it held; a file
    it creates gets the permissions mode."""
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    if isinstance(data, bytes):
        with os.fdopen(descriptor, "wb") as f:
            f.write(data)
    else:
        with os.fdopen(descriptor, "w", newline="") as f:
            f.write(data)


FNV_BASIS = 0xcbf29ce484222325  # FNV-1a's offset basis: the hash of no bytes


def fnv1a(data):
    """The 64-bit FNV-1a hash of bytes."""
    value = FNV_BASIS
    for byte in data:
        value = ((value ^ byte) * 0x100000001b3) & 0xffffffffffffffff
    return value


def boinc_state_record(*fields):
    """varn-boinc's state record of the ten fields KMIN KMAX SHIFT K ITER 7 LENGTH CANDIDATES
    BASE2_TESTS HASH: the fields, then their check (the FNV-1a hash of their text)."""
    text = " ".join(str(field) for field in fields)
    return f"{text} {fnv1a(text.encode())}\n"


def finish():
    """Ends the script: status 1 when a check failed."""
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)
    print("all checks passed", flush=True)
    sys.exit(0)


def batch_package(script):
    """Makes the varn_batch package that the entry point script runs importable (beside the
    script in a checkout, in ../share/varn where installed) and gives its directory."""
    here = os.path.dirname(os.path.realpath(script))
    for place in (os.path.join(here, "..", "share", "varn"), here):
        if os.path.isdir(os.path.join(place, "varn_batch")):
            place = os.path.normpath(place)
            sys.path.insert(0, place)
            return place
    raise FileNotFoundError(f"no varn_batch package beside {script}")


def plan_units(plan_dir):
    """(name, kmin, kmax, admissible K) of every unit line of a varn-batch plan's manifest."""
    units = []
    with open(os.path.join(plan_dir, "varn-batch.plan")) as f:
        for line in f:
            words = line.split()
            if words and words[0] == "unit":
                units.append((words[2], int(words[3]), int(words[4]), int(words[5])))
    return units
