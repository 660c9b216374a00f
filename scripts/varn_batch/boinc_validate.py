"""varn-boinc-validate: the validator of a BOINC project that runs varn-boinc, made for the
server's script_validator. That daemon runs ../bin/varn-boinc-validate (the project's bin/)
through the shell with the words of its scripts replaced, `files` by a result's output file
and `files2` by the second result's, and every other word dropped:

  --init_script "varn-boinc-validate files"
      varn-boinc-validate FILE: the output of one result is whole and every line holds
  --compare_script "varn-boinc-validate files files2"
      varn-boinc-validate FILE FILE2: the outputs of two results agree

Both run varn-check --compare (the one installed beside this program), which reads the records
with a primality test of its own. Exit status: 0 valid, or the two agree; 1 not valid, or they
differ; 2 a file that cannot be read (missing, not a regular file, no permission) or not one
or two files; 3 varn-check could not be run. The reasons go to standard error, which the
daemon's log keeps. script_validator takes every status but 0 as invalid (init) or as no
agreement (compare), so a result whose file cannot be read is never accepted: the server sends
the unit to another host.
"""

import argparse
import os
import stat
import subprocess
import sys

from .common import find_program
from .version import build_commit, version

NAME = "varn-boinc-validate"
MANUAL = "The manual: man varn-boinc-validate; the server's wiring: docs/GRID.md."
INVALID, UNREADABLE, NO_CHECKER = 1, 2, 3
CHECK_SECONDS = 600  # an output of a few megabytes takes a fraction of a second


def say(message):
    print(f"{NAME}: {message}", file=sys.stderr, flush=True)


def unreadable(path):
    """Why path cannot be read as an output file, or None. A FIFO or a device is refused
    before anything opens it, so that the daemon never waits on one."""
    try:
        status = os.stat(path)
    except OSError as error:
        return error.strerror
    if not stat.S_ISREG(status.st_mode):
        return "not a regular file"
    if not os.access(path, os.R_OK):
        return "no permission to read it"
    return None


def main(program):
    parser = argparse.ArgumentParser(prog=NAME, description=__doc__, epilog=MANUAL,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version",
                        version=f"{NAME} {version()} (commit {build_commit()})",
                        help="show the version and the commit it was built from, and exit")
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="the output file of one result, or of each of two results")
    args = parser.parse_args()
    if len(args.files) not in (1, 2):
        say(f"give one output file (a result alone) or two (two results of a unit), not {len(args.files)}")
        return UNREADABLE
    for path in args.files:
        why = unreadable(path)
        if why:
            say(f"cannot read {path} ({why}): not valid")
            return UNREADABLE
    check = find_program("varn-check", None, os.path.join("build", "checker", "varn-check"), program)
    if check is None:
        say(f"cannot find varn-check beside {program}: nothing was validated")
        return NO_CHECKER
    # Absolute paths: none begins with "-", which varn-check would take for an option.
    first = os.path.abspath(args.files[0])
    second = os.path.abspath(args.files[-1])
    try:
        checked = subprocess.run([check, "--compare", first, second], capture_output=True,
                                 text=True, errors="replace", timeout=CHECK_SECONDS)
    except (OSError, subprocess.TimeoutExpired) as error:
        say(f"varn-check did not run to its end ({error}): nothing was validated")
        return NO_CHECKER
    for line in (checked.stdout + checked.stderr).splitlines():
        line = line.removeprefix("varn-check: ")
        if first == second:  # one result: its check, not a comparison with itself
            line = line.replace(f"{first} and {first} agree", f"{first} is valid")
        say(line)
    if checked.returncode in (0, INVALID, UNREADABLE):
        return checked.returncode
    say(f"varn-check ended with status {checked.returncode}: nothing was validated")
    return NO_CHECKER
