#!/usr/bin/env python3
# The Slurm job array of scripts/varn-batch under a real Slurm (Debian's slurm-wlm and munge):
# a controller and two compute nodes, each in a network namespace of its own on a bridge
# (one node on loopback when namespaces cannot be made, said loudly), all started from a
# temporary directory and stopped by pid at the end. Plans of one real varn pass per unit
# run through the array, with faults: a task cancelled and resubmitted, a node drained, a
# node crashed (slurmd, slurmstepd and the task killed) and requeued, slurmd alone killed.
# Every final result is compared with the same plan run by 'varn-batch run' here.
#
# usage: cluster_test.py --script varn-batch --varn varn --check varn-check --work DIR
import argparse
import ctypes
import ipaddress
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

failures = []
CHILDREN = []  # local processes of the test that a failure must not leave running
STARTED = time.monotonic()
DEADLINE = STARTED + 480  # the whole test; CTest's own timeout is above this


def log(message):
    print(f"[{time.monotonic() - STARTED:6.1f} s] {message}", flush=True)


def expect(condition, what):
    if not condition:
        failures.append(what)
        log(f"FAILED: {what}")
    return condition


class Timeout(Exception):
    pass


def wait_until(condition, what, timeout):
    """Polls condition (a function) until it gives a true value, which is returned; fails
    the test and raises Timeout after timeout seconds (or at the test's deadline)."""
    deadline = min(time.monotonic() + timeout, DEADLINE)
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            expect(False, f"timed out after {timeout} s waiting until {what}")
            raise Timeout(what)
        time.sleep(0.25)


def write(path, text, mode=0o644):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w") as f:
        f.write(text)


# ---------------------------------------------------------------------------------------
# Processes of the test: every daemon and client carries VARN_CLUSTER_TEST=<its directory>
# in its environment (Slurm hands it on to slurmstepd and the tasks), and the nodes' processes
# live in the test's network namespaces. A reaper in a session of its own outlives the test
# if the test itself is killed, and then stops whatever it finds of it.

def environ_has(pid, entry):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return entry.encode() in f.read().split(b"\0")
    except OSError:
        return False


def net_inode(pid):
    try:
        return os.stat(f"/proc/{pid}/ns/net").st_ino
    except OSError:
        return None


def all_pids():
    return [int(e) for e in os.listdir("/proc") if e.isdigit()]


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def process_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return "?"


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def pids_in_netns(inode):
    """Processes in the network namespace with this inode (never the host's namespace)."""
    if not isinstance(inode, int) or inode == net_inode(os.getpid()):
        return []
    return [pid for pid in all_pids() if pid > 1 and net_inode(pid) == inode]


REAPER = r"""
import json, os, signal, subprocess, sys, time
test_pid, state_path = int(sys.argv[1]), sys.argv[2]
if os.fork():
    os._exit(0)
os.setsid()
limit = time.monotonic() + 3600
def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
while alive(test_pid) and time.monotonic() < limit:
    time.sleep(0.5)
try:
    with open(state_path) as f:
        state = json.load(f)
except (OSError, ValueError):
    sys.exit(0)
token = state["token"].encode()
inodes = set()
for name in state["netns"]:
    try:
        inodes.add(os.stat("/var/run/netns/" + name).st_ino)
    except OSError:
        pass
for _ in range(3):
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in (1, os.getpid()):
            continue
        pid = int(entry)
        try:
            ours = token in open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
        except OSError:
            ours = False
        try:
            ours = ours or os.stat(f"/proc/{pid}/ns/net").st_ino in inodes
        except OSError:
            pass
        if ours:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    time.sleep(0.5)
for name in state["netns"]:
    subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)
for link in state["links"]:
    subprocess.run(["ip", "link", "del", link], stderr=subprocess.DEVNULL)
"""


def set_parent_death_signal():
    # Daemons die with the test process even when it is killed outright.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


# ---------------------------------------------------------------------------------------
# The cluster.

class Cluster:
    def __init__(self, root, check):
        self.root, self.check = root, check
        self.token = f"VARN_CLUSTER_TEST={root}"
        self.conf = os.path.join(root, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf, VARN_CLUSTER_TEST=root)
        self.env.pop("SLURM_JOB_ID", None)
        self.daemons = {}  # name -> Popen
        self.state = {"token": self.token, "netns": [], "links": []}
        self.state_path = os.path.join(root, "reaper.json")
        self.save_state()
        reaper = subprocess.Popen([sys.executable, "-c", REAPER, str(os.getpid()), self.state_path],
                                  stdin=subprocess.DEVNULL, start_new_session=True)
        reaper.wait()
        self.nodes, self.netns, self.addresses = [], {}, {}
        self.one_node_reason = None

    def save_state(self):
        write(self.state_path + ".new", json.dumps(self.state))
        os.replace(self.state_path + ".new", self.state_path)

    # The network: a bridge with the clients' address, a namespace for the controller and one
    # per node, each on a veth pair whose other end is on the bridge.
    def make_network(self):
        tag = f"vc{os.getpid() % 100000}"
        used = []
        for what in (["ip", "-4", "-o", "addr"], ["ip", "-4", "route"]):
            used += re.findall(r"(\d+\.\d+\.\d+\.\d+(?:/\d+)?)",
                               subprocess.run(what, capture_output=True, text=True).stdout)
        used = [ipaddress.ip_network(u, strict=False) for u in used]
        for third in [os.getpid() % 200 + 20] + list(range(20, 220)):
            subnet = ipaddress.ip_network(f"10.213.{third}.0/24")
            if not any(subnet.overlaps(u) for u in used):
                break
        else:
            raise OSError("no free 10.213.x.0/24 subnet")
        hosts = list(subnet.hosts())
        bridge = f"{tag}br"

        def ip(*words):
            result = subprocess.run(["ip", *words], capture_output=True, text=True)
            if result.returncode:
                raise OSError(f"ip {' '.join(words)}: {result.stderr.strip()}")

        self.state["links"].append(bridge)
        self.save_state()
        ip("link", "add", bridge, "type", "bridge")
        ip("addr", "add", f"{hosts[0]}/24", "dev", bridge)
        ip("link", "set", bridge, "up")
        self.client_address = str(hosts[0])
        for number, name in enumerate(["ctl", "n1", "n2"], 1):
            netns, veth = f"varn-cluster-{os.getpid()}-{name}", f"{tag}{name}"
            self.state["netns"].append(netns)
            self.state["links"].append(veth)
            self.save_state()
            ip("netns", "add", netns)
            ip("link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", netns)
            ip("link", "set", veth, "master", bridge, "up")
            ip("-n", netns, "addr", "add", f"{hosts[number]}/24", "dev", "eth0")
            ip("-n", netns, "link", "set", "eth0", "up")
            ip("-n", netns, "link", "set", "lo", "up")
            self.netns[name] = netns
            self.addresses[name] = str(hosts[number])
        self.nodes = ["n1", "n2"]
        log(f"network: bridge {bridge} {hosts[0]}/24, controller {self.addresses['ctl']}, "
            f"nodes n1 {self.addresses['n1']}, n2 {self.addresses['n2']}, each in its namespace")

    def remove_network(self):
        for netns in self.state["netns"]:
            subprocess.run(["ip", "netns", "del", netns], stderr=subprocess.DEVNULL)
        for link in self.state["links"]:
            subprocess.run(["ip", "link", "del", link], stderr=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL)

    def in_netns(self, name, command):
        netns = self.netns.get(name)
        return ["nsenter", f"--net=/var/run/netns/{netns}", *command] if netns else command

    def netns_inode(self, name):
        try:
            return os.stat(f"/var/run/netns/{self.netns[name]}").st_ino
        except (KeyError, OSError):
            return None

    def start(self, force_one_node=False):
        for directory in ("munge", "state", "spool", "log", "run"):
            os.makedirs(os.path.join(self.root, directory), mode=0o700)
        if force_one_node:
            self.one_node_reason = "VARN_CLUSTER_ONE_NODE is set"
        else:
            try:
                self.make_network()
            except OSError as error:
                self.one_node_reason = str(error)
                self.remove_network()
                self.state["netns"], self.state["links"], self.netns = [], [], {}
                self.save_state()
        if self.one_node_reason:
            self.nodes = ["n1"]
            self.addresses = {"ctl": "127.0.0.1", "n1": "127.0.0.1"}
            log("WARNING " + "=" * 70)
            log(f"WARNING: no network namespaces ({self.one_node_reason}): ONE node on loopback;")
            log("WARNING: the two-host scheduling and the drained node are NOT tested this run")
            log("WARNING " + "=" * 70)

        munge_dir = os.path.join(self.root, "munge")
        self.munge_socket = os.path.join(munge_dir, "munge.socket")
        key = os.path.join(munge_dir, "munge.key")
        write(key, os.urandom(1024).hex(), 0o400)
        self.spawn("munged", ["munged", "--foreground", "--force", f"--socket={self.munge_socket}",
                              f"--key-file={key}", f"--pid-file={munge_dir}/munged.pid",
                              f"--log-file={munge_dir}/munged.log",
                              f"--seed-file={munge_dir}/munged.seed"])
        wait_until(lambda: os.path.exists(self.munge_socket), "munged makes its socket", 20)

        ports = []
        for _ in range(2):
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                ports.append(probe.getsockname()[1])
        host = socket.gethostname().split(".")[0]
        # Slurm's daemons listen on every address of their namespace by default. In a namespace
        # of the test every address is the test's own; on one node they must listen on
        # loopback, which NoCtldInAddrAny and NoInAddrAny give when the host's name resolves
        # to it (they bind to that name's address, not to the configured ones).
        self.wildcard = None
        communication = ""
        if self.one_node_reason:
            resolved = {info[4][0] for info in socket.getaddrinfo(host, None, socket.AF_INET)}
            if all(ipaddress.ip_address(a).is_loopback for a in resolved):
                communication = "CommunicationParameters=NoCtldInAddrAny,NoInAddrAny"
            else:
                self.wildcard = f"{host} resolves to {', '.join(sorted(resolved))}, not to loopback"
                log("WARNING: slurmctld and slurmd listen on every address of this host "
                    f"({self.wildcard})")
        nodes = "\n".join(f"NodeName={n} NodeAddr={self.addresses[n]} CPUs=1" for n in self.nodes)
        self.conf_text = f"""# Slurm for the varn cluster test: everything below {self.root}
ClusterName=varntest
SlurmctldHost={host}({self.addresses['ctl']})
SlurmctldPort={ports[0]}
SlurmdPort={ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={self.munge_socket},cred_expire=10
CredType=cred/munge
StateSaveLocation={self.root}/state
SlurmdSpoolDir={self.root}/spool/%n
SlurmctldPidFile={self.root}/run/slurmctld.pid
SlurmdPidFile={self.root}/run/slurmd-%n.pid
SlurmctldLogFile={self.root}/log/slurmctld.log
SlurmdLogFile={self.root}/log/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=2
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
{communication}
SwitchType=switch/none
ReturnToService=2
SlurmdTimeout=5
KillWait=2
MinJobAge=600
MaxArraySize=5
{nodes}
PartitionName=varn Nodes={','.join(self.nodes)} Default=YES MaxTime=INFINITE State=UP
"""
        write(self.conf, self.conf_text)
        self.spawn("slurmctld", self.in_netns("ctl", ["slurmctld", "-D", "-f", self.conf]))
        for node in self.nodes:
            self.start_slurmd(node)
        wait_until(lambda: self.node_states() == {n: "idle" for n in self.nodes},
                   "every node is idle", 60)
        log(f"Slurm up: controller port {ports[0]}, slurmd port {ports[1]}, nodes "
            f"{' '.join(self.nodes)}, MaxArraySize 5, SlurmdTimeout 5 s")
        self.listeners("Slurm up")

    def spawn(self, name, command):
        out = open(os.path.join(self.root, "log", f"{name}.out"), "ab")
        self.daemons[name] = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                              stdout=out, stderr=subprocess.STDOUT,
                                              preexec_fn=set_parent_death_signal)
        out.close()

    def start_slurmd(self, node):
        os.makedirs(os.path.join(self.root, "spool", node), exist_ok=True)
        self.spawn(f"slurmd-{node}", self.in_netns(node, ["slurmd", "-D", "-f", self.conf, "-N", node]))

    def slurm(self, *command, check=True, timeout=60):
        result = subprocess.run(list(command), env=self.env, capture_output=True, text=True,
                                timeout=timeout)
        if check and result.returncode:
            expect(False, f"{' '.join(command)}: status {result.returncode}\n{result.stderr}")
        return result

    def node_states(self):
        out = self.slurm("sinfo", "-h", "-N", "-o", "%N %T", check=False).stdout
        return dict(line.split() for line in out.splitlines() if len(line.split()) == 2)

    def tasks(self, *jobs):
        """Task id -> (job id, state, node, restarts, exit code, start, end) of the arrays."""
        found = {}
        for job in jobs:
            out = self.slurm("scontrol", "-o", "show", "job", str(job), check=False).stdout
            for line in out.splitlines():
                field = dict(re.findall(r"(?:^| )(JobId|ArrayTaskId|JobState|NodeList|Restarts|"
                                        r"ExitCode|ArrayJobId|StartTime|EndTime)=(\S*)", line))
                found[(field.get("ArrayJobId"), field.get("ArrayTaskId"))] = field
        return found

    def active(self, *jobs):
        out = self.slurm("squeue", "-h", "-j", ",".join(map(str, jobs)), "-o", "%i %T %N",
                         check=False).stdout
        return [line.split() for line in out.splitlines()]

    def wait_done(self, jobs, what, timeout=150, cancelled=()):
        """Until the array jobs have ended; every task COMPLETED with status 0 but the
        (job, task) pairs that were cancelled. Gives the completed tasks."""
        wait_until(lambda: not self.active(*jobs), f"{what}: the jobs {jobs} are done", timeout)
        tasks = self.tasks(*jobs)
        for key, field in sorted(tasks.items()):
            state = (field.get("JobState"), field.get("ExitCode"))
            expect(state[0] == "CANCELLED" if key in cancelled else state == ("COMPLETED", "0:0"),
                   f"{what}: task {key[0]}_{key[1]} ended {state[0]} {state[1]}")
        return {key: field for key, field in tasks.items() if key not in cancelled}

    def crash(self, node):
        """SIGKILL of everything on the node: slurmd, slurmstepd and the tasks."""
        if node in self.netns:
            victims = pids_in_netns(self.netns_inode(node))
        else:  # one node: every process of the test but the controller, munged and this one
            daemons = {self.daemons["munged"].pid, self.daemons["slurmctld"].pid}
            victims = [pid for pid in all_pids()
                       if pid > 1 and pid != os.getpid() and environ_has(pid, self.token)
                       and pid not in daemons and parent_of(pid) not in daemons]
        expect(self.daemons[f"slurmd-{node}"].pid in victims, f"slurmd of {node} not found")
        names = sorted(set(command_name(pid) for pid in victims) - {"?"})
        for pid in victims:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.daemons[f"slurmd-{node}"].wait(timeout=10)
        return names

    def kill_slurmd(self, node):
        self.daemons[f"slurmd-{node}"].kill()
        self.daemons[f"slurmd-{node}"].wait(timeout=10)

    def ours(self):
        """Live processes of this test (daemons, steps, tasks), but this one."""
        inodes = {self.netns_inode(name) for name in self.netns} - {None}
        return [pid for pid in all_pids()
                if pid > 1 and pid != os.getpid() and process_state(pid) not in ("Z", "X", "?")
                and (environ_has(pid, self.token) or net_inode(pid) in inodes)]

    def listeners(self, what):
        """Every TCP or UDP socket that a process of the test listens on is bound to loopback
        in the host's namespace, or lies in a namespace of the test (whose addresses are all the
        test's own): none is reachable from another machine. The one exception, said loudly: the
        daemons of one node on a host whose name does not resolve to loopback."""
        ours = set(self.ours())
        places = [(None, "the host")] + [(name, name) for name in self.netns]
        found = []
        for name, where in places:
            # A namespace of the test holds loopback and its own address, nothing else.
            allowed = {self.addresses[name], "0.0.0.0", "::", "*"} if name else set()
            out = subprocess.run(self.in_netns(name, ["ss", "-H", "-l", "-t", "-u", "-n", "-p"]),
                                 capture_output=True, text=True, timeout=20).stdout
            for line in out.splitlines():
                words = line.split()
                pids = {int(p) for p in re.findall(r"pid=(\d+)", line)}
                if len(words) < 5 or not pids & ours:
                    continue
                address = words[4].rsplit(":", 1)[0].strip("[]").split("%")[0]
                try:
                    loopback = ipaddress.ip_address(address).is_loopback
                except ValueError:  # "*": every address
                    loopback = False
                names = ",".join(sorted(command_name(p) for p in pids & ours))
                found.append(f"{names} {words[4]} in {where}")
                if self.wildcard and names in ("slurmctld", "slurmd"):
                    log(f"WARNING: {what}: {names} listens on {words[4]} ({self.wildcard})")
                    continue
                expect(loopback or address in allowed,
                       f"{what}: {names} listens on {words[4]} in {where}, beyond loopback "
                       "and the test's own addresses")
        log(f"{what}: listening: {'; '.join(found) or 'nothing'}")

    def stop(self):
        """Everything by pid: running jobs first, then the nodes, the controller, munged."""
        if "slurmctld" in self.daemons and self.daemons["slurmctld"].poll() is None:
            self.slurm("scancel", "--user=root", check=False)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and self.slurm("squeue", "-h", check=False).stdout:
                time.sleep(0.5)
        order = [n for n in self.daemons if n.startswith("slurmd-")] + ["slurmctld", "munged"]
        for name in order:
            daemon = self.daemons.get(name)
            if daemon and daemon.poll() is None:
                daemon.terminate()
                try:
                    daemon.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    log(f"{name} ignored SIGTERM for 20 s: SIGKILL")
                    daemon.kill()
                    daemon.wait()
        deadline = time.monotonic() + 15  # a step daemon ends a moment after its job
        while (survivors := self.ours()) and time.monotonic() < deadline:
            time.sleep(0.25)
        expect(not survivors, "processes of the test survived their daemons: " +
               ", ".join(f"{pid} {command_name(pid)}" for pid in survivors))
        for pid in survivors:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.remove_network()
        left = [n for n in self.state["netns"]
                if os.path.exists(f"/var/run/netns/{n}")]
        left += [link for link in self.state["links"]
                 if subprocess.run(["ip", "link", "show", link], capture_output=True).returncode == 0]
        expect(not left, f"namespaces or links left behind: {left}")
        self.state["netns"], self.state["links"] = [], []
        self.save_state()
        names = ("munged", "slurmctld", "slurmd", "slurmstepd")
        alive = [pid for pid in self.ours() if command_name(pid) in names]
        expect(not alive, "daemons of the test still alive: " +
               ", ".join(f"{pid} {command_name(pid)} (parent {parent_of(pid)})" for pid in alive))


# ---------------------------------------------------------------------------------------
# Plans. Each unit is one K whose state file starts it at its last pass, so a unit is one
# real varn pass of a few seconds; the reference runs the same plan with 'varn-batch run'.

PLAN = ("28", "33", "0", "--units", "4")  # K 28 | 30 | 32 | 33 (29 and 31 are skipped)


def batch(*args, check=0, env=None, timeout=300):
    result = subprocess.run([ARGS.script, *map(str, args)], capture_output=True, text=True,
                            env=env, timeout=timeout)
    if check is not None:
        expect(result.returncode == check,
               f"varn-batch {' '.join(map(str, args))}: status {result.returncode}, expected "
               f"{check}\n{result.stdout}{result.stderr}")
    return result


def read_units(plan_dir):
    units = []
    with open(os.path.join(plan_dir, "varn-batch.plan")) as f:
        for line in f:
            words = line.split()
            if words and words[0] == "unit":
                units.append((words[2], int(words[3]), int(words[4])))
    return units


def make_plan(plan_dir, *extra, plan=PLAN, prepare=True):
    batch("plan", *plan, "--no-estimate", "--dir", plan_dir, "--varn", ARGS.varn,
          "--check", ARGS.check, *extra)
    units = read_units(plan_dir)
    if prepare:
        for name, kmin, kmax in units:
            write(os.path.join(plan_dir, name, "VARN-state.txt"), f"{kmin} {kmax} 0 {kmax} 6 7\n")
    return units


def unit_records(plan_dir, name):
    path = os.path.join(plan_dir, name, "SOL-VARN.txt")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def status(plan_dir, env):
    """(unit number -> its status text, the progress line) from 'varn-batch status --units'."""
    out = batch("status", "--units", "--dir", plan_dir, env=env).stdout
    units = {int(m.group(1)): m.group(2) for m in re.finditer(r"^  unit (\d+) .*?: (.*)$", out, re.M)}
    progress = re.search(r"^Progress: (.*)$", out, re.M)
    return units, progress.group(1) if progress else ""


def running_units(plan_dir, env):
    units, _ = status(plan_dir, env)
    return {number for number, text in units.items() if ", running" in text}


def submitted_jobs(output):
    jobs = re.findall(r"^Submitted batch job (\d+)", output, re.M)
    expect(jobs, f"no job id printed\n{output}")
    return jobs


class Checks:
    def __init__(self, cluster, reference_dir):
        self.cluster, self.reference_dir = cluster, reference_dir
        self.env = cluster.env
        self.reference_units = read_units(reference_dir)
        with open(os.path.join(reference_dir, "SOL-VARN-merged.txt")) as f:
            self.reference_merged = f.read()

    def results(self, what, plan_dir, interrupted=()):
        """The final state of a plan: every unit finished, the merged and checked records equal
        to the reference, and each unit's file the reference's records, with, for a unit whose
        pass was interrupted, the records that its cut-short first try wrote in front."""
        units, progress = status(plan_dir, self.env)
        expect(progress.startswith(f"{len(units)}/{len(units)} units finished, 100.00% done, "
                                   "0 units running"), f"{what}: status at the end: {progress}")
        result = batch("collect", "--dir", plan_dir, env=self.env)
        expect("all hold" in result.stdout, f"{what}: collect\n{result.stdout}{result.stderr}")
        with open(os.path.join(plan_dir, "SOL-VARN-merged.txt")) as f:
            merged = f.read()
        expect(merged == self.reference_merged,
               f"{what}: merged results differ from the local run\n--- cluster\n{merged}"
               f"--- local\n{self.reference_merged}")
        for number, (name, _, _) in enumerate(self.reference_units, 1):
            want, got = unit_records(self.reference_dir, name), unit_records(plan_dir, name)
            if number in interrupted:
                first_try = got[:len(got) - len(want)]
                expect(got[len(got) - len(want):] == want and first_try == want[:len(first_try)],
                       f"{what}: unit {number} holds {got}, expected the records {want} after a "
                       "beginning of them")
                log(f"{what}: unit {number}: {len(first_try)} records of the interrupted try, "
                    f"then the {len(want)} of the whole pass")
            else:
                expect(got == want, f"{what}: unit {number} holds {got}, expected {want}")
        return units

def slurm_column(what, units, tasks, offset_of=lambda job: 0):
    """'status' names the Slurm task that ran each unit last, as Slurm itself records it."""
    for (job, task), field in tasks.items():
        number = int(task) + offset_of(job)
        text = units.get(number, "")
        expect(f"last run by Slurm job {job}_{task} (job id {field['JobId']}) on "
               f"{field['NodeList']}" in text,
               f"{what}: unit {number}: {text!r} does not name Slurm task {job}_{task} "
               f"(job id {field['JobId']}) on {field['NodeList']}")


def wait_mid_pass(plan_dir, env, number, what):
    """Until the unit's varn holds its lock, then a second into its pass."""
    wait_until(lambda: number in running_units(plan_dir, env), f"{what}: unit {number} runs", 90)
    time.sleep(1.0)


# ---------------------------------------------------------------------------------------
# The scenarios.

def scenario_split(cluster, plans):
    """A plan of 6 units on a cluster whose MaxArraySize (5) allows task ids 1..4: submit
    splits it into two arrays with offsets 0 and 4, a throttle and a time limit. Its
    units run a stand-in for varn (true): this is about which task runs which unit."""
    plan_dir = os.path.join(plans, "split")
    batch("plan", "1", "20", "0", "--units", "6", "--no-estimate", "--dir", plan_dir,
          "--varn", shutil.which("true"), "--check", ARGS.check)
    result = batch("submit", "--dir", plan_dir, "--array", "%4", "--time", "5:00",
                   "--partition", "varn", env=cluster.env)
    jobs = submitted_jobs(result.stdout)
    log(f"split: {result.stdout.strip()}")
    expect(len(jobs) == 2, f"split: {len(jobs)} arrays, expected 2\n{result.stdout}")
    tasks = cluster.wait_done(jobs, "split", timeout=90)
    offsets = {job: 4 * i for i, job in enumerate(jobs)}
    expect(set((job, int(task)) for job, task in tasks) ==
           set((job, t) for job, n in zip(jobs, (4, 2)) for t in range(1, n + 1)),
           f"split: tasks {sorted(tasks)}")
    # The script's #SBATCH --output names a quoted path with blanks, quotes and ';' (the plans'
    # directory): sbatch must have read it as one word, so each task's log is in the plan.
    outputs = {name for name in os.listdir(plan_dir) if name.startswith("slurm-")}
    expect(outputs == {f"slurm-{job}_{task}.out" for job, task in tasks},
           f"split: the tasks' logs in the plan directory: {sorted(outputs)}")
    for job in jobs:
        out = cluster.slurm("scontrol", "-o", "show", "job", job).stdout
        expect("ArrayTaskThrottle=4" in out and "TimeLimit=00:05:00" in out
               and "Partition=varn" in out, f"split: job {job} lacks the throttle, time or partition")
    units, _ = status(plan_dir, cluster.env)
    slurm_column("split", units, tasks, offset_of=lambda job: offsets[job])
    # One unit again, by its number in the plan: the second array's offset.
    again = submitted_jobs(batch("submit", "--dir", plan_dir, "--array", "6",
                                 env=cluster.env).stdout)
    tasks = cluster.wait_done(again, "split: unit 6 again")
    expect(list(tasks) == [(again[0], "2")], f"split: unit 6 ran as {list(tasks)}")
    units, _ = status(plan_dir, cluster.env)
    slurm_column("split again", units, tasks, offset_of=lambda job: 4)


def task_running(cluster, job, task):
    field = cluster.tasks(job).get((str(job), str(task)))
    return field["NodeList"] if field and field.get("JobState") == "RUNNING" else None


def scenario_faults(cluster, plans, reference):
    """One array of four units through every fault, in an order that keeps the nodes busy
    while the controller takes its time to notice the crash (two nodes; one node adapts):
      slurmd of unit 1's node killed alone, under the task, and started again;
      unit 2's node crashed under its task (the local reference runs meanwhile);
      unit 3's task cancelled in the middle of its pass;
      the crashed node marked down by the controller, its task requeued, its slurmd started;
      'submit' of what is left (unit 3 alone: unit 2 waits in the queue);
      the node that runs unit 3's new task drained: the requeued task runs on the other one.
    Then status, collect and every unit's records against the reference."""
    env = cluster.env
    two = len(cluster.nodes) > 1
    plan_dir = os.path.join(plans, "faults")
    make_plan(plan_dir)
    job = submitted_jobs(cluster.slurm("sbatch", os.path.join(plan_dir, "varn-batch.slurm")).stdout)[0]
    log(f"faults: sbatch varn-batch.slurm: job {job}")

    # Units 1 and 2 run (on two nodes: at once, one on each). As soon as both run, slurmd alone
    # is killed under unit 1: slurmstepd keeps that task, which completes after slurmd starts
    # again. Then unit 2's node crashes (slurmd, slurmstepd and the task killed at once). Both
    # faults come early in the pass, which lasts only a few seconds on a fast machine.
    wait_until(lambda: 1 in running_units(plan_dir, env), "unit 1 runs", 90)
    if two:
        wait_until(lambda: {1, 2} <= running_units(plan_dir, env), "status shows units 1 and 2 running", 60)
    crashed = None

    def crash():
        killed = cluster.crash(crashed)
        log(f"crash: SIGKILL of everything on {crashed} ({', '.join(killed)}) under {job}_2")
        expect({"slurmd", "slurmstepd", "varn"} <= set(killed),
               f"crash: killed {killed}, not slurmd, slurmstepd and varn")
        units, _ = status(plan_dir, env)
        expect("running" not in units[2] and "finished" not in units[2] and "ITER=6/7" in units[2],
               f"crash: unit 2 right after: {units[2]!r}")
        log(f"crash: status says unit 2 is {units[2].split(';')[0]!r}; Slurm lists its task as "
            f"{(cluster.tasks(job).get((job, '2')) or {}).get('JobState')}")
        return time.monotonic()

    # Both nodes named first, then both faults at once: the checks come after them.
    node_1 = task_running(cluster, job, 1)
    if two:
        crashed = task_running(cluster, job, 2)
    if not expect(node_1 is not None and (crashed is not None or not two),
                  f"Slurm does not list the tasks of the units that run: {job}_1 on {node_1}, "
                  f"{job}_2 on {crashed}"):
        return
    cluster.kill_slurmd(node_1)
    log(f"slurmd: SIGKILL of slurmd on {node_1} under {job}_1")
    if two:
        expect({node_1, crashed} == set(cluster.nodes), "the first two tasks do not run on different nodes")
        crashed_at = crash()
    time.sleep(0.5)
    # The task survives its slurmd: still running, or finished by its slurmstepd meanwhile
    # (it was running when slurmd died; its records and restart count are checked at the end).
    units, _ = status(plan_dir, env)
    expect(", running" in units[1] or "finished" in units[1],
           f"slurmd: the task did not survive its slurmd: {units[1]!r}")
    cluster.listeners("tasks running")
    cluster.start_slurmd(node_1)
    if not two:
        wait_mid_pass(plan_dir, env, 2, "crash")
        crashed = task_running(cluster, job, 2)
        crashed_at = crash()
    local = subprocess.Popen([ARGS.script, "run", "--jobs", "2", "--interval", "600",
                              "--dir", reference], stdout=subprocess.DEVNULL)
    CHILDREN.append(local)

    def node_down_and_back():
        wait_until(lambda: cluster.node_states().get(crashed, "").startswith("down"),
                   f"crash: the controller marks {crashed} down", 90)
        log(f"crash: {crashed} down after {time.monotonic() - crashed_at:.0f} s")
        wait_until(lambda: (cluster.tasks(job).get((job, "2")) or {}).get("Restarts") == "1",
                   "crash: task 2 requeued", 30)
        units, _ = status(plan_dir, env)
        expect(", running" not in units[2] or task_running(cluster, job, 2),
               f"crash: unit 2 shows as running while its task is not: {units[2]!r}")
        cluster.start_slurmd(crashed)
        wait_until(lambda: cluster.node_states().get(crashed) in ("idle", "allocated", "mixed"),
                   f"crash: {crashed} back after its slurmd starts", 60)

    if not two:
        node_down_and_back()  # nothing runs before the only node is back

    # scancel in the middle of a pass.
    wait_mid_pass(plan_dir, env, 3, "cancel")
    cluster.slurm("scancel", f"{job}_3")
    log(f"cancel: scancel {job}_3 a second into its pass")
    wait_until(lambda: 3 not in running_units(plan_dir, env)
               and not any(line[0] == f"{job}_3" for line in cluster.active(job)),
               "cancel: the cancelled task and its varn are gone", 30)
    units, _ = status(plan_dir, env)
    expect("ITER=6/7" in units[3] and "running" not in units[3] and "finished" not in units[3],
           f"cancel: unit 3 after scancel: {units[3]!r}")
    expect(cluster.tasks(job)[(job, "3")]["JobState"] == "CANCELLED", "cancel: task 3 not CANCELLED")

    if two:
        node_down_and_back()
    expect(local.wait(timeout=240) == 0, "the local reference run failed")
    batch("collect", "--dir", reference)
    log("reference: 'varn-batch run --jobs 2' of the same plan done")

    # What is left: unit 3 (cancelled); unit 2 waits in the queue as a requeued task.
    result = batch("submit", "--dir", plan_dir, "--partition", "varn", "--time", "10:00", env=env)
    again = submitted_jobs(result.stdout)
    log(f"submit: {' / '.join(result.stdout.strip().splitlines())}")
    drained = None
    if two:
        drained = wait_until(lambda: task_running(cluster, again[0], 3), "the new task of unit 3 runs", 60)
        if (cluster.tasks(job).get((job, "2")) or {}).get("JobState") == "PENDING":
            cluster.slurm("scontrol", "update", f"NodeName={drained}", "State=DRAIN",
                          "Reason=varn-test-drain")
            log(f"drain: {drained} drained under {again[0]}_3 while {job}_2 waits")
        else:
            log("drain: NOT tested this run: the requeued task started before the new one")
            drained = None
    tasks = cluster.wait_done([job], "faults", timeout=150, cancelled={(job, "3")})
    tasks.update(cluster.wait_done(again, "faults: resubmitted", timeout=60))
    expect(set(tasks) == {(job, "1"), (job, "2"), (job, "4"), (again[0], "3")} and len(again) == 1,
           f"submit did not resubmit unit 3 alone: {sorted(tasks)}")
    expect(tasks[(job, "1")]["Restarts"] == "0", "slurmd: task 1 was restarted")
    expect(tasks[(job, "2")]["Restarts"] == "1", "crash: task 2 not requeued once")
    if drained:
        expect(tasks[(job, "2")]["NodeList"] != drained, f"drain: task 2 ran on the drained {drained}")
        expect(cluster.node_states().get(drained) == "drained", f"drain: {cluster.node_states()}")
        # Whether the drained node stood free while task 2 waited (Slurm's times, to the second).
        ended, began = tasks[(again[0], "3")].get("EndTime"), tasks[(job, "2")].get("StartTime")
        log(f"drain: {again[0]}_3 ended on the drained {drained} at {ended}; {job}_2 started on "
            f"{tasks[(job, '2')]['NodeList']} at {began}"
            + (f": {drained} stood free and drained" if began and ended and began >= ended else ""))
        cluster.slurm("scontrol", "update", f"NodeName={drained}", "State=RESUME")
    if two:
        # Slurm lists a task's last node; the crashed try of task 2 ran on its own node, and
        # where the tasks after the crash go is Slurm's choice (all on one node under load).
        nodes = {field["NodeList"] for field in tasks.values()} | {crashed}
        expect(nodes == set(cluster.nodes), f"the tasks ran on {nodes} only")
    log("faults: tasks " + ", ".join(f"{j}_{t} on {f['NodeList']} (restarts {f['Restarts']})"
                                     for (j, t), f in sorted(tasks.items())))
    checks = Checks(cluster, reference)
    expect(checks.reference_merged, "the reference passes found nothing: the comparison would prove nothing")
    units = checks.results("faults", plan_dir, interrupted={2, 3})
    slurm_column("faults", units, tasks, offset_of=lambda j: 0)
    expect("requeued 1x" in units[2], f"crash: unit 2: {units[2]!r}")


# ---------------------------------------------------------------------------------------

def main():
    for program in ("munged", "slurmctld", "slurmd", "sbatch", "scontrol", "squeue", "nsenter"):
        if not shutil.which(program):
            log(f"FAILED: {program} is missing (scripts/install-deps installs slurm-wlm and munge)")
            return 1
    if os.geteuid() != 0:
        log("SKIPPED: the cluster test starts Slurm as root (SlurmUser=root); run it as root")
        return 77
    os.makedirs(ARGS.work, exist_ok=True)
    root = tempfile.mkdtemp(prefix="varn-cluster-")  # 0700, as munged wants its directories
    plans = os.path.join(root, "plans with space, 'quote' and ;")
    os.makedirs(plans)
    cluster = Cluster(root, ARGS.check)

    def stop(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")

    signal.signal(signal.SIGTERM, stop)
    # The local run's plan has no blank in its path: that is the runner's concern, which the
    # batch tests cover; the Slurm plans are all below that directory.
    reference = os.path.join(root, "reference")
    make_plan(reference)
    try:
        cluster.start(force_one_node=bool(os.environ.get("VARN_CLUSTER_ONE_NODE")))
        scenario_split(cluster, plans)
        scenario_faults(cluster, plans, reference)
    except Timeout:
        pass
    except KeyboardInterrupt as stopped:
        expect(False, f"stopped by {stopped}")
    except Exception:
        traceback.print_exc()
        expect(False, "the test broke off (the traceback above)")
    finally:
        for child in CHILDREN:
            if child.poll() is None:
                child.terminate()
                child.wait()
        log("stopping the cluster")
        try:
            cluster.stop()
        finally:
            cluster.remove_network()
            if failures:
                log(f"kept {root} for inspection (logs in {root}/log)")
            else:
                shutil.rmtree(root, ignore_errors=True)
    if cluster.one_node_reason:
        log(f"WARNING: ran on ONE node only: {cluster.one_node_reason}")
    log(f"{'FAILED' if failures else 'passed'}: {len(failures)} failures")
    return 1 if failures else 0


parser = argparse.ArgumentParser()
for option in ("--script", "--varn", "--check", "--work"):
    parser.add_argument(option, required=True)
ARGS = parser.parse_args()
sys.exit(main())
