#!/usr/bin/env python3
"""The cookbook's Slurm job script, submitted to a real one-node cluster.

The test starts munged, slurmctld and slurmd as root, with their own key,
socket, ports, state, spool, logs and pid files in a temporary folder (the
node is this machine under its own name, at 127.0.0.1), and submits
examples/cluster/fourier-array.sbatch itself with `sbatch --wait`: the
array's tasks split 320 files between them. Then a task is cancelled part
way and the array submitted again. Every daemon is stopped by its pid
when the test ends, whatever ends it.

  FOURIER=build/release/fourier FOURIER_BATCH=build/release/fourier-batch \\
    python3 tests/cluster/slurm_test.py
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster  # noqa: E402

SCRIPT = os.path.join(cluster.EXAMPLES, "fourier-array.sbatch")
DAEMONS = {"munged": "munge", "slurmctld": "slurmctld", "slurmd": "slurmd", "sbatch": "slurm-client",
           "scancel": "slurm-client", "sinfo": "slurm-client", "squeue": "slurm-client"}
NODE_CPUS = 16


def array_size():
    """N of the job script's `#SBATCH --array=1-N`."""
    with open(SCRIPT) as f:
        found = re.search(r"^#SBATCH --array=1-(\d+)$", f.read(), re.M)
    assert found, f"{SCRIPT} has no #SBATCH --array=1-N line"
    return int(found.group(1))


class SlurmCluster:
    """munged, slurmctld and slurmd for one node, all of their files under folder."""

    def __init__(self, folder, processes):
        self.folder, self.processes = folder, processes
        self.host = socket.gethostname().split(".")[0]
        self.conf = os.path.join(folder, "slurm.conf")
        self.env = dict(processes.env, SLURM_CONF=self.conf,
                        PATH=os.path.dirname(os.path.abspath(cluster.FOURIER_BATCH)) + os.pathsep + os.environ["PATH"],
                        TMPDIR=os.path.join(folder, "node-tmp"))
        for name in list(self.env):
            if name.startswith("SLURM_") and name != "SLURM_CONF":
                del self.env[name]

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        if os.geteuid() != 0:
            raise cluster.CannotStart("the test's cluster runs as root (SlurmUser=root, munged --force); "
                                      "run the test as root")
        missing = sorted({package for program, package in DAEMONS.items()
                          if not shutil.which(program, path=os.environ["PATH"] + ":/usr/sbin:/sbin")})
        if missing:
            raise cluster.CannotStart("missing Debian packages: " + " ".join(missing) + " (tools/install-deps)")
        for sub in ("state", "spool", "node-tmp"):
            os.makedirs(self.path(sub), mode=0o700)
        with open(self.path("munge.key"), "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(self.path("munge.key"), 0o400)
        open(self.path("plugstack.conf"), "w").close()
        socket_path = self.path("munge.socket")
        self.processes.start(
            [shutil.which("munged", path="/usr/sbin:/sbin:" + os.environ["PATH"]), "--foreground", "--force",
             f"--socket={socket_path}", f"--key-file={self.path('munge.key')}",
             f"--pid-file={self.path('munged.pid')}", f"--log-file={self.path('munged.log')}",
             f"--seed-file={self.path('munged.seed')}"], self.path("munged.out"))
        cluster.wait_for("munged made no socket", lambda: os.path.exists(socket_path), 10,
                         [self.path("munged.out"), self.path("munged.log")])
        ports = cluster.free_port(), cluster.free_port()
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=fouriertest
SlurmctldHost={self.host}(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort={ports[0]}
SlurmdPort={ports[1]}
AuthType=auth/munge
AuthInfo=socket={socket_path}
CredType=cred/munge
StateSaveLocation={self.path('state')}
SlurmdSpoolDir={self.path('spool')}
SlurmctldPidFile={self.path('slurmctld.pid')}
SlurmdPidFile={self.path('slurmd.pid')}
SlurmctldLogFile={self.path('slurmctld.log')}
SlurmdLogFile={self.path('slurmd.log')}
PlugStackConfig={self.path('plugstack.conf')}
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
KillWait=5
NodeName={self.host} NodeAddr=127.0.0.1 NodeHostname={self.host} CPUs={NODE_CPUS} State=UNKNOWN
PartitionName=fourier Nodes={self.host} Default=YES MaxTime=INFINITE State=UP
""")
        sbin = "/usr/sbin:/sbin:" + os.environ["PATH"]
        self.processes.start([shutil.which("slurmctld", path=sbin), "-D", "-f", self.conf],
                             self.path("slurmctld.out"), env={"SLURM_CONF": self.conf})
        self.processes.start([shutil.which("slurmd", path=sbin), "-D", "-f", self.conf, "-N", self.host],
                             self.path("slurmd.out"), env={"SLURM_CONF": self.conf})
        logs = [self.path(n) for n in ("slurmctld.out", "slurmd.out", "slurmctld.log", "slurmd.log", "munged.log")]
        cluster.wait_for(f"node {self.host} not idle", self.node_idle, 30, logs)

    def node_idle(self):
        run = subprocess.run(["sinfo", "-h", "-n", self.host, "-o", "%t"], env=self.env,
                             capture_output=True, text=True)
        return run.returncode == 0 and run.stdout.strip() == "idle"

    def run(self, args, cwd, **kwargs):
        return subprocess.run(args, cwd=cwd, env=self.env, capture_output=True, text=True, **kwargs)

    def queue_empty(self, job):
        run = self.run(["squeue", "-h", "-j", job], cwd=self.folder)
        return run.stdout.strip() == ""


class Slurm(cluster.DaemonCase):
    kind = "slurm"
    what = "the Slurm daemons"

    def start_daemons(self):
        self.cluster = SlurmCluster(self.folder, self.processes)
        self.tasks = array_size()
        self.assertGreaterEqual(self.tasks, 3)
        self.cluster.start()

    def submit(self, top, *options):
        """sbatch --wait of the job script from top; the finished run's status and output."""
        return self.cluster.run(["sbatch", "--wait", *options, SCRIPT], cwd=top, timeout=120)

    def join(self, top):
        join = self.cluster.run(["sh", "-c", "fourier-batch --join-summaries summary.csv summaries/summary-*.csv"],
                                cwd=top)
        self.assertEqual(0, join.returncode, join.stdout + join.stderr)

    def job_outputs(self, top):
        text = []
        for name in sorted(os.listdir(top)):
            if name.startswith("slurm-"):
                with open(os.path.join(top, name), errors="replace") as f:
                    text.append(f"--- {name}:\n{f.read()}")
        return "\n".join(text)

    def test_array_cancel_and_resubmit(self):
        first = os.path.join(self.folder, "first")
        data = os.path.join(first, "data")
        names = cluster.collection_names(data)
        # The long files lie late in task 2's share, so that the task is
        # still running when it is cancelled at its first result.
        second_share = cluster.shard(names, 2, self.tasks)
        long_names = set(second_share[-4:])
        cluster.make_collection(data, long_names=long_names)
        ref = cluster.reference(first, names, os.path.join(self.folder, "scratch"))

        # The whole array, once: every file run once, by the task of its shard.
        run = self.submit(first)
        self.assertEqual(0, run.returncode, run.stdout + run.stderr + self.job_outputs(first))
        for k in range(1, self.tasks + 1):
            rows = cluster.read_summary(os.path.join(first, "summaries", f"summary-{k}.csv"))
            self.assertEqual(sorted(cluster.shard(names, k, self.tasks)), sorted(r["file"] for r in rows),
                             f"task {k} ran its shard")
        self.join(first)
        cluster.check_complete(self, first, names, ref, {n: "succeeded" for n in names})
        self.assertEqual([], os.listdir(self.cluster.path("node-tmp")), "job folders left on the node")

        # Again in a fresh folder, one CPU a task, task 2 cancelled at its
        # first result; submitted again, the array finishes the rest.
        second = os.path.join(self.folder, "second")
        shutil.copytree(data, os.path.join(second, "data"), copy_function=os.link)
        submitted = subprocess.Popen(["sbatch", "--wait", "--parsable", "--cpus-per-task=1", SCRIPT], cwd=second,
                                     env=self.cluster.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        job = submitted.stdout.readline().strip().split(";")[0]
        self.assertRegex(job, r"^\d+$")
        made = lambda: [n for n in second_share if os.path.exists(os.path.join(second, cluster.result_name(n)))]
        cluster.wait_for("task 2 made no result", made, 60)
        cancel = self.cluster.run(["scancel", f"{job}_2"], cwd=second)
        self.assertEqual(0, cancel.returncode, cancel.stderr)
        try:
            rest = submitted.communicate(timeout=60)[0]
        finally:
            submitted.kill()
        self.assertNotEqual(0, submitted.returncode, "sbatch --wait reports the cancelled task: " + rest)
        cluster.wait_for("the job stays in the queue", lambda: self.cluster.queue_empty(job), 30)
        before = set(made())
        self.assertTrue(0 < len(before) < len(second_share), f"task 2 cancelled part way: {len(before)} made")
        self.assertEqual([], cluster.cut_results(second, names, ref), "a cut result under a final name")
        # The cancelled batch ended on its SIGTERM: what it made is in its
        # summary, and recorded in the manifests, so all of it is kept below.
        interrupted = cluster.read_summary(os.path.join(second, "summaries", "summary-2.csv"))
        self.assertEqual(before, {r["file"] for r in interrupted if r["outcome"] == "succeeded"})
        self.assertLessEqual({cluster.result_name(n) for n in before}, set(cluster.manifest_names(second)))

        kept = {n for n in names if os.path.exists(os.path.join(second, cluster.result_name(n)))}
        run = self.submit(second)
        self.assertEqual(0, run.returncode, run.stdout + run.stderr + self.job_outputs(second))
        self.join(second)
        cluster.check_complete(self, second, names, ref, {n: "kept" if n in kept else "succeeded" for n in names})
        self.assertEqual([], os.listdir(self.cluster.path("node-tmp")), "job folders left on the node")


if __name__ == "__main__":
    unittest.main()
