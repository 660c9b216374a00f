#!/usr/bin/env python3
# The BOINC server's kit as the server's daemons run it. A project directory is made as an
# administrator makes one (cmake --install into it, a config.xml, upload/ with the results'
# files); the validator and the assimilator are run as script_validator and script_assimilator
# run them: the script words of the <daemon> entries that varn-boinc-work prints, with files,
# files2 and wu_id replaced and every other word dropped, handed to /bin/sh -c (what system()
# does) in the project's bin/.
#   validate     one result and two: whole, equal, differing, cut short, a failing record,
#                missing, a directory, a FIFO, no file at all
#   assimilate   a unit, the same unit again, another output for it, an errored unit twice, a
#                malformed output, unreadable outputs, a reader holding a snapshot meanwhile,
#                usage errors, a damaged database, a store through a link, no project
#   store        varn-batch report and collect on the store, and the error bits against BOINC's
# usage: grid_test.py SCENARIO --build BUILD_DIR --work DIR
import argparse
import hashlib
import os
import re
import shlex
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import expect, finish, fresh_dir, write  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# The output file of a real varn-boinc run of the unit "1 2 0" (49 records, two work lines).
with open(os.path.join(HERE, "output-1-2-0.txt"), "rb") as f:
    OUTPUT = f.read()
RECORDS = [line for line in OUTPUT.split(b"\n") if re.fullmatch(rb"\d+ \d+ \d+", line)]
STORE = os.path.join("varn_results", "varn.sqlite")
DAEMON_SECONDS = 60  # every run of a daemon's command ends within this


class Project:
    """A BOINC project's directory with the kit installed in its bin/ and the daemon entries
    that varn-boinc-work printed for it."""

    def __init__(self, name):
        self.dir = fresh_dir(ARGS.work, name)
        installed = subprocess.run(["cmake", "--install", ARGS.build, "--prefix", self.dir],
                                   capture_output=True, text=True, timeout=120)
        if installed.returncode != 0:
            print(installed.stdout + installed.stderr)
            sys.exit(1)
        write(os.path.join(self.dir, "config.xml"), "<boinc>\n  <config>\n  </config>\n</boinc>\n")
        self.bin = os.path.join(self.dir, "bin")
        self.store = os.path.join(self.dir, STORE)
        work = subprocess.run([os.path.join(self.bin, "varn-boinc-work"), "1", "2", "0", "--units", "1",
                               "--dir", os.path.join(self.dir, "varn-work")],
                              capture_output=True, text=True, timeout=60)
        expect(work.returncode == 0, f"varn-boinc-work: {work.stderr}")
        commands = re.findall(r"<cmd>(.*)</cmd>", work.stdout)
        with open(os.path.join(self.dir, "varn-work", "daemons.xml")) as f:
            expect(re.findall(r"<cmd>(.*)</cmd>", f.read()) == commands,
                   "daemons.xml holds the entries varn-boinc-work printed")
        self.scripts = {}
        for command in commands:
            words = shlex.split(command)
            for option in ("--init_script", "--compare_script", "--script"):
                if option in words:
                    self.scripts[option] = words[words.index(option) + 1]
        expect(set(self.scripts) == {"--init_script", "--compare_script", "--script"} and
               [shlex.split(c)[:3] for c in commands] == [["script_validator", "--app", "varn"],
                                                          ["script_assimilator", "--app", "varn"]],
               f"varn-boinc-work prints a validator's and an assimilator's entry: {commands}")

    def upload(self, name, data):
        """A result's output file, where the upload handler puts it (upload/XX/NAME)."""
        directory = os.path.join(self.dir, "upload", hashlib.md5(name.encode()).hexdigest()[:2])
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, name)
        write(path, data)
        return path

    def daemon(self, option, values):
        """Runs the script of option as its daemon does: its first word as ../bin/NAME, each word
        the daemon knows replaced by its value, the others dropped, through /bin/sh -c in bin/."""
        name, *words = self.scripts[option].split()
        command = " ".join(["../bin/" + name] + [values[w] for w in words if w in values])
        return self.shell(command)

    def errored(self, mask, wu_id):
        """script_assimilator's command for a unit the server gave up on."""
        name = self.scripts["--script"].split()[0]
        return self.shell(f"../bin/{name} --error {mask} {wu_id}")

    def shell(self, command):
        try:
            return subprocess.run(["/bin/sh", "-c", command], cwd=self.bin, capture_output=True,
                                  text=True, timeout=DAEMON_SECONDS)
        except subprocess.TimeoutExpired:
            expect(False, f"{command!r} did not end within {DAEMON_SECONDS} s")
            return subprocess.CompletedProcess(command, -1, "", "")

    def query(self, sql, *parameters):
        with sqlite3.connect(f"file:{self.store}?mode=ro", uri=True) as connection:
            return connection.execute(sql, parameters).fetchall()


def changed_hash(data):
    at = data.index(b"hash=") + 5
    return data[:at] + (b"0" if data[at:at + 1] != b"0" else b"1") + data[at + 1:]


def failing_record(data):
    """The first record's first term moved by 2: the same format, no longer a progression."""
    line = RECORDS[0]
    length, k, first = line.split()
    return data.replace(line, b"%s %s %d" % (length, k, int(first) + 2), 1)


def scenario_validate():
    project = Project("validate")
    whole = project.upload("varn_0001_0_r1_0", OUTPUT)
    copy = project.upload("varn_0001_1_r2_0", OUTPUT)
    changed = project.upload("varn_0001_2_r3_0", changed_hash(OUTPUT))
    cut = project.upload("varn_0001_3_r4_0", OUTPUT[:OUTPUT.rindex(b"Work:")])
    failing = project.upload("varn_0001_4_r5_0", failing_record(OUTPUT))
    missing = os.path.join(os.path.dirname(whole), "varn_0001_5_r6_0")
    directory = os.path.join(os.path.dirname(whole), "varn_0001_6_r7_0")
    os.makedirs(directory)
    fifo = os.path.join(os.path.dirname(whole), "varn_0001_7_r8_0")
    os.mkfifo(fifo)
    line_of_hash = OUTPUT[:OUTPUT.index(b"hash=")].count(b"\n") + 1
    init, compare = "--init_script", "--compare_script"
    cases = [  # (what, script, files of the first result, of the second, status, text)
        ("a whole output", init, whole, None, 0, "is valid: 49 records, 2 work lines"),
        ("two equal outputs", compare, whole, copy, 0, "agree: 49 records"),
        ("a differing hash", compare, whole, changed, 1, f"differ at line {line_of_hash}"),
        ("a cut-short output", init, cut, None, 1, "is not the closing \"Done:\" line"),
        ("a whole and a cut-short output", compare, whole, cut, 1, "ends after line"),
        ("a record that fails", init, failing, None, 1, "composite"),
        ("a missing file", init, missing, None, 2, "cannot read"),
        ("a directory", init, directory, None, 2, "not a regular file"),
        ("a FIFO", init, fifo, None, 2, "not a regular file"),
        ("a second file missing", compare, whole, missing, 2, "cannot read"),
        ("a result without an output file", init, "", None, 2, "give one output file"),
    ]
    for what, script, first, second, status, text in cases:
        values = {"files": first, "result_id": "101", "runtime": "3600.5"}
        if second is not None:
            values.update({"files2": second, "result_id2": "102", "runtime2": "3599.0"})
        result = project.daemon(script, values)
        expect(result.returncode == status and text in result.stderr,
               f"validator, {what}: status {status} and {text!r} (got {result.returncode}: "
               f"{result.stdout}{result.stderr.strip()})")
        expect(result.stderr.startswith("varn-boinc-validate: ") and not result.stdout,
               f"validator, {what}: its lines go to standard error, the daemon's log")


def scenario_assimilate():
    project = Project("assimilate")
    whole = project.upload("varn_0001_0_r1_0", OUTPUT)
    script = "--script"

    def assimilate(path, wu_id):
        return project.daemon(script, {"files": path, "wu_id": str(wu_id), "runtime": "3600.5"})

    def counts():
        return [project.query(f"SELECT count(*) FROM {table}")[0][0]
                for table in ("units", "progressions", "work")]

    result = assimilate(whole, 11)
    expect(result.returncode == 0 and "49 progressions and 2 work lines of K 1..2" in result.stderr,
           f"a unit is assimilated ({result.returncode}: {result.stderr})")
    stored = [b"%d %d %d" % row for row in project.query(
        "SELECT length, k, first FROM progressions WHERE wu_id = 11 ORDER BY line")]
    expect(stored == RECORDS, "the store holds the output's records, in its order")
    expect(project.query("SELECT k, candidates, base2_tests, hash FROM work ORDER BY k") ==
           [(1, 3685421, 5344307, "4f81fcb131ae2878"), (2, 3686070, 5344807, "b0970c103ee0e876")],
           "the store holds the output's work lines")
    expect(project.query("SELECT state, kmin, kmax, shift, k_total, file FROM units") ==
           [("done", 1, 2, 0, 2, "varn_0001_0_r1_0")], "the unit's row names its range and file")
    before = counts()

    for what, path, text in [("the same unit again", whole, "already with this output"),
                             ("another output for the unit", project.upload("other", changed_hash(OUTPUT)),
                              "kept the first")]:
        result = assimilate(path, 11)
        expect(result.returncode == 0 and text in result.stderr and counts() == before,
               f"{what}: status 0, {text!r}, nothing added ({result.returncode}: {result.stderr})")

    for attempt in ("an errored unit", "the errored unit again"):
        result = project.errored(6, 12)
        expect(result.returncode == 0 and "too many errored results, too many successful results" in result.stderr,
               f"{attempt}: logged with status 0 ({result.returncode}: {result.stderr})")
    expect(project.query("SELECT state, error_mask FROM units WHERE wu_id = 12") == [("error", 6)],
           "the errored unit is in the store once, with its mask")

    cut = OUTPUT[:OUTPUT.rindex(b"Work:")]
    result = assimilate(project.upload("cut", cut), 13)
    expect(result.returncode == 0 and "marked malformed" in result.stderr,
           f"a cut-short output: status 0, kept as malformed ({result.returncode}: {result.stderr})")
    expect(project.query("SELECT state, content FROM units WHERE wu_id = 13") == [("malformed", cut)],
           "the malformed output's bytes are kept")
    fifo = os.path.join(project.dir, "upload", "fifo")
    os.mkfifo(fifo)
    before = counts()
    for what, path in [("a missing output", os.path.join(project.dir, "upload", "missing")), ("a FIFO", fifo)]:
        result = assimilate(path, 14)
        expect(result.returncode == 1 and "nothing was stored" in result.stderr and counts() == before,
               f"{what}: status 1, which stops the daemon, and nothing stored ({result.returncode}: {result.stderr})")

    # A reader inside a transaction meanwhile: it neither stops the assimilator nor sees half a unit.
    reader = sqlite3.connect(f"file:{project.store}?mode=ro", uri=True, isolation_level=None)
    reader.execute("BEGIN")
    seen = reader.execute("SELECT count(*) FROM progressions").fetchone()[0]
    result = assimilate(project.upload("second", OUTPUT), 16)
    expect(result.returncode == 0, f"a unit is assimilated while a reader holds a snapshot ({result.stderr})")
    expect(reader.execute("SELECT count(*) FROM progressions").fetchone()[0] == seen,
           "the reader's snapshot stays as it was")
    reader.execute("COMMIT")
    expect(reader.execute("SELECT count(*) FROM progressions").fetchone()[0] == seen + len(RECORDS),
           "after it, the reader sees the new unit whole")
    reader.close()

    for command, text in [("../bin/varn-boinc-assimilate", "give FILE WU_ID"),
                          (f"../bin/varn-boinc-assimilate {whole} eleven", "WU_ID must be a whole number"),
                          (f"../bin/varn-boinc-assimilate {whole} 0", "WU_ID must be a whole number"),
                          ("../bin/varn-boinc-assimilate --error 2", "give WU_ID after --error MASK"),
                          ("../bin/varn-boinc-assimilate --error two 12", "MASK must be a whole number")]:
        result = project.shell(command)
        expect(result.returncode == 2 and text in result.stderr, f"{command}: status 2, {text!r} ({result.stderr})")

    damaged = Project("assimilate-damaged")
    os.makedirs(os.path.dirname(damaged.store))
    garbage = b"not a database, just bytes where the store should be\n" * 100
    write(damaged.store, garbage)
    for what, result in [("a unit", damaged.daemon(script, {"files": damaged.upload("u", OUTPUT), "wu_id": "11"})),
                         ("an errored unit", damaged.errored(2, 12))]:
        expect(result.returncode == 1 and "nothing was stored" in result.stderr,
               f"a damaged database, {what}: status 1 ({result.returncode}: {result.stderr})")
    with open(damaged.store, "rb") as f:
        expect(f.read() == garbage, "the damaged database is left as it was")

    linked = Project("assimilate-link")
    elsewhere = fresh_dir(ARGS.work, "assimilate-link-target")
    os.symlink(elsewhere, os.path.join(linked.dir, "varn_results"))
    result = linked.daemon(script, {"files": linked.upload("u", OUTPUT), "wu_id": "11"})
    expect(result.returncode == 1 and "symbolic link" in result.stderr and not os.listdir(elsewhere),
           f"a store directory that is a link: refused, nothing written there ({result.stderr})")

    outside = Project("assimilate-outside")
    os.remove(os.path.join(outside.dir, "config.xml"))
    result = outside.daemon(script, {"files": outside.upload("u", OUTPUT), "wu_id": "11"})
    expect(result.returncode == 1 and "not a BOINC project's directory" in result.stderr and
           not os.path.exists(outside.store), f"outside a project: refused ({result.stderr})")


def scenario_store():
    project = Project("store")
    for wu_id, data in [(21, OUTPUT), (22, OUTPUT[:OUTPUT.rindex(b"Work:")])]:
        project.daemon("--script", {"files": project.upload(f"u{wu_id}", data), "wu_id": str(wu_id)})
    project.errored(2, 23)
    batch = os.path.join(project.bin, "varn-batch")
    report = subprocess.run([batch, "report", project.store], capture_output=True, text=True, timeout=120)
    by_length = {}
    for line in RECORDS:
        by_length[int(line.split()[0])] = by_length.get(int(line.split()[0]), 0) + 1
    expect(report.returncode == 0, f"report on the store: status 0 ({report.stderr})")
    for text in ["1 work unit done, K 1..2, SHIFT 0, 2 admissible K searched", "49 distinct progressions",
                 "work unit 22: malformed", "work unit 23: error (too many errored results (2))"] + \
            [f"  {length:6d} {count:10d} " for length, count in sorted(by_length.items())]:
        expect(text in report.stdout, f"report on the store says {text!r}:\n{report.stdout}")
    merged = os.path.join(project.dir, "varn_results", "SOL-VARN-merged.txt")
    for options, status in [([], 3), (["--partial"], 0)]:
        collect = subprocess.run([batch, "collect", project.store, *options], capture_output=True,
                                 text=True, timeout=120)
        expect(collect.returncode == status and "49 distinct records from 1 work unit" in collect.stdout,
               f"collect {options} on the store: status {status} ({collect.returncode}: {collect.stdout}{collect.stderr})")
    with open(merged, "rb") as f:
        expected = sorted(RECORDS, key=lambda line: (-int(line.split()[0]), int(line.split()[1]), int(line.split()[2])))
        expect(f.read() == b"".join(line + b"\n" for line in expected), "the merged file holds the store's records, sorted")
    damaged = os.path.join(ARGS.work, "damaged.sqlite")
    write(damaged, b"SQLite format 3\x00" + b"\xff" * 4000)
    report = subprocess.run([batch, "report", damaged], capture_output=True, text=True, timeout=60)
    expect(report.returncode == 1 and "cannot read" in report.stderr, f"report on a damaged store: status 1 ({report.stderr})")

    # The error bits named in the log are BOINC's own.
    header = "/usr/include/boinc/boinc_db_types.h"
    if os.path.isfile(header):
        sys.path.insert(0, os.path.join(project.dir, "share", "varn"))
        from varn_batch.grid_store import WU_ERRORS
        with open(header) as f:
            bits = {int(v) for v in re.findall(r"#define WU_ERROR_\w+\s+(\d+)", f.read())}
        expect(bits == {bit for bit, _ in WU_ERRORS}, f"the error bits {sorted(bits)} of {header} are the ones named")


SCENARIOS = {"validate": scenario_validate, "assimilate": scenario_assimilate, "store": scenario_store}

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    ARGS = parser.parse_args()
    os.makedirs(ARGS.work, exist_ok=True)
    SCENARIOS[ARGS.scenario]()
    finish()
