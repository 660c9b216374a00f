"""Slurm: the plan's job array script, and varn-batch submit, which hands the units to sbatch
as job arrays. Task i of the array with offset OFFSET runs unit OFFSET + i. Task ids stay below
the cluster's MaxArraySize, so a plan larger than one array is split into several, each
submitted with its offset as the script's argument."""

import os
import re
import shlex
import shutil
import subprocess
import sys

from .common import fail, write_atomically
from .model import SLURM_FILE, Plan, is_running, plan_progress

DEFAULT_MAX_ARRAY_SIZE = 1001  # Slurm's default MaxArraySize: array task ids 0..1000
LARGEST_MAX_ARRAY_SIZE = 4000001  # the largest MaxArraySize Slurm takes


def refuse_unscriptable(plan_dir, program):
    """Refuses paths that the job script cannot carry: a control character, or in the plan
    directory a backslash, which sbatch takes out of the quoted #SBATCH line and which would
    switch off Slurm's %A_%a in the log's name (the tasks could not open their logs and would
    never run). A % is written as %%, Slurm's own escape."""
    if any(ord(c) < 32 or ord(c) == 127 for c in plan_dir + program):
        fail(f"the path {plan_dir!r} or {program!r} holds a control character, which a Slurm "
             "script cannot carry; choose another directory")
    if "\\" in plan_dir:
        fail(f"the plan directory {plan_dir} holds a backslash, which a Slurm job script cannot "
             "carry in the name of its log; nothing was changed; choose another --dir")


def write_slurm_script(plan_dir, units, program):
    """The job array: task i of an array submitted with first argument OFFSET (0 when none)
    runs unit OFFSET + i. The #SBATCH array covers the units that one array of Slurm's default
    size holds; 'submit' splits larger plans into arrays that fit the cluster's own limit."""
    refuse_unscriptable(plan_dir, program)
    first_array = min(units, DEFAULT_MAX_ARRAY_SIZE - 1)
    more = ""
    if units > first_array:
        more = (f"# This plan has {units} units, more than one array of Slurm's default size\n"
                f"# (MaxArraySize {DEFAULT_MAX_ARRAY_SIZE}) holds: 'varn-batch submit' submits "
                "them all, as\n# several arrays within the cluster's limit, or by hand:\n"
                f"#   sbatch --array=1-{first_array} varn-batch.slurm {first_array}"
                f"   (units {first_array + 1}..{min(units, 2 * first_array)})\n")
    # The paths are absolute because Slurm runs a copy of the script from its spool directory;
    # each is one shell word (sbatch reads the quoted #SBATCH word the same way), and in the
    # log's name, which Slurm expands, a % of the plan's path is %%.
    text = f"""#!/bin/bash
# Slurm job array for a varn-batch plan: array task i runs unit OFFSET + i, where OFFSET is
# the script's first argument (0 when none), in the unit's own directory, resuming from its
# state file, so the array can be submitted again (or mixed with 'varn-batch run') until
# every unit is done. A task that a node failure ends is requeued and resumes likewise.
{more}#SBATCH --job-name=varn-batch
#SBATCH --array=1-{first_array}
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output={shlex.quote(os.path.join(plan_dir.replace("%", "%%"), "slurm-%A_%a.out"))}
offset=${{1:-0}}
if [[ ! $offset =~ ^[0-9]{{1,9}}$ ]]; then
  echo "varn-batch.slurm: the first argument is the unit offset, a number, not '$offset'" >&2
  exit 2
fi
task=${{SLURM_ARRAY_TASK_ID:?run this as a Slurm array task}}
if [[ ! $task =~ ^[0-9]{{1,9}}$ ]]; then
  echo "varn-batch.slurm: SLURM_ARRAY_TASK_ID '$task' is not a task number" >&2
  exit 2
fi
exec {shlex.quote(program)} unit --dir {shlex.quote(plan_dir)} "$((10#$offset + task))"
"""
    path = os.path.join(plan_dir, SLURM_FILE)
    write_atomically(path, text)
    os.chmod(path, 0o755)


def max_array_size():
    """The cluster's MaxArraySize from 'scontrol show config', else Slurm's default."""
    try:
        shown = subprocess.run(["scontrol", "show", "config"], capture_output=True, text=True,
                               timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return DEFAULT_MAX_ARRAY_SIZE, "scontrol did not answer"
    match = re.search(r"^MaxArraySize\s*=\s*(\d+)\s*$", shown.stdout, re.M)
    if shown.returncode != 0 or not match:
        return DEFAULT_MAX_ARRAY_SIZE, "scontrol show config did not give it"
    return int(match.group(1)), None


def queued_units(plan):
    """Units with a task of this plan's script in Slurm's queue (pending, requeued, running),
    from squeue: a task whose command is the script with OFFSET runs unit OFFSET + its id.
    None when squeue cannot tell."""
    script = os.path.join(plan.dir, SLURM_FILE)
    try:
        shown = subprocess.run(["squeue", "-h", "-r", "-u", str(os.getuid()), "-o", "%F|%K|%T|%o"],
                               capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if shown.returncode != 0:
        return None
    units = set()
    for line in shown.stdout.splitlines():
        fields = line.split("|", 3)
        if len(fields) != 4 or not fields[1].isdigit():
            continue
        command = fields[3]
        offset = command[len(script):].strip() if command.startswith(script) else None
        if offset == "":
            offset = "0"
        if offset is not None and offset.isdigit():
            units.add(int(offset) + int(fields[1]))
    return units


def parse_array_units(text, plan):
    """Unit numbers and throttle of an --array value: "1-40%10", "3,7-9", "%5" (every unit
    that is not finished, at most 5 at once), with Slurm's A-B:STEP too."""
    units_part, _, throttle = text.partition("%")
    if "%" in text and not (throttle.isdigit() and int(throttle) > 0):
        fail(f"--array {text!r}: the limit after % must be a positive number")
    numbers = set()
    for item in filter(None, units_part.split(",")):
        match = re.fullmatch(r"(\d+)(?:-(\d+)(?::(\d+))?)?", item)
        if not match:
            fail(f"--array {text!r}: {item!r} is not N, N-M or N-M:STEP")
        low = int(match.group(1))
        high = int(match.group(2) or low)
        step = int(match.group(3) or 1)
        if step < 1 or low > high:
            fail(f"--array {text!r}: {item!r} is an empty range")
        if low < 1 or high > len(plan.units):
            fail(f"--array {text!r}: the plan has units 1..{len(plan.units)}")
        numbers.update(range(low, high + 1, step))
    if units_part and not numbers:
        fail(f"--array {text!r} names no unit")
    return (sorted(numbers) if units_part else None), (int(throttle) if throttle else None)


def compress(numbers):
    """[1, 2, 3, 7] -> "1-3,7"."""
    parts, i = [], 0
    while i < len(numbers):
        j = i
        while j + 1 < len(numbers) and numbers[j + 1] == numbers[j] + 1:
            j += 1
        parts.append(str(numbers[i]) if i == j else f"{numbers[i]}-{numbers[j]}")
        i = j + 1
    return ",".join(parts)


def controller_silence():
    """None when a Slurm controller answers 'scontrol ping' (or there is no scontrol to ask),
    else what scontrol said, in one short line: without a configuration or a controller,
    sbatch would print several lines of its own before failing."""
    if shutil.which("scontrol") is None:
        return None
    try:
        pinged = subprocess.run(["scontrol", "ping"], stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, errors="replace", timeout=60)
    except subprocess.TimeoutExpired:
        return "scontrol ping had no answer within 60 s"
    except OSError as error:
        return f"scontrol ping: {error.strerror}"
    if pinged.returncode == 0:
        return None
    said = [line.strip() for line in pinged.stdout.splitlines() if line.strip() and not line.startswith("*")]
    errors = [line.strip() for line in pinged.stderr.splitlines() if line.strip()]
    fatal = [line for line in errors if ": fatal: " in line]
    line = (fatal or said or errors[-1:] or [f"exit status {pinged.returncode}"])[0]
    return line if len(line) <= 120 else line[:120] + "..."


def array_option(options):
    """The first of the sbatch options that sets the array (--array, --array=..., -a, -aN),
    which would override the arrays that submit computes: other tasks, other units."""
    for option in options:
        if option == "--array" or option.startswith("--array=") or option.startswith("-a"):
            return option
    return None


def command_submit(args):
    plan = Plan(args.dir)
    if args.max_array_size is not None and not 2 <= args.max_array_size <= LARGEST_MAX_ARRAY_SIZE:
        fail(f"--max-array-size needs a number from 2 (task ids up to 1) to {LARGEST_MAX_ARRAY_SIZE}, "
             f"Slurm's largest, not {args.max_array_size}")
    given = array_option(args.sbatch_options)
    if given:
        fail(f"{given} after --: submit computes the arrays from the plan (a task runs the unit "
             "of its offset and id); give the units with --array before --, as 1-40%10 or 3,7")
    refuse_unscriptable(plan.dir, args.program)
    if shutil.which("sbatch") is None:
        fail("sbatch is missing: submit runs on a machine that can submit Slurm jobs", 1)
    silence = controller_silence()
    if silence:
        fail(f"no Slurm controller answers (scontrol ping: {silence}); submit runs on a machine of a "
             "Slurm cluster; nothing was submitted", 1)
    script = os.path.join(plan.dir, SLURM_FILE)
    if not os.path.isfile(script):
        fail(f"{script} is missing")
    numbers, throttle = parse_array_units(args.array or "", plan)
    if numbers is None:  # every unit that is neither finished, running nor queued in Slurm
        progress = plan_progress(plan)
        queued = queued_units(plan)
        if queued is None:
            print("varn-batch: note: squeue cannot tell which tasks of this plan are queued; "
                  "units with a pending task are submitted again", file=sys.stderr)
            queued = set()
        busy = [p.unit.number for p in progress if not p.finished
                and (is_running(p.unit) or p.unit.number in queued)]
        numbers = [p.unit.number for p in progress if not p.finished and p.unit.number not in busy]
        if busy:
            print(f"Left alone, running or queued in Slurm: units {compress(busy)}")
        if not numbers:
            print("Nothing to submit: every unit is finished, running or queued")
            return 0
    limit, why = (args.max_array_size, None) if args.max_array_size is not None else max_array_size()
    if why:
        print(f"varn-batch: note: {why}; assuming Slurm's default MaxArraySize {limit}",
              file=sys.stderr)
    if limit < 2:
        fail(f"MaxArraySize {limit} leaves no array task id above 0", 1)
    per_array = limit - 1  # task ids 1 .. MaxArraySize - 1
    arrays = {}
    for number in numbers:
        offset = (number - 1) // per_array * per_array
        arrays.setdefault(offset, []).append(number - offset)
    options = []
    if args.partition:
        options.append(f"--partition={args.partition}")
    if args.time:
        options.append(f"--time={args.time}")
    options += args.sbatch_options
    submitted = []
    for offset, tasks in sorted(arrays.items()):
        array = compress(tasks) + (f"%{throttle}" if throttle else "")
        command = ["sbatch", "--parsable", f"--array={array}", *options, script, str(offset)]
        try:
            result = subprocess.run(command, cwd=plan.dir, capture_output=True, text=True,
                                    timeout=120)
        except (OSError, subprocess.TimeoutExpired) as error:
            result = subprocess.CompletedProcess(command, 1, "", f"{error}\n")
        job = result.stdout.strip().split(";")[0]
        if result.returncode != 0 or not job.isdigit():
            sys.stderr.write(result.stderr)
            units_left = compress([o + t for o, ts in sorted(arrays.items()) if o >= offset
                                   for t in ts])
            fail(f"sbatch failed ({shlex.join(command)}); units {units_left} were not submitted"
                 + (f" (jobs {' '.join(submitted)} were)" if submitted else ""), 1)
        submitted.append(job)
        units = compress([offset + task for task in tasks])
        print(f"Submitted batch job {job}: units {units} as array tasks {array}"
              + (f" (unit = {offset} + task)" if offset else ""), flush=True)
    if len(submitted) > 1:
        print(f"Jobs: {' '.join(submitted)} ({len(submitted)} arrays of at most {per_array}"
              f" tasks; MaxArraySize {limit})")
    return 0

