"""varn-batch collect: every unit's records, as bytes, normalised to "\\n" line ends, sorted by
(length descending, K, first term), exact duplicates (a pass repeated after a resume) removed,
records cut short by a crash and written again whole left out, and the merged file checked
with varn-check. The same for the results store of a BOINC project (grid_store), whose units
hold only whole outputs."""

import bisect
import os
import re
import subprocess
import sys

from .common import count_of, fail, find_program, read_regular, write_atomically
from .facts import RESULTS_FILE
from .grid_store import StoreError, is_store, read_store
from .model import MERGED_FILE, PLAN_FILE, SLURM_FILE, Plan, plan_states

UNFINISHED_STATUS = 3  # collect on a plan with unfinished units, without --partial
RECORD = re.compile(r"^(-?\d+) (-?\d+) (-?\d+)$")  # "LENGTH K FIRST", a line of a results file
RECORD_BYTES = re.compile(rb"^(-?\d+) (-?\d+) (-?\d+)$")  # collect merges bytes


def failing_lines(check, lines):
    """The indices of the lines that varn-check does not confirm (composite or malformed)."""
    if not lines:
        return set()
    result = subprocess.run([check, "--quiet", "-"], input=b"".join(l + b"\n" for l in lines),
                            capture_output=True)
    return {int(m.group(1)) - 1 for m in re.finditer(rb"^-:(\d+): ", result.stdout, re.M)}


def rewritten_fragments(lines, check):
    """The indices of lines that are the start of a later line of the same file and do not hold
    as a record: what remains of a record cut short by a crash or a full disk. varn begins its
    next record on a new line, and the repeated pass writes the cut record again whole. A line
    that holds is a result of its own and is never left out."""
    after = lines_after(lines)
    candidates = [i for i, line in enumerate(lines) if line and extended_later(line, i, after)]
    failing = failing_lines(check, [lines[i] for i in candidates])
    return {candidates[j] for j in failing}


def lines_after(lines):
    """What extended_later needs of the lines: the distinct lines in sorted order, and the index
    of each one's last occurrence."""
    last = {line: i for i, line in enumerate(lines)}
    return sorted(last), last


def extended_later(line, index, after):
    """Whether a later line than the one at index begins with line and is longer. The lines that
    begin with it follow it in sorted order, so only they are looked at: a unit's file of
    hundreds of thousands of records is not compared line against line."""
    ordered, last = after
    for position in range(bisect.bisect_right(ordered, line), len(ordered)):
        longer = ordered[position]
        if not longer.startswith(line):
            return False
        if last[longer] > index:
            return True
    return False


def record_key(line):
    match = RECORD_BYTES.match(line)
    if not match:
        return (1, 0, 0, 0, line)  # not a record: kept, after the records, for the checker
    length, k, first = (int(g) for g in match.groups())
    return (0, -length, k, first, line)


def output_path(args, directory):
    output = os.path.abspath(args.output or os.path.join(directory, MERGED_FILE))
    if not os.path.isdir(os.path.dirname(output)):
        fail(f"cannot write {output}: the directory {os.path.dirname(output)} does not exist")
    if os.path.isdir(output):
        fail(f"cannot write {output}: it is a directory; give --output FILE")
    return output


def write_merged(output, lines):
    """Writes the records (bytes, without line ends) to output in the order of their K, each
    on its line, replacing it whole or not at all: the sorted records."""
    merged = sorted(lines, key=record_key)
    try:
        write_atomically(output, b"".join(line + b"\n" for line in merged))
    except OSError as error:  # write_atomically has removed its temporary
        fail(f"cannot write {output} ({error.strerror})", 1)
    return merged


def check_merged(args, check, output):
    command = [check] + (["--maximal"] if args.maximal else []) + \
        ([] if args.verbose else ["--quiet"]) + ["--", output]
    return subprocess.run(command).returncode


def collect_store(args):
    """collect on a BOINC project's results store: the records of every unit assimilated."""
    try:
        store = read_store(args.source)
    except StoreError as error:
        fail(str(error), 1)
    output = output_path(args, os.path.dirname(os.path.abspath(args.source)))
    check = find_program("varn-check", args.check, "build/checker/varn-check", args.program)
    if not check:
        fail("cannot find varn-check; give --check PATH")
    lines = [b"%d %d %d" % record for record in store.records]
    merged = write_merged(output, lines)
    done = [u for u in store.units if u.state == "done"]
    print(f"Collected {count_of(len(merged), 'distinct record')} from {count_of(len(done), 'work unit')} of "
          f"{os.path.abspath(args.source)} into {output}", flush=True)
    checked = check_merged(args, check, output)
    lacking = [u for u in store.units if u.state != "done"]
    for unit in lacking[:20]:
        print(f"varn-batch: {'note: ' if args.partial else ''}work unit {unit.wu_id}: {unit.state} "
              f"({unit.reason}); its K are not searched", file=sys.stderr)
    if len(lacking) > 20:
        print(f"varn-batch: and {len(lacking) - 20} more units not done", file=sys.stderr)
    if checked:
        return checked
    if lacking and not args.partial:
        print(f"varn-batch: {count_of(len(lacking), 'work unit')} of the store not done; {output} holds "
              "the records of the others; give --partial to accept them", file=sys.stderr)
        return UNFINISHED_STATUS
    return 0


def refuse_plan_file(output, plan):
    """The merged file must not replace a file of the plan's own: a unit's results (whose
    records would be lost), state or parameters, or anything else in a unit's directory, which
    belongs to its varn, nor the plan's manifest or job script."""
    real = os.path.realpath(output)
    for unit in plan.units:
        if os.path.dirname(real) == os.path.realpath(unit.dir):
            fail(f"--output {output} lies in the directory of unit {unit.number}, whose files belong to "
                 "its varn (its results would be replaced); give --output elsewhere")
        results = os.path.join(unit.dir, RESULTS_FILE)
        if os.path.exists(output) and os.path.exists(results) and os.path.samefile(output, results):
            fail(f"--output {output} is the results file of unit {unit.number}; give --output elsewhere")
    for name in (PLAN_FILE, SLURM_FILE):
        if real == os.path.realpath(os.path.join(plan.dir, name)):
            fail(f"--output {output} is the plan's own {name}; give --output elsewhere")


def command_collect(args):
    if args.source is not None and not os.path.isdir(args.source):
        if not is_store(args.source):
            fail(f"{args.source} is neither a plan directory nor a results store of a BOINC project")
        return collect_store(args)
    plan = Plan(args.source if args.source is not None else args.dir)
    output = output_path(args, plan.dir)
    refuse_plan_file(output, plan)
    check = args.check or plan.settings.get("check")
    if not check or not os.access(check, os.X_OK):
        fail("cannot find varn-check; give --check PATH")
    status = 0
    lines, read = set(), 0
    states = plan_states(plan)
    for state in states:
        if state.missing:
            print(f"varn-batch: unit {state.unit.number}: {state.reason}", file=sys.stderr)
            continue
        path = os.path.join(state.unit.dir, RESULTS_FILE)
        try:
            data = read_regular(path)
        except FileNotFoundError:
            continue
        except OSError as error:
            fail(f"cannot read {path} ({error.strerror}); nothing was merged", 1)
        unit_lines = data.split(b"\n")
        cut = unit_lines.pop()  # the bytes after the last line end: empty for a whole file
        if cut:
            if state.finished:
                print(f"varn-batch: {path} ends in a cut-short line {cut!r}", file=sys.stderr)
                status = 1
            else:
                print(f"varn-batch: note: dropped the cut-short last line of {path} "
                      f"(the unit's resumed pass writes it again)", file=sys.stderr)
        unit_lines = [line.removesuffix(b"\r") for line in unit_lines]
        fragments = rewritten_fragments(unit_lines, check)
        for number, line in enumerate(unit_lines, 1):
            if number - 1 in fragments:
                print(f"varn-batch: note: {path}:{number}: {line!r} is a record cut short and "
                      "written again whole later; left out", file=sys.stderr)
                continue
            if not RECORD_BYTES.match(line):
                shown = line if len(line) <= 80 else line[:80] + b"..."
                print(f"varn-batch: {path}:{number}: not a record: {shown!r}", file=sys.stderr)
            lines.add(line)
            read += 1
    merged = write_merged(output, lines)
    unfinished = [s for s in states if not s.finished]
    repeated = read - len(merged)
    print(f"Collected {count_of(len(merged), 'distinct record')} ({repeated} repeated "
          f"{'one' if repeated == 1 else 'ones'} removed) from {count_of(len(plan.units), 'unit')} into {output}",
          flush=True)
    checked = check_merged(args, check, output)
    missing = [s.unit.number for s in states if s.missing]
    if unfinished:
        words = ", ".join(f"{s.unit.number} ({s.word})" for s in unfinished[:20])
        more = f" and {len(unfinished) - 20} more" if len(unfinished) > 20 else ""
        if args.partial and missing:
            lost = (f"unit {missing[0]} has lost its directory and its results with it" if len(missing) == 1 else
                    f"units {' '.join(map(str, missing))} have lost their directories and their results with them")
            print(f"varn-batch: {lost}; --partial accepts results still to come, not lost ones", file=sys.stderr)
        elif args.partial:
            print(f"varn-batch: note: {count_of(len(unfinished), 'unit')} {'is' if len(unfinished) == 1 else 'are'} "
                  f"not finished ({words}{more}); their later records are still to come", file=sys.stderr)
        else:
            print(f"varn-batch: the plan is not finished: {count_of(len(unfinished), 'unit')} ({words}{more}); "
                  f"{output} holds the records so far; give --partial to accept them", file=sys.stderr)
    if checked or status:
        return checked or status
    return UNFINISHED_STATUS if missing or (unfinished and not args.partial) else 0

