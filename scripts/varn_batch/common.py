"""What every command of varn-batch shares: its one-line errors, files written without
following a link, durations as text, the programs it runs and the processes that run units."""

import ctypes
import errno
import os
import shutil
import signal
import stat
import sys


def fail(message, status=2):
    sys.stdout.flush()  # the lines printed so far come before the message in a shared log
    print(f"varn-batch: {message}", file=sys.stderr)
    sys.exit(status)


def find_program(name, given, build_path, program):
    """An absolute path to a program: as given, else beside the entry point `program` (an
    installed tree), else on PATH, else in the default build of the checkout that holds it."""
    here = os.path.dirname(program)
    candidates = [given] if given else [os.path.join(here, name), shutil.which(name),
                                        os.path.join(here, "..", build_path)]
    for candidate in candidates:
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.realpath(candidate)
    return None


def write_atomically(path, data):
    """Writes text or bytes to a new temporary beside path (never through a link found there)
    and renames it over path; on a failure the temporary is removed and the error raised."""
    temporary = path + ".new"
    remove_quietly(temporary)
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
    try:
        with open(descriptor, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        os.replace(temporary, path)
    except BaseException:
        remove_quietly(temporary)  # a full disk, or a directory under the name: nothing left behind
        raise


# The largest number of units at once that run and plan take: far more than the cores of any
# one machine (GNU parallel starts every one of them), few enough to be counted and listed.
MAX_JOBS = 10000


def check_jobs(jobs):
    """--jobs: a number of units at once from 1 to MAX_JOBS, or None (every core)."""
    if jobs is not None and not 1 <= jobs <= MAX_JOBS:
        fail(f"--jobs needs a number from 1 to {MAX_JOBS}, not {jobs} (leave it out for every core)")


class NotRegularFile(OSError):
    """A name that holds a FIFO, a device or a directory where a file of a run belongs (or, to
    be written, a file with another name too)."""

    def __init__(self, path, reason="not a regular file"):
        super().__init__(errno.EINVAL, reason, path)


def read_regular(path, limit=-1):
    """The bytes of the regular file at path (at most limit of them), opened without blocking:
    a FIFO under the name would hold the reader for ever. FileNotFoundError when there is no
    such file, NotRegularFile when it is not a regular one, OSError for other errors."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise NotRegularFile(path)
        os.set_blocking(descriptor, True)
        with os.fdopen(descriptor, "rb", closefd=False) as f:
            return f.read(limit)
    finally:
        os.close(descriptor)


def open_regular_append(path):
    """A descriptor for appending to the regular file at path, made when absent, never through a
    link found there (a symbolic link, or a second name of another file), and opened without
    blocking (a FIFO would hold the open for ever): NotRegularFile when the name holds
    something else."""
    try:
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW | os.O_NONBLOCK
                             | os.O_NOCTTY | os.O_CLOEXEC, 0o644)
    except OSError as error:
        if error.errno == errno.ENXIO:  # a FIFO without a reader
            raise NotRegularFile(path) from None
        raise
    facts = os.fstat(descriptor)
    if not stat.S_ISREG(facts.st_mode) or facts.st_nlink > 1:
        os.close(descriptor)
        raise NotRegularFile(path, "not a regular file" if not stat.S_ISREG(facts.st_mode)
                             else "a file with another name too, which it would be written through")
    os.set_blocking(descriptor, True)
    return descriptor


def read_regular_text(path):
    """read_regular as text, bytes that are not UTF-8 replaced."""
    return read_regular(path).decode("utf-8", errors="replace")


def remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


def remove_made(directories):
    for directory in reversed(directories):
        try:
            os.rmdir(directory)
        except OSError:
            pass


def count_of(number, noun, plural=None):
    """"1 unit", "3 units": a count with its noun."""
    return f"{number} {noun if number == 1 else plural or noun + 's'}"


def format_duration(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def format_long_duration(seconds):
    """H:MM:SS, with the days in front from one day on."""
    days, rest = divmod(int(round(seconds)), 86400)
    return (f"{days} days " if days else "") + format_duration(rest)


def holders_of_lock(path):
    """The pids that hold an flock on path (a file or a directory), from /proc/locks."""
    try:
        status = os.stat(path)
        with open("/proc/locks") as f:
            entries = f.read().splitlines()
    except OSError:
        return []
    wanted = f"{os.major(status.st_dev):02x}:{os.minor(status.st_dev):02x}:{status.st_ino}"
    pids = []
    for entry in entries:
        words = entry.split()
        # "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; blocked waiters carry "->".
        if len(words) >= 6 and words[1] == "FLOCK" and "->" not in words[0] and words[5] == wanted:
            pids.append(int(words[4]))
    return sorted(set(pids))


PR_SET_PDEATHSIG = 1


def die_with_parent(parent_pid):
    """Asks the kernel to send this process SIGTERM when its parent ends (Linux), and ends at
    once when the parent is already gone, so that no unit outlives the runner that started it."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    except (OSError, AttributeError):
        return
    if os.getppid() != parent_pid:
        os._exit(128 + signal.SIGTERM)


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"
