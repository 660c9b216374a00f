#!/usr/bin/env python3
# cmake --install of the Windows build: P/bin holds varn.exe and varn-check.exe and nothing
# else, each importing only libraries every Windows has (no MinGW runtime to ship beside it),
# and both run from there (through wine where binfmt_misc hands .exe files to it).
#
# usage: windows_tree_test.py --build DIR --objdump OBJDUMP --version V --work DIR
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import expect, failures  # noqa: E402

parser = argparse.ArgumentParser()
for option in ("--build", "--objdump", "--version", "--work"):
    parser.add_argument(option, required=True)
ARGS = parser.parse_args()

shutil.rmtree(ARGS.work, ignore_errors=True)
prefix = os.path.join(ARGS.work, "prefix")
installed = subprocess.run(["cmake", "--install", ARGS.build, "--prefix", prefix], capture_output=True,
                           text=True, timeout=120)
expect(installed.returncode == 0, f"cmake --install failed:\n{installed.stdout}{installed.stderr}")
bin_dir = os.path.join(prefix, "bin")
names = sorted(os.listdir(bin_dir)) if os.path.isdir(bin_dir) else []
expect(names == ["varn-check.exe", "varn.exe"], f"{bin_dir} holds {names}")
man_dir = os.path.join(prefix, "share", "man", "man1")
pages = sorted(os.listdir(man_dir)) if os.path.isdir(man_dir) else []
expect(pages in ([], ["varn-check.1", "varn.1"]), f"{man_dir} holds pages of programs the tree lacks: {pages}")
SYSTEM = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll", "ws2_32.dll"}
for name in names:
    dump = subprocess.run([ARGS.objdump, "-p", os.path.join(bin_dir, name)], capture_output=True, text=True,
                          timeout=60)
    imports = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump.stdout)}
    expect(dump.returncode == 0 and imports and imports <= SYSTEM | {m for m in imports if m.startswith("api-ms-")},
           f"{name} imports {sorted(imports)}")

scratch = os.path.join(ARGS.work, "run")
os.makedirs(scratch)
run = subprocess.run([os.path.join(bin_dir, "varn.exe"), "29", "29", "0"], cwd=scratch, capture_output=True,
                     timeout=120)
expect(run.returncode == 0 and run.stdout.startswith(b"Compiled ") and
       f"with varn {ARGS.version} ".encode() in run.stdout.split(b"\n", 1)[0] and b"\r" not in run.stdout,
       f"varn.exe 29 29 0: status {run.returncode}, {run.stdout[:200]!r} {run.stderr[:200]!r}")
check = subprocess.run([os.path.join(bin_dir, "varn-check.exe"), "--version"], capture_output=True, timeout=60)
expect(check.returncode == 0 and check.stdout.startswith(f"varn-check {ARGS.version} ".encode()) and
       check.stdout.endswith(b")\n"), f"varn-check.exe --version: {check.returncode} {check.stdout!r}")

print(f"{'FAILED' if failures else 'passed'}: the Windows install tree")
sys.exit(1 if failures else 0)
