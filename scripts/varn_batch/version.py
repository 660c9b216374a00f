"""The version of this copy of varn-batch and the commit it was made from. The build writes
both into build_info.py (from build_info.py.in), which an installed copy carries; run from a
checkout, the version is the project's (its CMakeLists.txt) and git names the commit, and
elsewhere the commit is "unknown"."""

import os
import re
import subprocess

HERE = os.path.dirname(os.path.realpath(__file__))

try:
    from .build_info import BUILD_COMMIT, VERSION
except ImportError:  # a checkout
    BUILD_COMMIT = VERSION = None


def version():
    if VERSION:
        return VERSION
    try:
        with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as f:
            project = re.search(r"^project\(varn VERSION ([0-9][0-9.]*)\b", f.read(), re.M)
    except OSError:
        project = None
    return project.group(1) if project else "unknown"


def build_commit():
    if BUILD_COMMIT:
        return BUILD_COMMIT
    try:
        head = subprocess.run(["git", "-C", HERE, "rev-parse", "--short=12", "HEAD"],
                              capture_output=True, text=True, timeout=10)
        if head.returncode != 0 or not re.fullmatch(r"[0-9a-f]+", head.stdout.strip()):
            return "unknown"
        changes = subprocess.run(["git", "-C", HERE, "status", "--porcelain",
                                  "--untracked-files=no"], capture_output=True, text=True,
                                 timeout=10)
        dirty = "-dirty" if changes.returncode == 0 and changes.stdout.strip() else ""
        return head.stdout.strip() + dirty
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
