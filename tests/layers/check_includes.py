#!/usr/bin/env python3
"""Every quoted include of the tree against the layers: a file may include only the folders its
own folder is allowed, named from the top ("search/kernel.hpp"), never by a relative path.

  base <- search, verify <- driver <- programs; the checker apart; bench and tests on top.

The build enforces the same arrows through each target's include path; this check also covers
headers that no source of their own layer includes, and folders that have no target yet. A
folder with C or C++ files that is not listed here fails the check, so a new one gets its rule.

The operating system's own headers (POSIX's, Win32's) are included by the platform layer of
base/ only: the rest of the program calls that layer. The checker, which shares no code with
the program, the benchmarks and the tests may include them.
Usage: check_includes.py SOURCE_DIR"""

import os
import re
import sys

PROGRAM = ("base", "search", "verify", "driver")
# Folder (a path from the top; the longest match wins) -> the folders its files may include.
ALLOWED = {
    "base": ("base",),
    "search": ("base", "search"),
    "verify": ("base", "verify"),
    "driver": PROGRAM,
    "programs": PROGRAM,
    "device": ("base", "search", "device"),
    "programs/varn-opencl": PROGRAM + ("device", "programs/varn-opencl"),
    "bench/device": PROGRAM + ("device",),
    "tests/device": PROGRAM + ("tests/support", "device"),
    "programs/varn-boinc": PROGRAM + ("programs/varn-boinc",),
    "checker": ("checker",),
    "bench": PROGRAM + ("tests/support",),
    "tests/support": ("base", "search", "verify", "tests/support"),
    "tests/checker": ("checker",),
    "tests/boinc": PROGRAM + ("tests/support", "programs/varn-boinc"),
    "tests": PROGRAM + ("tests/support",),  # and the test's own folder, below
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
SYSTEM_HEADER = re.compile(r'^(unistd|fcntl|sched|pthread|poll|termios|dlfcn|spawn|dirent|pwd|grp|'
                           r'windows|io|direct|process|winsock2|ws2tcpip|sys/[a-z_]+|netinet/[a-z_]+|'
                           r'arpa/[a-z_]+)\.h$')
# The files of the program that may include them: the platform layer (the file interface, the
# open flags of regular_file.hpp, the CPU features from the auxiliary vector).
SYSTEM_ALLOWED = {"base/platform_posix.cpp", "base/platform_win32.cpp", "base/regular_file.hpp",
                  "base/cpu_features.cpp"}
SYSTEM_FREE = ("checker", "bench", "tests")
SOURCES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".cl")


def rule_for(folder):
    parts = folder.split("/")
    for n in range(len(parts), 0, -1):
        key = "/".join(parts[:n])
        if key in ALLOWED:
            return key
    return None


def check(root):
    problems = []
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        folder = os.path.relpath(top, root).replace(os.sep, "/")
        sources = [f for f in files if f.endswith(SOURCES)]
        if folder == "." or not sources:
            continue
        rule = rule_for(folder)
        if rule is None:
            problems.append(f"{folder}/: no layer rule for this folder (add it to {__file__})")
            continue
        allowed = ALLOWED[rule] + ((folder,) if rule == "tests" else ())
        for name in sorted(sources):
            path = os.path.join(top, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                relative = f"{folder}/{name}"
                system_free = relative in SYSTEM_ALLOWED or rule.split("/")[0] in SYSTEM_FREE
                for number, line in enumerate(source, 1):
                    system = SYSTEM_INCLUDE.match(line)
                    if system and not system_free and SYSTEM_HEADER.match(system.group(1)):
                        problems.append(f"{relative}:{number}: includes <{system.group(1)}>, a header of the "
                                        "operating system: call the platform layer of base/ instead")
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    where = f"{folder}/{name}:{number}"
                    if target.startswith("../") or "/../" in target or target.startswith("/"):
                        problems.append(f'{where}: includes "{target}" by a relative or absolute path')
                    elif not any(target.startswith(a + "/") for a in allowed):
                        problems.append(f'{where}: includes "{target}"; {folder}/ may include '
                                        + ", ".join(a + "/" for a in allowed))
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    print(f"layers: {'FAILED, ' + str(len(problems)) + ' include(s) against the arrows' if problems else 'every include follows the arrows'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
