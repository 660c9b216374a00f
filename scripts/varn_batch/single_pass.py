"""varn-batch pass: one pass of one K, searched in a scratch directory that is removed
afterwards, for a benchmark or a check by hand. A state file that says ITER passes of K are
done makes varn start at pass ITER; the pass ends at the checkpoint varn writes at the start of
the next one, where varn is stopped. Its progressions are the "Solution:" lines varn printed
before that checkpoint, and its CPU time is varn's."""

import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time

from .common import count_of, die_with_parent, fail, find_program
from .facts import K_LIMIT, PASSES, STATE_FILE, is_admissible, largest_working_shift

CHECKPOINT = re.compile(r"^Checkpoint: .* K=(-?\d+) ITER=(-?\d+)/\d+ ")
SOLUTION = re.compile(r"^Solution: (\d+ -?\d+ -?\d+)$")


def command_pass(args):
    k, iteration, shift = args.k, args.iter, args.shift
    if not (1 <= k <= K_LIMIT and is_admissible(k)):
        fail(f"K must be an admissible K of 1..{K_LIMIT} (none of 29, 31, ..., 59 divides it), not {k}")
    if not 0 <= iteration < PASSES:
        fail(f"ITER is a pass of K, 0..{PASSES - 1} counted from 0, not {iteration}")
    if not 0 <= shift <= largest_working_shift(k):
        fail(f"SHIFT must lie in 0..{largest_working_shift(k)}, the largest that works for K={k}, not {shift}")
    varn = find_program("varn", args.varn, "build/varn", args.program)
    if not varn:
        fail("cannot find the varn program; give --varn PATH")
    with tempfile.TemporaryDirectory(prefix="varn-batch-pass-") as work:
        with open(os.path.join(work, STATE_FILE), "w") as f:
            f.write(f"{k} {k} {shift} {k} {iteration} {PASSES}\n")
        me = os.getpid()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        try:
            child = subprocess.Popen([varn, str(k), str(k), str(shift)], cwd=work, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
                                     preexec_fn=lambda: die_with_parent(me))
        except OSError as error:
            fail(f"cannot run {varn} ({error.strerror})", 1)
        banner, found, ended = None, [], False
        for line in child.stdout:
            line = line.rstrip("\n")
            banner = banner or line
            checkpoint = CHECKPOINT.match(line)
            if checkpoint and (int(checkpoint.group(1)), int(checkpoint.group(2))) != (k, iteration):
                ended = True  # the next pass begins: this one is whole
                child.send_signal(signal.SIGTERM)
                break
            solution = SOLUTION.match(line)
            if solution:
                found.append(solution.group(1))
        child.stdout.close()
        error = child.stderr.read().strip()
        status = child.wait()
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if not ended:
        fail(f"{varn} ended (status {status}) before pass {iteration} of K={k} was done"
             + (f": {error.splitlines()[-1]}" if error else ""), 1)
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    print(banner)
    print(f"Pass {iteration} of K={k} (passes count from 0 to {PASSES - 1}), SHIFT {shift}: {cpu:.2f} s of CPU, "
          f"{wall:.2f} s wall; {count_of(len(found), 'progression')}" + (":" if found else ""))
    for record in found:
        print(f"  {record}")
    sys.stdout.flush()
    return 0
