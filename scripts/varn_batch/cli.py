"""Run varn over many cores or machines: split a K range into work units, run them here with
GNU parallel or as Slurm job arrays, follow their progress, merge and check their results and
set them against the prediction.

  varn-batch plan KMIN KMAX SHIFT (--units N | --k-per-unit M) [--linear] [--jobs J]
                  [--no-estimate] [--dir DIR]
  varn-batch run [--jobs J] [--interval S] [--retries R] [--dir DIR]
  varn-batch status [--units] [--dir DIR]
  varn-batch collect [PLAN-DIR | STORE] [--output FILE] [--maximal] [--partial] [--dir DIR]
  varn-batch report [FILE | PLAN-DIR | STORE] [--plot FILE.svg] [--dir DIR]
  varn-batch submit [--array UNITS] [--partition P] [--time T] [--dir DIR] [-- SBATCH-OPTIONS]
  varn-batch pass K ITER [--shift S] [--varn PATH]
  varn-batch --help | --version

Each command's own --help (varn-batch plan --help) lists its options; the manual,
man varn-batch, describes every command, option, file and exit status.
"""

import argparse
import os
import signal
import sys

from .collect import UNFINISHED_STATUS, command_collect
from .common import fail
from .model import MERGED_FILE
from .plan import command_plan
from .report import command_report
from .run import command_run
from .single_pass import command_pass
from .slurm import command_submit
from .units import command_status, command_unit
from .version import build_commit, version


class Parser(argparse.ArgumentParser):
    """argparse with its usage errors as one line, like every other error of varn-batch."""

    def error(self, message):
        fail(f"{self.prog.removeprefix('varn-batch ')}: {message} (see {self.prog} --help)"
             if self.prog != "varn-batch" else f"{message} (see varn-batch --help)")


class ShortHelp(argparse.Action):
    """--help of varn-batch itself: what it does, its commands and where the manual is; each
    command's own --help lists its options."""

    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, **kwargs)

    def __call__(self, parser, namespace, values, option_string=None):
        print(parser.format_help(), end="")
        parser.exit(0)


class ShowVersion(argparse.Action):
    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, **kwargs)

    def __call__(self, parser, namespace, values, option_string=None):
        print(f"varn-batch {version()} (commit {build_commit()})")
        parser.exit(0)


def build_parser():
    parser = Parser(prog="varn-batch", description=__doc__, add_help=False,
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-h", "--help", action=ShortHelp,
                        help="show this help and exit (varn-batch COMMAND --help: the options of "
                             "that command)")
    parser.add_argument("--version", action=ShowVersion,
                        help="show the version and the commit it was built from, and exit")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def with_dir(sub):
        sub.add_argument("--dir", default=".", help="the plan directory (default: here)")
        return sub

    plan = with_dir(commands.add_parser("plan", help="split a K range into work units"))
    plan.add_argument("kmin", type=int, help="the first K of the range (an index with --linear)")
    plan.add_argument("kmax", type=int, help="the last K of the range (an index with --linear)")
    plan.add_argument("shift", type=int, help="varn's SHIFT: which window of candidates (0..35608)")
    size = plan.add_mutually_exclusive_group()
    size.add_argument("--units", type=int, help="this many units of equal admissible K")
    size.add_argument("--k-per-unit", type=int, help="this many admissible K per unit")
    plan.add_argument("--linear", action="store_true",
                      help="KMIN and KMAX are indices among the admissible K")
    plan.add_argument("--varn", help="the varn program (default: beside this script, on PATH, "
                      "else build/varn)")
    plan.add_argument("--jobs", type=int,
                      help="the units that will run at once, for the wall-time estimate and the "
                      "tail warning (default: every core this process may use)")
    plan.add_argument("--no-estimate", action="store_true",
                      help="skip the calibration run of varn (a few seconds) and the estimate")
    plan.add_argument("--check", help="the varn-check program (default: beside this script, on "
                      "PATH, else build/checker/varn-check)")

    run = with_dir(commands.add_parser("run", help="run the unfinished units"))
    run.add_argument("--jobs", type=int, help="units at once (default: every core)")
    run.add_argument("--interval", type=float, default=60,
                     help="seconds between progress lines when the output is not a terminal (default 60)")
    run.add_argument("--varn", help="run this varn program instead of the plan's")
    run.add_argument("--retries", type=int, default=2,
                     help="resume a unit whose varn is killed this many times (default 2)")

    status = with_dir(commands.add_parser("status", help="show the progress of the plan"))
    status.add_argument("--units", action="store_true", help="one line per unit")

    collect = with_dir(commands.add_parser("collect", help="merge and check the results"))
    collect.add_argument("source", nargs="?",
                         help="a plan directory or a BOINC project's results store "
                         "(varn_results/varn.sqlite; default: the plan in --dir)")
    collect.add_argument("--output", help=f"the merged file (default: DIR/{MERGED_FILE})")
    collect.add_argument("--check", help="the varn-check program instead of the plan's")
    collect.add_argument("--maximal", action="store_true",
                         help="also require every progression to be maximal")
    collect.add_argument("--verbose", action="store_true", help="a verdict line per record")
    collect.add_argument("--partial", action="store_true",
                         help=f"exit 0 on an unfinished plan too (else {UNFINISHED_STATUS})")

    report = with_dir(commands.add_parser(
        "report", help="progressions by length against the prediction, with a plot"))
    report.add_argument("source", nargs="?",
                        help="a results file, a plan directory or a BOINC project's results "
                        "store (default: the plan in --dir)")
    report.add_argument("--plot", help="the SVG plot to write (default: varn-batch-report.svg "
                        "in the plan directory, or FILE-report.svg beside a results file)")
    report.add_argument("--range", nargs=2, type=int, metavar=("KMIN", "KMAX"),
                        help="for a results file: the K range that was searched (default: the "
                        "smallest and largest K of its records)")
    report.add_argument("--shift", type=int, default=0,
                        help="for a results file: the SHIFT it was searched with (default 0)")
    report.add_argument("--longest", type=int, default=5, help="list this many longest (5)")

    single = commands.add_parser(
        "pass", help="search one pass of one K in a scratch directory and time it",
        description="Searches pass ITER of K with varn in a scratch directory (removed afterwards), "
                    "as a benchmark or a check: prints varn's banner, the CPU and wall time of the "
                    "pass and the progressions it found. The plan directory plays no part.")
    single.add_argument("k", type=int, metavar="K", help="the K, an admissible one")
    single.add_argument("iter", type=int, metavar="ITER", help="the pass, 0..6 (the class of 31 it walks)")
    single.add_argument("--shift", type=int, default=0, help="varn's SHIFT (default 0)")
    single.add_argument("--varn", help="the varn program (default: beside this script, on PATH, else build/varn)")

    submit = with_dir(commands.add_parser(
        "submit", help="submit the units to Slurm as job arrays",
        description="Submits the plan's Slurm job array with sbatch (several arrays when the "
                    "plan has more units than the cluster's MaxArraySize allows in one) and "
                    "prints the job ids. Options after -- go to sbatch unchanged."))
    submit.add_argument("--array", help="units to submit and a limit of tasks at once, as "
                        "sbatch's --array: 1-40%%10, 3,7, %%5 (default: every unit that is "
                        "neither finished, running nor queued in Slurm)")
    submit.add_argument("--partition", help="the Slurm partition")
    submit.add_argument("--time", help="the time limit of each task (sbatch --time)")
    submit.add_argument("--max-array-size", type=int,
                        help="the cluster's MaxArraySize (default: from scontrol show config)")
    submit.add_argument("sbatch_options", nargs="*", metavar="-- SBATCH-OPTION",
                        help="more sbatch options, after --")

    unit = with_dir(commands.add_parser("unit", help="run one unit (used by run and Slurm)"))
    unit.add_argument("number", type=int, help="the unit's number in the plan")
    unit.add_argument("--varn", help=argparse.SUPPRESS)
    unit.add_argument("--wait", action="store_true",
                      help="wait for a process that runs the unit to let it go, then run it if unfinished")
    unit.add_argument("--retries", type=int, default=2,
                      help="resume varn this many times when it is killed (default 2)")

    return parser


def main(program):
    """Runs the command of the command line; program is the entry point that was started,
    which plans name and GNU parallel and the Slurm array run again. Its exit status."""
    try:
        args = build_parser().parse_args()
        args.program = program
        handler = {"plan": command_plan, "run": command_run, "status": command_status,
                   "collect": command_collect, "report": command_report,
                   "submit": command_submit, "unit": command_unit, "pass": command_pass}[args.command]
        status = handler(args) or 0
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        return output_closed()


def output_closed():
    """The reader of the output has gone (varn-batch status | head -1): the rest of the output
    is dropped quietly, and the status is that of a program ended by SIGPIPE."""
    quiet = os.open(os.devnull, os.O_WRONLY)
    for stream in (sys.stdout, sys.stderr):  # the one that broke is not known, nor is either needed
        os.dup2(quiet, stream.fileno())
    return 128 + signal.SIGPIPE
