# The BOINC client of the tests (Debian's boinc-client and boinccmd): a client in a data
# directory of its own with one project, one work unit and its result (hand-written
# client_state.xml, account file, app_info.xml, preferences), GUI RPC only on a Unix domain
# socket in that directory; and the processes a test starts, the client's applications among
# them, all stopped by pid when the test ends, or by the kernel should the test be killed.
import atexit
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import expect, fresh_dir, write  # noqa: E402

INPUT = "VARN-ini.txt"
OUTPUT = "SOL-VARN.txt"
STATE = "VARN-boinc-state.txt"
URL = "http://varn.test/"
PROJECT = "varn.test"

started = []   # every process the test started, stopped by pid at the end
app_pids = set()  # applications the client started, also stopped by pid


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                if entry.isdigit() and int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return found


def stop_everything():
    # A client's children first, while they are still its children: a task suspended when its
    # client dies would otherwise stay behind, stopped, for good.
    for process in started:
        if process.poll() is None:
            app_pids.update(children_of(process.pid))
    for pid in list(app_pids):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for process in started:
        if process.poll() is None:
            process.kill()
            process.wait()


atexit.register(stop_everything)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))


# Should this script be killed, the kernel ends what it started too (setpriv sets the parent-
# death signal and executes the command; util-linux, on every Debian system).
DIE_WITH_THIS_SCRIPT = ["setpriv", "--pdeathsig", "KILL", "--"] if shutil.which("setpriv") else []


def start(command, cwd, env, **options):
    process = subprocess.Popen(DIE_WITH_THIS_SCRIPT + command, cwd=cwd, env=env, **options)
    started.append(process)
    return process


def read(*parts):
    try:
        with open(os.path.join(*parts), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def client_available():
    if shutil.which("boinc") is None or shutil.which("boinccmd") is None:
        print("the BOINC client (boinc, boinccmd) is not installed: skipped", flush=True)
        sys.exit(77)


class Client:
    """A BOINC client in its own data directory with one project, one work unit and its result;
    GUI RPC, when asked for, only on a Unix domain socket in that directory."""

    def __init__(self, work, name, binary, parameters, env, seeded_state=None, leave_in_memory=False):
        """A client in work/name whose project runs binary on parameters (the input file), in
        the environment env; seeded_state makes the task one that had started in slot 0."""
        self.dir = fresh_dir(work, name)
        self.env = env
        self.project = os.path.join(self.dir, "projects", PROJECT)
        os.makedirs(self.project)
        shutil.copy(binary, os.path.join(self.project, "varn-boinc"))
        write(os.path.join(self.project, "wu1_in"), parameters)
        write(os.path.join(self.dir, f"account_{PROJECT}.xml"),
              f"<account>\n  <master_url>{URL}</master_url>\n  <authenticator>local</authenticator>\n"
              "  <project_name>varn test</project_name>\n</account>\n")
        write(os.path.join(self.project, "app_info.xml"),
              "<app_info>\n  <app><name>varn</name></app>\n"
              "  <file_info><name>varn-boinc</name><executable/></file_info>\n"
              "  <app_version>\n    <app_name>varn</app_name>\n    <version_num>100</version_num>\n"
              "    <file_ref><file_name>varn-boinc</file_name><main_program/></file_ref>\n"
              "  </app_version>\n</app_info>\n")
        # Run whatever the machine's load; suspend a task in memory when asked, or quit it.
        write(os.path.join(self.dir, "global_prefs_override.xml"),
              "<global_preferences>\n  <run_if_user_active>1</run_if_user_active>\n"
              "  <suspend_cpu_usage>0</suspend_cpu_usage>\n  <max_ncpus_pct>100</max_ncpus_pct>\n"
              "  <cpu_usage_limit>100</cpu_usage_limit>\n"
              f"  <leave_apps_in_memory>{1 if leave_in_memory else 0}</leave_apps_in_memory>\n"
              "</global_preferences>\n")
        now = int(time.time())
        active = ""
        if seeded_state is not None:
            slot = os.path.join(self.dir, "slots", "0")
            os.makedirs(slot)
            write(os.path.join(slot, STATE), seeded_state)
            # One K: the fraction of the pass the state records, of seven.
            fraction = int(seeded_state.split()[4]) / 7
            active = (f"<active_task_set>\n<active_task>\n  <project_master_url>{URL}</project_master_url>\n"
                      "  <result_name>wu1_0</result_name>\n  <active_task_state>1</active_task_state>\n"
                      "  <app_version_num>100</app_version_num>\n  <slot>0</slot>\n"
                      "  <checkpoint_cpu_time>30</checkpoint_cpu_time>\n"
                      "  <checkpoint_elapsed_time>30</checkpoint_elapsed_time>\n"
                      f"  <checkpoint_fraction_done>{fraction:.6f}</checkpoint_fraction_done>\n"
                      "</active_task>\n</active_task_set>\n")
        write(os.path.join(self.dir, "client_state.xml"),
              f"<client_state>\n<project>\n  <master_url>{URL}</master_url>\n"
              "  <project_name>varn test</project_name>\n  <anonymous_platform/>\n</project>\n"
              f"<file_info>\n  <name>wu1_in</name>\n  <nbytes>{len(parameters)}</nbytes>\n  <status>1</status>\n</file_info>\n"
              "<file_info>\n  <name>wu1_0_out</name>\n  <max_nbytes>10000000</max_nbytes>\n  <status>0</status>\n"
              "  <upload_url>http://127.0.0.1:9/upload</upload_url>\n</file_info>\n"
              "<workunit>\n  <name>wu1</name>\n  <app_name>varn</app_name>\n  <version_num>100</version_num>\n"
              "  <rsc_fpops_est>1e12</rsc_fpops_est>\n  <rsc_fpops_bound>1e16</rsc_fpops_bound>\n"
              "  <rsc_memory_bound>1e9</rsc_memory_bound>\n  <rsc_disk_bound>1e9</rsc_disk_bound>\n"
              f"  <file_ref><file_name>wu1_in</file_name><open_name>{INPUT}</open_name></file_ref>\n</workunit>\n"
              "<result>\n  <name>wu1_0</name>\n  <wu_name>wu1</wu_name>\n  <platform>x86_64-pc-linux-gnu</platform>\n"
              f"  <version_num>100</version_num>\n  <state>2</state>\n  <report_deadline>{now + 86400}</report_deadline>\n"
              f"  <received_time>{now}</received_time>\n"
              f"  <file_ref><file_name>wu1_0_out</file_name><open_name>{OUTPUT}</open_name></file_ref>\n</result>\n"
              + active + "</client_state>\n")
        self.process = None
        self.log = None

    def start(self, gui_rpc=False, env=None):
        self.log = open(os.path.join(self.dir, "client.log"), "ab")
        # The task runs at the client's priority, not at the lowest: on a busy machine a task at
        # nice 19 would take many times as long.
        command = ["boinc", "--dir", self.dir, "--skip_cpu_benchmarks", "--no_info_fetch",
                   "--unsigned_apps_ok", "--exit_after_finish", "--no_gpus", "--no_priority_change",
                   "--gui_rpc_unix_domain" if gui_rpc else "--no_gui_rpc"]
        self.process = start(command, self.dir, env or self.env, stdout=self.log, stderr=subprocess.STDOUT)

    def app_pid(self):
        """The application the client runs: the child of the client process named varn-boinc
        (the client starts other short-lived children of its own at start-up)."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    name, fields = f.read().split(" (", 1)[1].rsplit(")", 1)
                    fields = fields.split()
            except (OSError, ValueError, IndexError):
                continue
            if int(fields[1]) == self.process.pid and name == "varn-boinc" and fields[0] != "Z":
                app_pids.add(int(entry))
                return int(entry)
        return None

    def wait_for_app(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid = self.app_pid()
            if pid is not None:
                return pid
            time.sleep(0.05)
        expect(False, f"{self.dir}: the client started no application within {timeout} s")
        return None

    def boinccmd(self, *arguments):
        result = subprocess.run(["boinccmd", "--unix_domain", *arguments], cwd=self.dir,
                                capture_output=True, text=True, timeout=20)
        expect(result.returncode == 0, f"boinccmd {' '.join(arguments)}: status 0 ({result.stdout}{result.stderr})")
        return result.stdout

    def fraction_done(self):
        match = re.search(r"fraction done: ([0-9.]+)", self.boinccmd("--get_tasks"))
        return float(match.group(1)) if match else None

    def wait_for_fraction(self, above, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            fraction = self.fraction_done()
            if fraction is not None and fraction > above + 1e-6:
                return fraction
            time.sleep(0.2)
        expect(False, f"{self.dir}: the fraction done did not pass {above} within {timeout} s")
        return None

    def wait(self, timeout=90):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            expect(False, f"{self.dir}: the client did not end within {timeout} s")
            return None

    def kill(self):
        """Client and application stopped at once, as by a power cut: both by pid."""
        children = children_of(self.process.pid)
        app_pids.update(children)
        self.process.kill()
        self.process.wait()
        for pid in children:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            wait_until_gone(pid)

    def output(self):
        return read(self.project, "wu1_0_out")

    def slot(self):
        return os.path.join(self.dir, "slots", "0")

    def result_exit_status(self):
        text = (read(self.dir, "client_state.xml") or b"").decode("latin-1")
        match = re.search(r"<result>.*?<exit_status>(-?\d+)</exit_status>", text, re.S)
        return int(match.group(1)) if match else None

    def check_finished(self, reference, what, check):
        """The client ended after the task, whose output is reference byte for byte and passes
        varn-check --compare (check is the program)."""
        status = self.wait()
        expect(status == 0, f"{what}: the client exits with status 0 after the task (got {status})")
        expect(self.result_exit_status() == 0, f"{what}: the client records exit status 0 for the result")
        output = self.output()
        expect(output == reference, f"{what}: the output file is the standalone run's, byte for byte")
        if output != reference:
            print("reference:", reference[-300:], "\noutput:   ", (output or b"")[-300:], flush=True)
        reference_file = os.path.join(self.dir, "reference-output.txt")
        with open(reference_file, "wb") as f:
            f.write(reference)
        comparison = subprocess.run([check, "--compare", reference_file,
                                     os.path.join(self.project, "wu1_0_out")], capture_output=True, text=True)
        expect(comparison.returncode == 0, f"{what}: varn-check --compare accepts it ({comparison.stdout})")
        log = (read(self.slot(), "stderr.txt") or b"").decode("latin-1")
        expect("called boinc_finish(0)" in log, f"{what}: the application ended through boinc_finish(0)")
        for pid in list(app_pids):
            expect(wait_until_gone(pid), f"{what}: no application process is left")


def wait_until_gone(pid, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            app_pids.discard(pid)
            return True
        time.sleep(0.05)
    return False
