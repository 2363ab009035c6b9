"""Running the children of bench/run and bench/soak: each starts in a session and process group
of its own, and every group still running is ended on the way out, whether the run ends, fails,
or is stopped by Ctrl-C or SIGTERM. Also what every phase needs: progress lines, /proc figures,
the settings, the tool's binary and the packages the benches use."""

import contextlib
import ctypes
import http.client
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from types import SimpleNamespace

REPO = Path(__file__).resolve().parent.parent
TOOL_PORT = 8080  # fixed in the tool
TOOL_URL = f"http://127.0.0.1:{TOOL_PORT}"


class Failure(Exception):
    """Ends the run with its one line."""


class Closing(Exception):
    """A load thread tried to start a process while everything is being ended."""


def say(text):
    print(f"== {text}", file=sys.stderr, flush=True)


@contextlib.contextmanager
def progress(phase, seconds):
    """The phase and its seconds left on standard error while the block runs: one line rewritten
    every second on a terminal, else a line every 10 s."""
    end, tty, done = time.monotonic() + seconds, sys.stderr.isatty(), threading.Event()

    def show():
        while True:
            left = max(0, math.ceil(end - time.monotonic()))
            print(f"\r== {phase}: {left} s left\033[K" if tty else f"== {phase}: {left} s left",
                  end="" if tty else "\n", file=sys.stderr, flush=True)
            if done.wait(1 if tty else 10):
                break

    shower = threading.Thread(target=show, daemon=True)
    shower.start()
    try:
        yield
    finally:
        done.set()
        shower.join()
        if tty:
            print(f"\r== {phase}\033[K", file=sys.stderr)


def in_background(work, *args):
    def body():
        with contextlib.suppress(Closing):
            work(*args)

    thread = threading.Thread(target=body, daemon=True)
    thread.start()
    return thread


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not (result := condition()) and time.monotonic() < deadline:
        time.sleep(0.1)
    return result

# ---------------------------------------------------------------- /proc

def read(path):
    with contextlib.suppress(OSError):
        return Path(path).read_text(errors="replace")
    return ""


def listdir(path):
    with contextlib.suppress(OSError):
        return os.listdir(path)
    return []


def _stat(pid):
    # The fields after the command name (which may hold spaces): [2] process group, [11] user
    # and [12] system CPU time in ticks. Empty once the process is gone.
    return read(f"/proc/{pid}/stat").rpartition(")")[2].split()


def group_pids(group):
    """The processes of a process group: the tool, or nginx's master and workers."""
    return [int(pid) for pid in listdir("/proc") if pid.isdigit() and _stat(pid)[2:3] == [str(group)]]


def status_value(pid, key, task=None):
    found = re.search(rf"^{key}:\s+(\d+)", read(f"/proc/{pid}{f'/task/{task}' if task else ''}/status"), re.M)
    return int(found[1]) if found else 0


def cpu_seconds(group):
    ticks = sum(int(f[11]) + int(f[12]) for f in map(_stat, group_pids(group)) if len(f) > 12)
    return ticks / os.sysconf("SC_CLK_TCK")


def context_switches(group):
    return sum(status_value(pid, f"{kind}voluntary_ctxt_switches", task) for pid in group_pids(group)
               for task in listdir(f"/proc/{pid}/task") for kind in ("", "non"))


def rss_kib(group):
    return sum(status_value(pid, "VmRSS") for pid in group_pids(group))


def descriptors(pid):
    return len(listdir(f"/proc/{pid}/fd"))

# ---------------------------------------------------------------- statistics

def nearest_rank(ordered, share):
    return ordered[max(0, math.ceil(len(ordered) * share) - 1)]

# ---------------------------------------------------------------- the machine and the tool

def install_missing(packages, commands):
    """Installs those of the Debian packages that are missing, then checks the commands are there."""
    missing = [p for p in packages if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                                     text=True).stdout != "install ok installed"]
    missing += [] if shutil.which("cc") else ["gcc", "libc6-dev"]
    if missing:
        say(f"installing {' '.join(missing)}")
        if os.geteuid() != 0:
            raise Failure(f"missing {' '.join(missing)}; run as root or install them")
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    for command in ("cc", *commands):
        if not shutil.which(command):
            raise Failure(f"{command} not found")


def tool_binary(given):
    """--binary, else $TALLYVANE_BINARY, else build/src/tallyvane, built when missing."""
    if given := given or os.environ.get("TALLYVANE_BINARY"):
        if not (Path(given).is_file() and os.access(given, os.X_OK)):
            raise Failure(f"{given} is not an executable")
        return Path(given).resolve()
    binary = REPO / "build" / "src" / "tallyvane"
    if not os.access(binary, os.X_OK):
        say(f"building {binary}")
        subprocess.run([REPO / "scripts" / "build", "--target", "tallyvane"], check=True, stdout=subprocess.DEVNULL)
    return binary


def fetch(port, path):
    """One GET on a fresh connection: status, content type and body."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("GET", path, headers={"Connection": "close"})
        answer = connection.getresponse()
        return answer.status, answer.getheader("Content-Type"), answer.read()
    finally:
        connection.close()


def free_port():
    while True:
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            if (port := probe.getsockname()[1]) != TOOL_PORT:
                return port


def output_of(*argv):
    """Standard output and error of a short command, and its exit status."""
    with contextlib.suppress(OSError):
        done = subprocess.run(argv, cwd=REPO, capture_output=True, text=True)
        return done.stdout + done.stderr, done.returncode
    return "", 1


def commit_text():
    commit, status = output_of("git", "rev-parse", "--short", "HEAD")
    changed = output_of("git", "diff", "--quiet", "HEAD", "--", "src")[1] != 0
    return (commit.strip() if status == 0 else "unknown") + (" (with uncommitted changes in src/)" if changed else "")


def _end_with_parent(libc=ctypes.CDLL(None)):
    # In the child before exec: the kernel kills it when the harness dies, even by SIGKILL, so a
    # leftover tool never keeps port 8080 (nor the lock a caller took on it).
    libc.prctl(1, int(signal.SIGKILL))  # PR_SET_PDEATHSIG

class Processes:
    """One run's temporary directory and its children."""

    def __init__(self, name):
        self.tmp = Path(tempfile.mkdtemp(prefix=f"tallyvane-{name}."))
        self.helpers = self.tmp / "helpers"
        self.tool = None
        self._lock = threading.Lock()
        self._started = []
        self._closing = False

    # Every child in a process group of its own, so a signal to the group reaches what it started.
    def start(self, argv, out=None, err=None, env=None, end_with_parent=False):
        """Starts argv with standard output to the file `out` in tmp (or to `out` itself when it is
        a descriptor) and standard error to `err` (or to `out`). end_with_parent only from the
        main thread, before any load thread."""
        files = [open(self.tmp / name, "wb") for name in (out, err) if isinstance(name, str)]
        stdout = out if isinstance(out, int) else files[0] if out else subprocess.DEVNULL
        stderr = files[-1] if err else subprocess.STDOUT if out else subprocess.DEVNULL
        try:
            with self._lock:
                if self._closing:
                    raise Closing()
                proc = subprocess.Popen([str(a) for a in argv], cwd=REPO, stdin=subprocess.DEVNULL, stdout=stdout,
                                        stderr=stderr, env=env, start_new_session=True,
                                        preexec_fn=_end_with_parent if end_with_parent else None)
                self._started.append(proc)
            return proc
        finally:
            for f in files:
                f.close()

    def finish(self, proc, limit):
        """Its exit status, or None when it ran past `limit` seconds and was ended."""
        try:
            return proc.wait(limit)
        except subprocess.TimeoutExpired:
            self.end(proc)
            return None

    def end(self, *procs, grace=5.0):
        """SIGTERM to each group, SIGKILL to those still there after `grace` seconds; exit statuses."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for proc in procs:
                # Only while the leader is unreaped: after that, its number may be someone else's.
                if proc.returncode is None:
                    with contextlib.suppress(ProcessLookupError, PermissionError):
                        os.killpg(proc.pid, sig)
            deadline = time.monotonic() + grace
            for proc in procs:
                with contextlib.suppress(subprocess.TimeoutExpired):
                    proc.wait(max(0.0, deadline - time.monotonic()))
        return [proc.returncode for proc in procs]

    def close(self):
        with self._lock:
            self._closing = True
        self.end(*self._started)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def text(self, name):
        return read(self.tmp / name)

    def compile_helpers(self):
        subprocess.run(["cc", "-O2", "-Wall", "-o", self.helpers, REPO / "bench" / "helpers.c"], check=True)


# ---------------------------------------------------------------- settings

def settings(table, quick):
    """table: key -> (environment variable, default, default with --quick, description)."""
    values = {}
    for key, (variable, default, quick_default, _) in table.items():
        try:
            values[key] = int(os.environ.get(variable) or (quick_default if quick else default))
        except ValueError:
            raise Failure(f"{variable} must be a whole number") from None
    return SimpleNamespace(**values)
