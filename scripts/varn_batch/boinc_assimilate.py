"""varn-boinc-assimilate: the assimilator of a BOINC project that runs varn-boinc, made for the
server's script_assimilator. That daemon runs ../bin/varn-boinc-assimilate (the project's bin/)
through the shell with the words of its script replaced, `files` by the canonical result's
output file and `wu_id` by the work unit's id, and for a unit the server gave up on with
--error and the unit's error mask:

  --script "varn-boinc-assimilate files wu_id"
      varn-boinc-assimilate FILE WU_ID: adds the output's progressions and work lines
  varn-boinc-assimilate --error MASK WU_ID: records that the unit ended in error

into the project's results store, PROJECT/varn_results/varn.sqlite, where PROJECT is the
directory above the bin/ this program was started from (it must hold the project's
config.xml). Each unit is added once, in one transaction: a unit assimilated again adds
nothing. An output that is not a whole varn-boinc output is kept as it is, the unit marked
malformed. Every action is one line on standard error, which the daemon's log keeps.

Exit status: 0 when the unit is in the store (added now, or before; an errored or malformed
unit too); 1 when the store cannot be opened or written, or the output file cannot be read:
nothing was stored, and the daemon stops (script_assimilator stops on any status but 0), so
that no unit is marked assimilated before its results are stored; 2 for a usage error.
"""

import argparse
import os
import sys

from . import grid_store
from .common import read_regular
from .version import build_commit, version

NAME = "varn-boinc-assimilate"
MANUAL = "The manual: man varn-boinc-assimilate; the server's wiring: docs/GRID.md."
NOT_STORED, USAGE = 1, 2


def say(message):
    print(f"{NAME}: {message}", file=sys.stderr, flush=True)


class Parser(argparse.ArgumentParser):
    def error(self, message):
        say(f"{message} (see {NAME} --help)")
        sys.exit(USAGE)


def number(text, what, least):
    if not text.isdigit() or int(text) < least:
        say(f"{what} must be a whole number of at least {least}, not {text!r}")
        sys.exit(USAGE)
    return int(text)


def read_output(path):
    """The bytes of the canonical output, or None after saying why they cannot be read."""
    try:
        return read_regular(path)
    except OSError as error:  # a FIFO or directory too ("not a regular file")
        say(f"cannot read {path} ({error.strerror})")
        return None


def main(program):
    parser = Parser(prog=NAME, description=__doc__, epilog=MANUAL,
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version",
                        version=f"{NAME} {version()} (commit {build_commit()})",
                        help="show the version and the commit it was built from, and exit")
    parser.add_argument("--error", metavar="MASK",
                        help="the unit ended in error with this error mask (WU_ID alone follows)")
    parser.add_argument("words", nargs="*", metavar="FILE WU_ID",
                        help="the canonical result's output file and the work unit's id")
    args = parser.parse_args()
    wanted = 1 if args.error is not None else 2
    if len(args.words) != wanted:
        say(f"give {'WU_ID after --error MASK' if wanted == 1 else 'FILE WU_ID'}, not "
            f"{' '.join(args.words) or 'nothing'} (see {NAME} --help)")
        return USAGE
    wu_id = number(args.words[-1], "WU_ID", 1)
    mask = number(args.error, "MASK", 0) if args.error is not None else None

    project = os.path.dirname(os.path.dirname(os.path.abspath(program)))
    if not os.path.isfile(os.path.join(project, "config.xml")):
        say(f"{project} is not a BOINC project's directory (no config.xml): install this program "
            "into the project's bin/ and run it from there")
        return NOT_STORED
    path = grid_store.store_path(project)
    try:
        connection = grid_store.open_for_writing(path)
    except grid_store.StoreError as error:
        say(f"{error}; nothing was stored")
        return NOT_STORED
    try:
        if mask is not None:
            outcome = grid_store.add_error(connection, wu_id, mask)
            reasons = grid_store.error_reasons(mask)
            if outcome == "added":
                say(f"work unit {wu_id} ended in error: {reasons}; recorded in {path}")
            else:
                say(f"work unit {wu_id} ended in error ({reasons}) and was in {path} already; nothing added")
            return 0
        output_file = args.words[0]
        data = read_output(output_file)
        if data is None:
            say(f"work unit {wu_id}: nothing was stored")
            return NOT_STORED
        outcome, detail = grid_store.add_unit(connection, wu_id, os.path.basename(output_file), data)
    except grid_store.sqlite3.Error as error:
        say(f"cannot write {path} ({error}); nothing was stored for work unit {wu_id}")
        return NOT_STORED
    finally:
        connection.close()
    if outcome == "added":
        say(f"work unit {wu_id}: {len(detail.records)} progressions and {len(detail.work)} work "
            f"lines of K {detail.kmin}..{detail.kmax} (SHIFT {detail.shift}) from {output_file} "
            f"added to {path}")
    elif outcome == "present":
        say(f"work unit {wu_id}: in {path} already with this output; nothing added")
    elif outcome == "differs":
        say(f"work unit {wu_id}: in {path} already ({detail}) with another output than "
            f"{output_file}; kept the first, nothing added")
    else:
        say(f"work unit {wu_id}: {output_file} is not a whole varn-boinc output ({detail}); "
            f"its bytes are kept in {path}, the unit marked malformed")
    return 0
