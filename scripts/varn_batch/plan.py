"""varn-batch plan: the admissible K of a range split into units of consecutive K, each a
directory with its VARN-ini.txt, the manifest and the Slurm job array written beside them, and
the cost of the whole estimated from one pass of varn timed on this machine."""

import errno as errno_module
import fcntl
import os
import shlex
import shutil
import sys

from .common import check_jobs, count_of, fail, find_program, remove_made, remove_quietly, write_atomically
from .estimate import Calibration, print_estimate, tail_warnings
from .facts import (INI_FILE, K_LIMIT, LINEAR_INDEX_LIMIT, SHIFT_LIMIT, admissible_up_to,
                    largest_safe_shift, largest_working_shift, nth_admissible)
from .model import LOCK_FILE, PLAN_FILE, SLURM_FILE
from .slurm import refuse_unscriptable, write_slurm_script

BUILDING_DIR = ".varn-batch-plan.new"  # where a plan's units are made before they move into place


def split_indices(first, last, units, per_unit):
    """Consecutive index ranges covering first..last: equal sizes (within one), or per_unit each."""
    total = last - first + 1
    if per_unit:
        return [(i, min(i + per_unit - 1, last)) for i in range(first, last + 1, per_unit)]
    units = min(units, total)
    # The units one K longer come first, so that the shorter ones finish the run.
    size, longer = divmod(total, units)
    bounds = [first]
    for u in range(units):
        bounds.append(bounds[-1] + size + (u < longer))
    return [(bounds[u], bounds[u + 1] - 1) for u in range(units)]


def range_indices(kmin, kmax, shift, linear):
    """(first, last, None): the indices among the admissible K of the range KMIN..KMAX (indices
    themselves with linear), or (None, None, why) when the range or SHIFT cannot be planned."""
    if not 0 <= shift <= SHIFT_LIMIT:
        return None, None, f"SHIFT must lie in 0..{SHIFT_LIMIT}"
    if linear:
        first, last = kmin, kmax
        if first < 1 or last > LINEAR_INDEX_LIMIT:
            return None, None, f"indices must lie in 1..{LINEAR_INDEX_LIMIT}"
    else:
        if kmin < 1 or kmax > K_LIMIT:
            return None, None, f"K must lie in 1..{K_LIMIT}"
        first, last = admissible_up_to(kmin - 1) + 1, admissible_up_to(kmax)
    if first > last:
        return None, None, "the range holds no admissible K"
    return first, last, None


def command_plan(args):
    if args.units is None and args.k_per_unit is None:
        fail("plan needs --units N or --k-per-unit M")
    for option, value in (("--units", args.units), ("--k-per-unit", args.k_per_unit)):
        if value is not None and value < 1:
            fail(f"{option} needs a positive number, not {value}")
    first, last, refusal = range_indices(args.kmin, args.kmax, args.shift, args.linear)
    if refusal:
        fail(refusal)
    largest_k = nth_admissible(last)
    working, safe = largest_working_shift(largest_k), largest_safe_shift(largest_k)
    if args.shift > working:
        limit = (f"the largest SHIFT that works for this range is {working}" if safe == working else
                 f"the largest SHIFT that is safe for this range is {safe}; up to SHIFT {working} a unit "
                 "starts, but a survivor whose run of probable primes climbs to 2^62 stops it there too")
        fail(f"SHIFT {args.shift} would stop the unit that searches K={largest_k} at the range guard "
             "of the probable-prime test (the first term tested of its largest candidates reaches "
             f"2^62); {limit}")
    check_plan_directory(os.path.abspath(args.dir))
    refuse_unscriptable(os.path.abspath(args.dir), args.program)
    varn = find_program("varn", args.varn, "build/varn", args.program)
    if not varn:
        fail("cannot find the varn program; give --varn PATH")
    check = find_program("varn-check", args.check, "build/checker/varn-check", args.program)
    if not check:
        print("varn-batch: warning: varn-check not found; collect will need --check PATH",
              file=sys.stderr)

    plan_dir = os.path.abspath(args.dir)
    check_jobs(args.jobs)
    jobs = args.jobs or len(os.sched_getaffinity(0))
    ranges = split_indices(first, last, args.units, args.k_per_unit)
    counts = [high - low + 1 for low, high in ranges]
    width = max(4, len(str(len(ranges))))
    names = [f"unit-{number:0{width}d}" for number in range(1, len(ranges) + 1)]
    refuse_occupied(plan_dir, names)  # before the calibration; write_plan checks again under the lock
    kmin, kmax = nth_admissible(first), nth_admissible(last)
    calibration = None if args.no_estimate else Calibration(varn, kmin, kmax, args.shift)
    estimate_lines = calibration.plan_lines() if calibration else []
    lines = ["# varn-batch plan: the unit directories hold VARN-ini.txt \"KMIN KMAX SHIFT\"",
             "# with K values; a unit line is: unit NUMBER DIRECTORY KMIN KMAX ADMISSIBLE-K",
             f"kmin {kmin}", f"kmax {kmax}", f"shift {args.shift}", f"varn {varn}",
             f"check {check or ''}"] + estimate_lines
    units, unit_ranges = [], []
    for number, ((low, high), name) in enumerate(zip(ranges, names), 1):
        unit_kmin, unit_kmax = nth_admissible(low), nth_admissible(high)
        unit_ranges.append((unit_kmin, unit_kmax, high - low + 1))
        units.append((name, f"{unit_kmin} {unit_kmax} {args.shift}\n"))
        lines.append(f"unit {number} {name} {unit_kmin} {unit_kmax} {high - low + 1}")
    write_plan(plan_dir, units, lines, args.program)
    print(f"Planned {count_of(len(ranges), 'unit')} for K {kmin}..{kmax} ({last - first + 1} admissible K),"
          f" SHIFT {args.shift}, in {plan_dir}")
    if calibration:
        print_estimate(calibration, unit_ranges, jobs)
    sys.stdout.flush()
    warnings = tail_warnings(counts, jobs)
    if args.shift > safe:
        warnings.append(f"SHIFT {args.shift} is above {safe}, the largest that is safe for K={largest_k}: "
                        "a unit stops at the range guard of the probable-prime test (varn exits with "
                        "'PrimeQ_x86: modulus out of range.') when a survivor's run of probable primes "
                        f"climbs to 2^62, the more likely the closer SHIFT is to {working}; SHIFT {safe} "
                        "or less is safe for this range")
    for warning in warnings:
        print(f"varn-batch: warning: {warning}", file=sys.stderr)
    print(f"Run them here:   {shlex.quote(args.program)} run --dir {shlex.quote(plan_dir)}")
    print(f"Or with Slurm:   {shlex.quote(args.program)} submit --dir {shlex.quote(plan_dir)}")


def check_plan_directory(plan_dir):
    """Refuses at once (before the calibration) a plan directory that cannot be made: the
    nearest existing directory above it must be a directory this process can write."""
    parent = plan_dir
    while not os.path.lexists(parent):
        parent = os.path.dirname(parent)
    if parent == plan_dir and os.path.isdir(plan_dir):
        return
    if not os.path.isdir(parent) or not os.access(parent, os.W_OK | os.X_OK):
        reason = "not a directory" if not os.path.isdir(parent) else "not writable"
        fail(f"cannot create the plan directory {plan_dir} ({parent} is {reason}); "
             "choose a --dir that can be created")


def refuse_occupied(plan_dir, names):
    """Refuses a plan directory that holds anything but the plan lock: a plan, unit directories
    of these names (left by an interrupted plan), or other files, which a plan would be mixed
    in with (a checkout, a home directory). A plan is made in a new or an empty directory."""
    try:
        entries = sorted(set(os.listdir(plan_dir)) - {LOCK_FILE, BUILDING_DIR})
    except FileNotFoundError:
        return
    except OSError as error:
        fail(f"cannot read the plan directory {plan_dir} ({error.strerror}); nothing was changed")
    if PLAN_FILE in entries:
        fail(f"{plan_dir} already holds a plan; nothing was changed; use another --dir", 1)
    taken = [name for name in names if name in entries]
    if taken:
        fail(f"{plan_dir} already holds {taken[0]} but no plan (left by an interrupted plan?); "
             "nothing was changed; remove the unit directories or use another --dir", 1)
    if entries:
        shown = ", ".join(entries[:3]) + (f" and {len(entries) - 3} more" if len(entries) > 3 else "")
        fail(f"{plan_dir} is not empty ({shown}): a plan is made in a new or an empty directory; "
             "nothing was changed; give --dir NEW-DIRECTORY", 1)


def write_plan(plan_dir, units, lines, program):
    """Creates the plan under a lock on DIR/.varn-batch.lock, held over the check that DIR holds
    no plan and over every write, so that of two plans at once one is refused and changes
    nothing. The units are made in a hidden directory and moved into place; the manifest is
    written last. On any failure everything this call made is removed again."""
    made = []  # directories this call created, deepest last
    parent = plan_dir
    while not os.path.isdir(parent):
        made.insert(0, parent)
        parent = os.path.dirname(parent)
    try:
        os.makedirs(plan_dir, exist_ok=True)
    except OSError as error:
        remove_made(made)
        fail(f"cannot create the plan directory {plan_dir} ({error.strerror}); "
             "choose a --dir that can be created")
    building = os.path.join(plan_dir, BUILDING_DIR)
    lock, locked = None, False
    try:
        try:
            lock = os.open(os.path.join(plan_dir, LOCK_FILE),
                           os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            locked = True
        except OSError as error:
            if lock is not None and error.errno in (errno_module.EWOULDBLOCK, errno_module.EAGAIN):
                fail(f"another varn-batch is using {plan_dir} (planning or running); "
                     "nothing was changed; use another --dir or wait for it", 1)
            fail(f"cannot lock {plan_dir} ({error.strerror}); nothing was changed")
        refuse_occupied(plan_dir, [name for name, _ in units])
        shutil.rmtree(building, ignore_errors=True)  # a stale one: the lock says nobody builds it
        try:
            os.mkdir(building)
            for name, ini in units:
                os.mkdir(os.path.join(building, name))
                with open(os.path.join(building, name, INI_FILE), "x") as f:
                    f.write(ini)
            write_slurm_script(plan_dir, len(units), program)
            moved = []
            try:
                for name, _ in units:
                    os.rename(os.path.join(building, name), os.path.join(plan_dir, name))
                    moved.append(name)
                write_atomically(os.path.join(plan_dir, PLAN_FILE), "\n".join(lines) + "\n")
            except BaseException:
                for name in moved:
                    shutil.rmtree(os.path.join(plan_dir, name), ignore_errors=True)
                raise
        except OSError as error:
            for path in (os.path.join(plan_dir, SLURM_FILE), os.path.join(plan_dir, SLURM_FILE + ".new"),
                         os.path.join(plan_dir, PLAN_FILE + ".new")):
                remove_quietly(path)
            fail(f"cannot write the plan in {plan_dir} ({error.strerror or error}); nothing was left behind", 1)
        finally:
            shutil.rmtree(building, ignore_errors=True)
    except BaseException:
        if made and locked:  # directories another plan may be filling are left alone
            remove_quietly(os.path.join(plan_dir, LOCK_FILE))
            remove_made(made)
        elif made and lock is None:
            remove_made(made)
        raise
    finally:
        if lock is not None:
            os.close(lock)

