#!/usr/bin/env python3
"""The closing summary of scripts/run-tests: for each pass, the optional parts its build tree
built and those it did not (with the reason the configure gave), the tests that passed, label by
label, and those skipped with their reason. Exits 1 when a part was not found, or when a built
part's tests did not run in a pass: run-tests has installed every package of every part first.

usage: run_summary.py --pass NAME BUILD_DIR JUNIT_FILE [--pass ...]
"""
import argparse
import collections
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# The label of each part's tests.
PART_LABELS = {"varn-opencl": "device", "varn-boinc": "boinc"}


def read_parts(build_dir):
    """{part: (state, reason)}, state "built", "not found" or "off", in the configure's order."""
    parts = {}
    path = os.path.join(build_dir, "optional-parts.txt")
    try:
        with open(path) as f:
            for line in f:
                part, _, rest = line.rstrip("\n").partition(": ")
                state, _, reason = rest.partition(": ")
                if state.startswith("off"):
                    state, reason = "off", state[len("off "):].strip("()")
                parts[part] = (state, reason)
    except OSError as error:
        parts["(configure)"] = ("not found", f"cannot read {path}: {error.strerror}")
    return parts


def read_labels(build_dir):
    """{test: [label]}, as the build tree's CTest lists them."""
    listed = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                            capture_output=True, text=True)
    try:
        tests = json.loads(listed.stdout)["tests"]
    except (ValueError, KeyError):
        return {}
    return {test["name"]: next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
            for test in tests}


def read_tests(junit):
    """[(name, status, last output line)], status "run", "fail" or "notrun"."""
    try:
        root = ElementTree.parse(junit).getroot()
    except (OSError, ElementTree.ParseError) as error:
        return None, f"no test results in {junit} ({error})"
    tests = []
    for case in root.iter("testcase"):
        output = (case.findtext("system-out") or "").strip().splitlines()
        tests.append((case.get("name"), case.get("status"), output[-1] if output else ""))
    return tests, None


def summarize(name, build_dir, junit):
    problems = []
    print(f"{name} ({build_dir}):")
    parts = read_parts(build_dir)
    built = [part for part, (state, _) in parts.items() if state == "built"]
    print(f"  built: {', '.join(built) or 'no optional part'}")
    for part, (state, reason) in parts.items():
        if state != "built":
            print(f"  {state}: {part}: {reason}")
        if state == "not found":
            problems.append(f"{name}: {part} was not built ({state}: {reason}), although "
                            "scripts/install-deps --tests installed every package of the tests")

    tests, error = read_tests(junit)
    if tests is None:
        print(f"  {error}")
        return problems + [f"{name}: {error}"]
    counts = collections.Counter(status for _, status, _ in tests)
    labels = read_labels(build_dir)
    ran = collections.Counter(label for test, status, _ in tests if status == "run"
                              for label in labels.get(test) or ["no label"])
    print(f"  tests: {len(tests)}, passed {counts['run']}, failed {counts['fail']}, "
          f"skipped {counts['notrun']}")
    print("  passed by label: " + ", ".join(f"{label} {count}" for label, count in sorted(ran.items())))
    for test, status, last in tests:
        if status == "notrun":
            print(f"  skipped: {test}: {last or 'no reason given'}")
    for test, status, _ in tests:
        if status == "fail":
            print(f"  FAILED: {test}")
    for part, label in PART_LABELS.items():
        if part in built and not ran[label]:
            problems.append(f"{name}: {part} was built but no test labelled {label} passed")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pass", dest="passes", nargs=3, action="append", required=True,
                        metavar=("NAME", "BUILD_DIR", "JUNIT_FILE"))
    args = parser.parse_args()
    print("== Summary")
    problems = []
    for name, build_dir, junit in args.passes:
        problems += summarize(name, build_dir, junit)
    for problem in problems:
        print(f"run-tests: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
