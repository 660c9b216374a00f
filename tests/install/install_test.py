#!/usr/bin/env python3
# cmake --install BUILD --prefix P as a user runs it: every program lands in P/bin, the
# installed varn-batch plans with the varn and varn-check beside it (ahead of any on PATH), its
# package lands in P/share/varn, and varn's banner, varn-check --version, varn-batch --version
# varn-boinc-work, varn-boinc-validate and varn-boinc-assimilate --version all name this version
# and the commit of the source tree. A copy of the sources outside git names the commit "unknown".
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import batch_package, expect, failures  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--build", required=True)
parser.add_argument("--source", required=True)
parser.add_argument("--version", required=True)
parser.add_argument("--work", required=True)
ARGS = parser.parse_args()


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)


def source_commit(source):
    head = run(["git", "-C", source, "rev-parse", "--short=12", "HEAD"])
    if head.returncode != 0:
        return "unknown"
    dirty = run(["git", "-C", source, "status", "--porcelain", "--untracked-files=no"]).stdout
    return head.stdout.strip() + ("-dirty" if dirty.strip() else "")


shutil.rmtree(ARGS.work, ignore_errors=True)
os.makedirs(ARGS.work)
prefix = os.path.join(ARGS.work, "prefix")
installed = run(["cmake", "--install", ARGS.build, "--prefix", prefix])
expect(installed.returncode == 0, f"cmake --install failed:\n{installed.stdout}{installed.stderr}")
bin_dir = os.path.join(prefix, "bin")
programs = ["varn", "varn-check", "varn-batch", "varn-boinc-work", "varn-boinc-validate",
            "varn-boinc-assimilate"]
# Programs that a build makes only where their libraries are found.
for program in ("varn-opencl", "varn-boinc"):
    if os.path.exists(os.path.join(ARGS.build, "programs", program, program)):
        programs.append(program)
for program in programs:
    path = os.path.join(bin_dir, program)
    expect(os.path.isfile(path) and os.access(path, os.X_OK), f"{path} is not an installed program")

# The commit the build recorded (the tree may have been committed to since the build): a
# commit of this repository, "-dirty" when the tree had changes, or "unknown" outside git.
recorded = re.search(r'build_commit\(\) \{ return "([^"]*)"; \}',
                     open(os.path.join(ARGS.build, "generated", "build_info.cpp")).read())
commit = recorded.group(1) if recorded else "missing"
if source_commit(ARGS.source) == "unknown":
    expect(commit == "unknown", f"a build outside git recorded the commit {commit!r}")
else:
    known = run(["git", "-C", ARGS.source, "cat-file", "-e", commit.removesuffix("-dirty") + "^{commit}"])
    expect(re.fullmatch(r"[0-9a-f]{12}(-dirty)?", commit) and known.returncode == 0,
           f"the build recorded {commit!r}, not a commit of {ARGS.source}")
version_text = f"{ARGS.version} (commit {commit})"

# varn itself: the banner's tool-chain text names version and commit; nothing else changed.
scratch = os.path.join(ARGS.work, "run")
os.makedirs(scratch)
banner_run = run([os.path.join(bin_dir, "varn"), "29", "29", "0"], cwd=scratch)
banner = banner_run.stdout.split("\n", 1)[0]
expect(banner_run.returncode == 0, f"installed varn 29 29 0: status {banner_run.returncode}")
expect(re.fullmatch(r"Compiled [A-Z][a-z]{2} [ 1-3]\d \d{4} with varn " + re.escape(version_text) +
                    r", .+", banner), f"banner {banner!r} does not name varn {version_text}")
for program in ("varn-check", "varn-batch", "varn-boinc-work", "varn-boinc-validate", "varn-boinc-assimilate"):
    answer = run([os.path.join(bin_dir, program), "--version"])
    expect(answer.returncode == 0 and answer.stdout == f"{program} {version_text}\n",
           f"{program} --version: {answer.returncode} {answer.stdout!r}, wanted {version_text}")
# --help of varn-batch: status 0, every command named, each command's --help its usage, and no
# option without a text.
answer = run([os.path.join(bin_dir, "varn-batch"), "--help"])
expect(answer.returncode == 0, f"varn-batch --help: status {answer.returncode}")
for command in ("plan", "run", "status", "collect", "report", "pass", "submit"):
    expect(f"varn-batch {command}" in answer.stdout, f"varn-batch --help does not name {command}")
    answer_of_command = run([os.path.join(bin_dir, "varn-batch"), command, "--help"])
    expect(answer_of_command.returncode == 0 and f"usage: varn-batch {command}" in answer_of_command.stdout,
           f"varn-batch {command} --help: status {answer_of_command.returncode}")
# The package the installed entry points run is the installed one, with the build's version.
package = batch_package(os.path.join(bin_dir, "varn-batch"))
expect(package == os.path.join(prefix, "share", "varn"), f"varn-batch's package found in {package}")
from varn_batch import cli  # noqa: E402

expect(os.path.dirname(cli.__file__) == os.path.join(prefix, "share", "varn", "varn_batch"),
       f"the package imported from {cli.__file__}")
for name, sub in cli.build_parser()._subparsers._group_actions[0].choices.items():
    for option in sub._actions:
        text = option.help
        expect(text == cli.argparse.SUPPRESS or (text and len(text) > 8),
               f"varn-batch {name}: option {option.option_strings or option.dest} has no help text")
# The work generator loads the varn-batch beside it.
answer = run([os.path.join(bin_dir, "varn-boinc-work"), "--help"])
expect(answer.returncode == 0 and "usage: varn-boinc-work" in answer.stdout,
       f"installed varn-boinc-work --help: {answer.returncode}\n{answer.stderr}")
# The script in the checkout carries the same version number as the build.
answer = run([sys.executable, os.path.join(ARGS.source, "scripts", "varn-batch"), "--version"])
expect(answer.stdout.startswith(f"varn-batch {ARGS.version} "),
       f"scripts/varn-batch --version {answer.stdout!r} differs from the project version {ARGS.version}")

# The installed varn-batch takes the programs beside itself, not a varn earlier on PATH.
decoy = os.path.join(ARGS.work, "decoy")
os.makedirs(decoy)
for program in ("varn", "varn-check"):
    with open(os.path.join(decoy, program), "w") as f:
        f.write("#!/bin/sh\nexit 3\n")
    os.chmod(os.path.join(decoy, program), 0o755)
plan_dir = os.path.join(ARGS.work, "plan")
environment = dict(os.environ, PATH=decoy + os.pathsep + os.environ.get("PATH", ""))
planned = run([os.path.join(bin_dir, "varn-batch"), "plan", "1", "40", "0", "--units", "4",
               "--no-estimate", "--dir", plan_dir], env=environment)
expect(planned.returncode == 0, f"installed varn-batch plan: {planned.stdout}{planned.stderr}")
settings = {}
if os.path.exists(os.path.join(plan_dir, "varn-batch.plan")):
    for line in open(os.path.join(plan_dir, "varn-batch.plan")):
        words = line.split(None, 1)
        if len(words) == 2:
            settings[words[0]] = words[1].strip()
for program, key in (("varn", "varn"), ("varn-check", "check")):
    wanted = os.path.realpath(os.path.join(bin_dir, program))
    expect(settings.get(key) == wanted, f"the plan's {key} is {settings.get(key)!r}, not {wanted}")

# man finds the page of every installed program under P/share/man, and shows it.
man_dir = os.path.join(prefix, "share", "man")
for program in programs:
    found = run(["man", "-w", program], env=dict(os.environ, MANPATH=man_dir))
    wanted = os.path.join(man_dir, "man1", program + ".1")
    expect(found.returncode == 0 and found.stdout.strip() == wanted,
           f"man -w {program} with MANPATH={man_dir}: {found.returncode} {found.stdout!r}{found.stderr!r}")
shown = run(["man", os.path.join(man_dir, "man1", "varn.1")],
            env=dict(os.environ, MANPATH=man_dir, MANWIDTH="80", LC_ALL="C.UTF-8"))
expect(shown.returncode == 0 and re.search(r"\n {7}varn +- search", shown.stdout) and "RESUMING" in shown.stdout,
       f"man varn shows {shown.stdout[:300]!r} {shown.stderr!r}")

# A source tree outside git: the build information says "unknown". The work directory may lie
# inside a checkout (a build directory does), so git is kept from looking above the copy.
copy = os.path.join(ARGS.work, "outside", "source-copy")
source_root = os.path.realpath(ARGS.source)


def not_sources(directory, names):  # git's files, and the build and run directories at the top
    top = os.path.realpath(directory) == source_root
    return [n for n in names if n == ".git" or (top and (n.startswith("build") or n == "run-demo"))]


shutil.copytree(ARGS.source, copy, ignore=not_sources)
copy_build = os.path.join(ARGS.work, "outside", "copy-build")
outside = dict(os.environ, GIT_CEILING_DIRECTORIES=os.path.join(ARGS.work, "outside"))
configured = run(["cmake", "-S", copy, "-B", copy_build, "-DVARN_BUILD_TESTS=OFF",
                  "-DVARN_BUILD_BENCH=OFF"], env=outside)
expect(configured.returncode == 0, f"configuring the copy failed:\n{configured.stderr}")
generated = run(["cmake", "--build", copy_build, "--target", "varn_build_info_files"], env=outside)
expect(generated.returncode == 0, f"generating the build information failed:\n{generated.stderr}")
info = os.path.join(copy_build, "generated", "build_info.cpp")
text = open(info).read() if os.path.exists(info) else ""
expect('build_commit() { return "unknown"; }' in text, f"outside git the commit is not unknown:\n{text}")
expect(f'program_version() {{ return "{ARGS.version}"; }}' in text, f"version missing:\n{text}")
info = os.path.join(copy_build, "generated", "varn_batch", "build_info.py")
text = open(info).read() if os.path.exists(info) else ""
expect(f'VERSION = "{ARGS.version}"\nBUILD_COMMIT = "unknown"\n' in text,
       f"the build information of varn-batch outside git:\n{text}")

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
