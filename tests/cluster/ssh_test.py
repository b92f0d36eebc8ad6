#!/usr/bin/env python3
"""The cookbook's GNU parallel recipe over ssh, on three "hosts".

The test starts sshd on 127.0.0.1 and a free port, in the foreground, with
a host key and a user key made for the test and a configuration of its own
in a temporary folder (root logs in with the key only). host1, host2 and
host3 are this machine under three names of an ssh_config, each with a
TMPDIR of its own (its "local disk"); all see the shared folder under the
same path. examples/cluster/parallel-hosts.sh runs a shard on each. Then
one host's batch is killed part way and the recipe run again. sshd and
everything below it are stopped by pid when the test ends, whatever ends
it.

  FOURIER=build/release/fourier FOURIER_BATCH=build/release/fourier-batch \\
    python3 tests/cluster/ssh_test.py
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster  # noqa: E402

RECIPE = os.path.join(cluster.EXAMPLES, "parallel-hosts.sh")
HOSTS = ("host1", "host2", "host3")
PROGRAMS = {"sshd": "openssh-server", "ssh": "openssh-client", "ssh-keygen": "openssh-client",
            "parallel": "parallel", "perl": "perl"}


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5) as s:
            return s.recv(4).startswith(b"SSH-")
    except OSError:
        return False


class SshHosts:
    """sshd for the test, and the ssh_config that names it host1, host2 and host3."""

    def __init__(self, folder, processes):
        self.folder, self.processes = folder, processes
        bin_dir = self.bin_dir = os.path.dirname(os.path.abspath(cluster.FOURIER_BATCH))
        self.remote_path = f"{bin_dir}:/usr/local/bin:/usr/bin:/bin"
        self.env = dict(processes.env, HOME=self.path("home"),
                        PATH=bin_dir + os.pathsep + os.environ["PATH"],
                        PARALLEL_SSH=f"ssh -F {self.path('ssh_config')}")

    def path(self, name):
        return os.path.join(self.folder, name)

    def tmp(self, host):
        return self.path(f"tmp-{host}")

    def start(self):
        if os.geteuid() != 0:
            raise cluster.CannotStart("the test's hosts log in as root (the only user this machine has for it); "
                                      "run the test as root")
        sbin = "/usr/sbin:/sbin:" + os.environ["PATH"]
        missing = sorted({package for program, package in PROGRAMS.items() if not shutil.which(program, path=sbin)})
        if missing:
            raise cluster.CannotStart("missing Debian packages: " + " ".join(missing) + " (tools/install-deps)")
        os.makedirs(self.path("home"))
        for host in HOSTS:
            os.makedirs(self.tmp(host))
        # sshd's privilege separation folder, which its service would make.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        for key in ("host_key", "user_key"):
            made = subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", f"fourier-{key}",
                                   "-f", self.path(key)], capture_output=True, text=True)
            if made.returncode != 0:
                raise cluster.CannotStart(f"ssh-keygen: {made.stderr}")
        shutil.copyfile(self.path("user_key.pub"), self.path("authorized_keys"))
        os.chmod(self.path("authorized_keys"), 0o600)
        with open(self.path("host_key.pub")) as f:
            host_key = " ".join(f.read().split()[:2])
        with open(self.path("known_hosts"), "w") as f:
            f.write(f"fourier-test-sshd {host_key}\n")
        port = cluster.free_port()
        with open(self.path("sshd_config"), "w") as f:
            f.write(f"""ListenAddress 127.0.0.1
Port {port}
HostKey {self.path('host_key')}
PidFile {self.path('sshd.pid')}
AuthorizedKeysFile {self.path('authorized_keys')}
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 50
MaxSessions 50
AcceptEnv TMPDIR
SetEnv PATH={self.remote_path} {cluster.MARKER}={self.processes.tag}
""")
        with open(self.path("ssh_config"), "w") as f:
            for host in HOSTS:
                f.write(f"""Host {host}
  HostName 127.0.0.1
  Port {port}
  User root
  IdentityFile {self.path('user_key')}
  IdentitiesOnly yes
  HostKeyAlias fourier-test-sshd
  UserKnownHostsFile {self.path('known_hosts')}
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  SetEnv TMPDIR={self.tmp(host)}
""")
        # Hosts of two CPUs each (what sshd starts inherits its affinity), so
        # that a host's batch runs long enough to be killed part way.
        cpus = sorted(os.sched_getaffinity(0))[:2]
        self.processes.start([shutil.which("sshd", path=sbin), "-D", "-e", "-f", self.path("sshd_config")],
                             self.path("sshd.log"), preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        cluster.wait_for(f"sshd does not answer on port {port}", lambda: listening(port), 10, [self.path("sshd.log")])
        probe = subprocess.run(["ssh", "-F", self.path("ssh_config"), "host2", "echo $TMPDIR; command -v fourier-batch"],
                               env=self.env, capture_output=True, text=True, timeout=30)
        if probe.returncode != 0 or probe.stdout.split() != [self.tmp("host2"), os.path.join(self.bin_dir, "fourier-batch")]:
            raise cluster.CannotStart(f"ssh host2 (status {probe.returncode}): {probe.stdout}{probe.stderr}\n"
                                      + open(self.path("sshd.log"), errors="replace").read()[-2000:])


class Ssh(cluster.DaemonCase):
    kind = "ssh"
    what = "sshd"

    def start_daemons(self):
        self.hosts = SshHosts(self.folder, self.processes)
        self.hosts.start()

    def recipe(self, top, **kwargs):
        return subprocess.Popen(["sh", RECIPE, *HOSTS], cwd=top, env=self.hosts.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, **kwargs)

    def finish(self, run):
        try:
            return run.communicate(timeout=120)[0]
        finally:
            run.kill()

    def remote_batch(self, top, k):
        """The pid of the fourier-batch of shard k/3 that ssh started in top (not one of its
        own worker processes, which share its command line), or None."""
        found = {}
        for pid in self.processes.tree():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
                with open(f"/proc/{pid}/stat") as f:
                    stat = f.read()
                cwd = os.readlink(f"/proc/{pid}/cwd")
            except OSError:
                continue
            if cwd == top and f"{k}/{len(HOSTS)}".encode() in args and any(a.endswith(b"fourier-batch") for a in args):
                found[pid] = int(stat[stat.rindex(")") + 2:].split()[1])
        tops = [pid for pid, parent in found.items() if parent not in found]
        return tops[0] if len(tops) == 1 else None

    def test_shards_over_ssh_kill_and_run_again(self):
        n = len(HOSTS)
        first = os.path.join(self.folder, "first")
        data = os.path.join(first, "data")
        names = cluster.collection_names(data)
        second_share = cluster.shard(names, 2, n)
        cluster.make_collection(data, long_names=set(second_share[-6:]))
        ref = cluster.reference(first, names, os.path.join(self.folder, "scratch"))

        run = self.recipe(first)
        out = self.finish(run)
        self.assertEqual(0, run.returncode, out)
        for k in range(1, n + 1):
            rows = cluster.read_summary(os.path.join(first, "summaries", f"summary-{k}.csv"))
            self.assertEqual(sorted(cluster.shard(names, k, n)), sorted(r["file"] for r in rows), f"shard {k}")
        cluster.check_complete(self, first, names, ref, {name: "succeeded" for name in names})
        for host in HOSTS:
            self.assertEqual([], os.listdir(self.hosts.tmp(host)), f"job folders left on {host}")

        # A host lost part way: its batch killed at its first result.
        second = os.path.join(self.folder, "second")
        shutil.copytree(data, os.path.join(second, "data"), copy_function=os.link)
        run = self.recipe(second)
        made = lambda: [m for m in second_share if os.path.exists(os.path.join(second, cluster.result_name(m)))]
        try:
            cluster.wait_for("shard 2 made no result", made, 60)
            pid = self.remote_batch(second, 2)
            self.assertIsNotNone(pid, "the batch of shard 2 under sshd")
            os.kill(pid, signal.SIGKILL)
        finally:
            out = self.finish(run)
        self.assertNotEqual(0, run.returncode, "the recipe reports the lost shard: " + out)
        before = set(made())
        self.assertTrue(0 < len(before) < len(second_share), f"shard 2 killed part way: {len(before)} made")
        self.assertEqual([], cluster.cut_results(second, names, ref), "a cut result under a final name")

        # A result that the killed batch had not yet recorded in its
        # folder's manifest is made again; one it had recorded is kept.
        present = {m for m in names if os.path.exists(os.path.join(second, cluster.result_name(m)))}
        recorded = {m for m in names if cluster.result_name(m) in cluster.manifest_names(second)}
        self.assertLessEqual(recorded, present)
        run = self.recipe(second)
        out = self.finish(run)
        self.assertEqual(0, run.returncode, out)
        cluster.check_complete(self, second, names, ref,
                               {m: "kept" if m in recorded else "remade" if m in present else "succeeded" for m in names})


if __name__ == "__main__":
    unittest.main()
