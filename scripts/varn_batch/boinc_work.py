"""varn-boinc-work: the work of a K range for a BOINC project running varn-boinc.

Splits the admissible K of KMIN..KMAX into work units as `varn-batch plan` does and writes
into DIR:
  work/PREFIX_NNNN     the input file of each unit: "KMIN KMAX SHIFT" as K values
  templates/varn_in    the input template (the input file opened as VARN-ini.txt, two results
                       per unit that must agree, resource estimates from the unit's size)
  templates/varn_out   the output template (the output file opened as SOL-VARN.txt)
  units.txt            one line per unit: NAME KMIN KMAX ADMISSIBLE-K
  create_work.sh       run from the project's directory: stages every input file and creates
                       its work unit with the two templates (copied to the project's templates/)
  daemons.xml          config.xml's entries for the validator and assimilator (also printed)
"""

MANUAL = "The manual: man varn-boinc-work; varn-boinc's own: man varn-boinc."
import argparse
import os
import re
import sys

from .facts import INI_FILE, RESULTS_FILE, nth_admissible
from .plan import range_indices, split_indices
from .version import build_commit, version

# One K took 20 s (AMD EPYC Zen 5, AVX-512) to 28 s (Zen 3, AVX2) of a core where measured,
# longer on older hosts: 2.5e11 floating-point operations are 40 s at a client's benchmark
# figure of about 6e9 per second, an estimate on the long side.
FPOPS_PER_K = 2.5e11
BOUND_FACTOR = 20  # the client aborts a task that passes this many times its estimate

# The BOINC platform of each app version this source builds varn-boinc for, and the build that
# makes it, written to app_versions.txt (the manual page describes it; the --help text, which
# must stay short, does not). Windows has none: no BOINC application library for MinGW is
# packaged.
PLATFORMS = (
    ("x86_64-pc-linux-gnu", "the native build on x86-64 Linux (cmake -S . -B build)"),
    ("aarch64-unknown-linux-gnu", "the cross build with cmake/toolchains/aarch64-linux.cmake "
                                  "(scripts/cross-tests aarch64 makes it in build-cross/aarch64)"),
)


def fail(message):
    print(f"varn-boinc-work: {message}", file=sys.stderr)
    sys.exit(2)


def input_template(fpops, delay_bound):
    return f"""<file_info>
    <number>0</number>
</file_info>
<workunit>
    <file_ref>
        <file_number>0</file_number>
        <open_name>{INI_FILE}</open_name>
    </file_ref>
    <rsc_fpops_est>{fpops:.6g}</rsc_fpops_est>
    <rsc_fpops_bound>{fpops * BOUND_FACTOR:.6g}</rsc_fpops_bound>
    <rsc_memory_bound>100000000</rsc_memory_bound>
    <rsc_disk_bound>100000000</rsc_disk_bound>
    <delay_bound>{delay_bound}</delay_bound>
    <min_quorum>2</min_quorum>
    <target_nresults>2</target_nresults>
    <max_error_results>4</max_error_results>
    <max_total_results>8</max_total_results>
    <max_success_results>4</max_success_results>
</workunit>
"""


OUTPUT_TEMPLATE = f"""<file_info>
    <name><OUTFILE_0/></name>
    <generated_locally/>
    <upload_when_present/>
    <max_nbytes>10000000</max_nbytes>
    <url><UPLOAD_URL/></url>
</file_info>
<result>
    <file_ref>
        <file_name><OUTFILE_0/></file_name>
        <open_name>{RESULTS_FILE}</open_name>
    </file_ref>
</result>
"""


def daemon_entries(app):
    """The <daemon> entries of config.xml for the server's script_validator and
    script_assimilator, which run ../bin/NAME with the words files, files2 and wu_id replaced
    (and every other word dropped): the argument vectors of the kit's two programs."""
    return f"""<daemon>
  <cmd>script_validator --app {app} --init_script "varn-boinc-validate files" --compare_script "varn-boinc-validate files files2"</cmd>
</daemon>
<daemon>
  <cmd>script_assimilator --app {app} --script "varn-boinc-assimilate files wu_id"</cmd>
</daemon>
"""


def write_new(path, text, mode=0o644):
    # Exclusive creation: nothing is written through a link or over a file already there.
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, mode)
    with os.fdopen(descriptor, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(prog="varn-boinc-work", description=__doc__, epilog=MANUAL,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version",
                        version=f"varn-boinc-work {version()} (commit {build_commit()})",
                        help="show the version and the commit it was built from, and exit")
    parser.add_argument("kmin", type=int, metavar="KMIN", help="the first K of the range (an index with --linear)")
    parser.add_argument("kmax", type=int, metavar="KMAX", help="the last K of the range (an index with --linear)")
    parser.add_argument("shift", type=int, metavar="SHIFT", help="varn's SHIFT for every unit: which window of candidates")
    size = parser.add_mutually_exclusive_group(required=True)
    size.add_argument("--units", type=int, help="this many units of equal admissible K")
    size.add_argument("--k-per-unit", type=int, help="this many admissible K per unit")
    parser.add_argument("--linear", action="store_true",
                        help="KMIN and KMAX are indices among the admissible K")
    parser.add_argument("--dir", required=True, help="a new directory for the files")
    parser.add_argument("--prefix", default="varn", help="work unit names PREFIX_NNNN (default varn)")
    parser.add_argument("--app", default="varn", help="the application's name on the server (default varn)")
    parser.add_argument("--delay-bound", type=int, default=7 * 86400,
                        help="seconds a host has for a task (default a week)")
    args = parser.parse_args()

    for what, name in (("--prefix", args.prefix), ("--app", args.app)):
        if not re.fullmatch(r"[A-Za-z0-9_]{1,40}", name):
            fail(f"{what} takes letters, digits and underscores only (at most 40)")
    if any(value is not None and value < 1 for value in (args.units, args.k_per_unit)):
        fail("--units and --k-per-unit need a positive number")
    if args.delay_bound < 1:
        fail("--delay-bound needs a positive number of seconds")
    first, last, refusal = range_indices(args.kmin, args.kmax, args.shift, args.linear)
    if refusal:
        fail(refusal)
    ranges = split_indices(first, last, args.units, args.k_per_unit)
    width = max(4, len(str(len(ranges))))
    largest = max(high - low + 1 for low, high in ranges)

    root = os.path.abspath(args.dir)
    try:
        os.makedirs(root)
    except FileExistsError:
        fail(f"{root} already exists; give a new directory")
    os.mkdir(os.path.join(root, "work"))
    os.mkdir(os.path.join(root, "templates"))
    write_new(os.path.join(root, "templates", "varn_in"),
              input_template(FPOPS_PER_K * largest, args.delay_bound))
    write_new(os.path.join(root, "templates", "varn_out"), OUTPUT_TEMPLATE)
    units, commands = [], []
    for number, (low, high) in enumerate(ranges, 1):
        name = f"{args.prefix}_{number:0{width}d}"
        kmin, kmax = nth_admissible(low), nth_admissible(high)
        write_new(os.path.join(root, "work", name), f"{kmin} {kmax} {args.shift}\n")
        units.append(f"{name} {kmin} {kmax} {high - low + 1}")
        commands.append(f'bin/stage_file --copy "$here/work/{name}"')
        commands.append(f"bin/create_work --appname {args.app} --wu_name {name} "
                        f"--wu_template templates/varn_in --result_template templates/varn_out {name}")
    write_new(os.path.join(root, "units.txt"), "\n".join(units) + "\n")
    write_new(os.path.join(root, "create_work.sh"),
              "#!/bin/sh\n# Run from the BOINC project's directory, with templates/varn_in and\n"
              "# templates/varn_out copied into its templates/ folder.\nset -e\n"
              'here=$(cd "$(dirname "$0")" && pwd)\n' + "\n".join(commands) + "\n", 0o755)
    write_new(os.path.join(root, "daemons.xml"), daemon_entries(args.app))
    write_new(os.path.join(root, "app_versions.txt"),
              "".join(f"apps/{args.app}/{version()}/{platform}/varn-boinc  {build}\n"
                      for platform, build in PLATFORMS))
    print(f"{len(ranges)} work units for K {nth_admissible(first)}..{nth_admissible(last)} "
          f"({last - first + 1} admissible K), SHIFT {args.shift}, in {root}")
    print("In the <daemons> of the project's config.xml (also in daemons.xml), with "
          "varn-boinc-validate, varn-boinc-assimilate and varn-check in the project's bin/:")
    print(daemon_entries(args.app), end="")
    print("App versions of varn-boinc (app_versions.txt), for the platforms "
          + ", ".join(platform for platform, _ in PLATFORMS) + ".")
