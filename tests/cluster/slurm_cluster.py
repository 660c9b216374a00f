# A Slurm cluster for the tests (Debian's slurm-wlm and munge): a controller and two compute
# nodes, each in a network namespace of its own on a bridge (one node on loopback when
# namespaces cannot be made, said loudly), all started from a temporary directory, every socket
# they listen on checked to be unreachable from other machines, and everything stopped by pid at
# the end; a reaper stops what is left should the test itself be killed.
import ctypes
import ipaddress
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import expect, log, process_state, wait_until, write  # noqa: E402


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
                if pid > 1 and pid != os.getpid() and process_state(pid) not in ("Z", "X", None)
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
