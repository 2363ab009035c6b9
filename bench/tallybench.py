"""Orchestration and statistics of bench/run and bench/soak.

wrk, hey and slowhttptest make the load; bench/helpers.c takes the datagram timestamps, holds
thousands of idle connections and times probes on fresh connections. This module starts them,
reads /proc, and turns what they report into one table (and, for bench/run, one chart). Every
child starts in a session and process group of its own, and every group still running is ended
on the way out, whether the run ends, fails, or is stopped by Ctrl-C or SIGTERM.
"""

import argparse
import contextlib
import ctypes
import datetime
import fcntl
import http.client
import math
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter, defaultdict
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


def cadence(stamps_ns):
    """The datagrams' count; their intervals in ms (sorted), median, p99 and max; seconds without one."""
    gaps = sorted((b - a) / 1e6 for a, b in zip(stamps_ns, stamps_ns[1:]))
    return SimpleNamespace(count=len(stamps_ns), intervals=gaps,
                           median=statistics.median(gaps) if gaps else None,
                           p99=nearest_rank(gaps, 0.99) if gaps else None, max=max(gaps, default=None),
                           missed=sum(int(gap / 1000 + 0.5) - 1 for gap in gaps if gap > 1500))


def parse_wrk(text):
    """The RESULT line of bench/wrk.lua, with requests per second and the sum of socket errors."""
    line = re.search(r"^RESULT (.*)$", text, re.M)
    if not line:
        return None
    result = {key: int(value) for key, value in (pair.split("=") for pair in line[1].split())}
    result["rps"] = result["requests"] * 1e6 / result["duration_us"]
    result["errors"] = sum(result[key] for key in ("connect", "read", "write", "timeout"))
    return result


def parse_hey(text):
    """Answers per status code, and the count of errors, from hey's summary."""
    statuses, errors, section = Counter(), 0, ""
    for line in text.splitlines():
        if line[:1].strip():
            section = line
        elif section.startswith("Status code") and (m := re.match(r"\s*\[(\d+)\]\s+(\d+) responses", line)):
            statuses[int(m[1])] += int(m[2])
        elif section.startswith("Error") and (m := re.match(r"\s*\[(\d+)\]", line)):
            errors += int(m[1])
    return statuses, errors


def summary(values, scale, form):
    """"median (min..max)" of the values, scaled."""
    if not values:
        return "-"
    ordered = sorted(v * scale for v in values)
    text = format(statistics.median(ordered), form)
    return text if len(ordered) == 1 else f"{text} ({ordered[0]:{form}}..{ordered[-1]:{form}})"


def ratio(values, others):
    if not values or not others or not statistics.median(others):
        return "-"
    return f"{statistics.median(values) / statistics.median(others):.2f}"


def ms(value, form=".3f"):
    return "-" if value is None else format(value, form)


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


class Harness:
    """One run's temporary directory, its children, the datagram receiver and the tool."""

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

    def start_receiver(self, lifetime):
        """The display: a timestamp line per datagram, for at most `lifetime` seconds."""
        self.start([self.helpers, "udp-stamps", self.tmp / "udp.port", lifetime], out="stamps", err="udp.err",
                   end_with_parent=True)
        if not wait_for(lambda: self.text("udp.port").strip(), 5):
            raise Failure(f"the UDP receiver did not start: {self.text('udp.err')}")
        return int(self.text("udp.port"))

    def stamps(self):
        """Monotonic nanoseconds of every datagram received so far."""
        return [int(line.split()[0]) for line in self.text("stamps").splitlines() if line.strip()]

    def start_tool(self, binary, udp_port, paused_console=False):
        """Starts the tool; the content type and body of its first GET /state. With a paused
        console its standard output is a pipe that nobody reads, full after its first lines."""
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", TOOL_PORT)) == 0:
                raise Failure(f"port {TOOL_PORT} is in use; stop what listens there first")
        out = "tallyvane.out"
        if paused_console:
            self.unread, out = os.pipe()  # the read end stays open and unread until the harness ends
            fcntl.fcntl(out, fcntl.F_SETPIPE_SZ, 4096)
        self.tool = self.start([binary, f"127.0.0.1:{udp_port}"], out=out, err="tallyvane.err",
                               end_with_parent=True)
        if paused_console:
            os.close(out)
        return self.wait_for_state(self.tool, TOOL_PORT, "tallyvane", "tallyvane.err")

    def wait_for_state(self, proc, port, name, log):
        def answered():
            with contextlib.suppress(OSError, http.client.HTTPException):
                status, content_type, body = fetch(port, "/state")
                return status == 200 and (content_type, body)
            if proc.poll() is not None:
                raise Failure(f"{name} exited: {self.text(log).strip()}")
            return None

        if not (state := wait_for(answered, 10)):
            raise Failure(f"{name} does not answer GET /state")
        return state

    def check_tool(self, when=""):
        if self.tool.poll() is not None:
            raise Failure(f"tallyvane died{when}: {' '.join(self.text('tallyvane.err').splitlines()[-5:])}")

    def home_score(self):
        status, _, body = fetch(TOOL_PORT, "/state")
        if status != 200 or not (score := re.search(rb"<p>Score Home: (-?\d+)</p>", body)):
            raise Failure("no home score in GET /state")
        return int(score[1])

    def start_wrk(self, name, method, url, connections, seconds, threads=None):
        threads = threads or (1 if connections < 2 else 2)  # at least one connection per thread
        # A long timeout, so slow answers count in the latency instead of vanishing as errors.
        return self.start(["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--timeout", "10s",
                           "-s", REPO / "bench" / "wrk.lua", url], out=name, env=dict(os.environ, WRK_METHOD=method))

    def wrk_result(self, proc, name, seconds):
        if self.finish(proc, seconds + 60) != 0 or not (result := parse_wrk(self.text(name))):
            raise Failure(f"wrk {name} failed: {self.text(name).strip()[-300:]}")
        return result

    def wrk(self, phase, method, url, connections, seconds):
        with progress(phase, seconds):
            return self.wrk_result(self.start_wrk("wrk", method, url, connections, seconds), "wrk", seconds)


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


# ---------------------------------------------------------------- bench/run

RUN_SETTINGS = {
    "seconds": ("BENCH_SECONDS", 10, 2, "length of each wrk run"),
    "rounds": ("BENCH_ROUNDS", 2, 1, "rounds of the interleaved wrk runs, tallyvane then nginx"),
    "cadence": ("BENCH_CADENCE_SECONDS", 30, 5, "datagram timestamps taken idle, and again under a flood"),
    "idle": ("BENCH_IDLE_SECONDS", 60, 5, "window for the idle CPU and context switches"),
    "connections": ("BENCH_CONNECTIONS", 10000, 1000, "idle keep-alive connections held open at once"),
    "exact": ("BENCH_EXACT_REQUESTS", 20000, 2000, "POSTs per concurrency in the exact score check (hey -n)"),
}
CONCURRENCIES = (1, 64, 1000)
FLOOD_CONNECTIONS = 64
NAMES = {"tv": "tallyvane", "ng": "nginx"}

NGINX_CONF = """\
worker_processes 2;
worker_rlimit_nofile {files};
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{
    # One worker may end up with all of the held connections.
    worker_connections {files};
}}
http {{
    access_log off;
    default_type "{content_type}";
    keepalive_timeout 75s;
    # tallyvane never closes a busy connection; nginx's default closes one after 1000 requests.
    keepalive_requests 1000000000;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen 127.0.0.1:{port};
        location = /state {{
            return 200 '{body}';
        }}
    }}
}}
"""


def raise_file_limit(connections):
    """The held connections, plus wrk's thousand, each cost a descriptor on both sides; children
    inherit the limit. The connections that fit, and the descriptors wanted."""
    want = connections + 4096
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < want:
        with contextlib.suppress(ValueError, OSError):
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, want))
            hard = want
    soft = want if hard == resource.RLIM_INFINITY else min(hard, want)
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    if soft < want:
        if (connections := soft - 4096) <= 0:
            raise Failure(f"the open-file limit {soft} is too low")
        say(f"open-file limit {soft}: holding only {connections} connections")
    return connections, want


def start_nginx(h, content_type, body, files):
    """An nginx of our own that answers the tool's very /state bytes from memory, as the tool does."""
    if b"$" in body:
        raise Failure("the /state body has a '$', which nginx's return would read as a variable")
    prefix, port = h.tmp / "nginx", free_port()
    prefix.mkdir()
    quoted = body.decode().replace("\\", "\\\\").replace("'", "\\'")
    (prefix / "nginx.conf").write_text(NGINX_CONF.format(files=files, prefix=prefix, content_type=content_type,
                                                         port=port, body=quoted))
    nginx = h.start(["nginx", "-p", f"{prefix}/", "-c", prefix / "nginx.conf", "-e", prefix / "error.log"],
                    out="nginx/out")
    ng_type, ng_body = h.wait_for_state(nginx, port, "nginx", "nginx/error.log")
    if ng_body != body:
        raise Failure("nginx's GET /state body differs from tallyvane's")
    if ng_type != content_type:
        raise Failure(f"GET /state content types differ: tallyvane '{content_type}', nginx '{ng_type}'")
    return nginx, port


def bench_run(h, options):
    s = settings(RUN_SETTINGS, options.quick)
    probe_seconds = min(s.seconds, 5)
    install_missing(["wrk", "nginx-light", "hey", "python3-matplotlib"], ["wrk", "hey", "nginx"])
    binary = tool_binary(options.binary)
    out = Path(options.out or os.environ.get("BENCH_OUT") or REPO / "build" / "bench-results.md")
    chart = Path(options.chart or os.environ.get("BENCH_CHART") or out.with_suffix(".png"))
    h.compile_helpers()
    connections, files = raise_file_limit(s.connections)

    udp_port = h.start_receiver(3600)
    content_type, body = h.start_tool(binary, udp_port, options.paused_console)
    if options.paused_console:
        say("the tool's standard output is a pipe that nobody reads")
    nginx, ng_port = start_nginx(h, content_type, body, files)
    # A group leader's pid names its group.
    servers = {"tv": (TOOL_URL, h.tool.pid), "ng": (f"http://127.0.0.1:{ng_port}", nginx.pid)}
    say(f"tallyvane pid {h.tool.pid} on 127.0.0.1:{TOOL_PORT} (feed to 127.0.0.1:{udp_port}), "
        f"nginx pid {nginx.pid} on 127.0.0.1:{ng_port}; body {len(body)} bytes")

    results = defaultdict(list)  # key -> one value per round
    notes = []

    def note(text):
        notes.append(text)
        say(f"NOTE: {text}")

    def note_errors(what, r):
        if r["non2xx"] or r["errors"]:
            note(f"{what}: {r['non2xx']} non-2xx, socket errors connect {r['connect']} read {r['read']} "
                 f"write {r['write']} timeout {r['timeout']}")

    # Idle: cost and cadence.
    with progress(f"idle: {s.idle} s of CPU and context switches, {s.cadence} s of datagram timestamps",
                  1 + max(s.idle, s.cadence)):
        time.sleep(1)
        before = {key: (cpu_seconds(group), context_switches(group)) for key, (_, group) in servers.items()}
        first = len(h.stamps())
        time.sleep(min(s.idle, s.cadence))
        if s.cadence <= s.idle:
            idle_cadence = cadence(h.stamps()[first:])
            time.sleep(s.idle - s.cadence)
        for key, (_, group) in servers.items():
            results[f"idle_cpu_{key}"].append(cpu_seconds(group) - before[key][0])
            results[f"idle_cs_{key}"].append(context_switches(group) - before[key][1])
            results[f"idle_rss_{key}"].append(rss_kib(group))
        if s.cadence > s.idle:
            time.sleep(s.cadence - s.idle)
            idle_cadence = cadence(h.stamps()[first:])
    h.check_tool()

    # Held keep-alive connections: before any load, so the extra memory is not hidden in what the
    # heap kept from earlier phases.
    for key, (url, group) in servers.items():
        say(f"{connections} idle keep-alive connections to {NAMES[key]}")
        rss0 = rss_kib(group)
        # The whole phase stays far below the 30 s idle deadline; the client also asks again every 10 s.
        hold = h.start([h.helpers, "hold", url.rpartition(":")[2], connections, probe_seconds + 30], out="hold")
        wait_for(lambda: hold.poll() is not None or "ready" in h.text("hold"), 25)
        if "ready" not in h.text("hold"):
            note(f"{key}: could not hold {connections} connections: {h.text('hold').strip()}")
            h.end(hold)
            continue
        time.sleep(1)
        rss1 = rss_kib(group)
        r = h.wrk(f"GET /state -c1 to {NAMES[key]} beside them", "GET", f"{url}/state", 1, probe_seconds)
        results[f"held_rss_{key}"].append(max(rss1, rss_kib(group)) - rss0)
        results[f"held_p50_{key}"].append(r["p50_us"])
        results[f"held_p99_{key}"].append(r["p99_us"])
        if h.end(hold) != [0]:
            note(f"{key}: {h.text('hold').strip()}")
        time.sleep(1)  # let the server see every close before the next phase
    h.check_tool()

    # GET /state, interleaved.
    for round_ in range(1, s.rounds + 1):
        for c in CONCURRENCIES:
            for key, (url, _) in servers.items():
                r = h.wrk(f"round {round_}: GET /state -c{c} {NAMES[key]}", "GET", f"{url}/state", c, s.seconds)
                for figure in ("rps", "p50_us", "p99_us"):
                    results[f"get{c}_{figure}_{key}"].append(r[figure])
                note_errors(f"GET -c{c} {key} round {round_}", r)
            h.check_tool()

    # POST /increment_home: wrk for speed, hey for the exact count.
    post_checks = post_failures = 0
    for round_ in range(1, s.rounds + 1):
        for c in CONCURRENCIES:
            before = h.home_score()
            r = h.wrk(f"round {round_}: POST /increment_home -c{c}", "POST", f"{TOOL_URL}/increment_home", c,
                      s.seconds)
            time.sleep(0.5)  # answers to requests in flight when wrk stops are never counted by wrk
            after, ok = h.home_score(), r["requests"] - r["non2xx"]
            for figure in ("rps", "p50_us", "p99_us"):
                results[f"post{c}_{figure}_tv"].append(r[figure])
            post_checks += 1
            if not 0 <= after - before - ok <= c:
                post_failures += 1
                note(f"POST -c{c} round {round_}: score rose by {after - before} for {ok} 2xx answers counted "
                     f"by wrk (more than {c} in flight cannot be)")
            note_errors(f"POST -c{c} round {round_}", r)

            # hey sends exactly n requests and waits for every answer, so here the count must be exact.
            n = -(-s.exact // c) * c
            say(f"round {round_}: hey -n {n} -c {c} POST /increment_home")
            before = h.home_score()
            if h.finish(h.start(["hey", "-n", n, "-c", c, "-m", "POST", f"{TOOL_URL}/increment_home"], out="hey"),
                        300) != 0:
                raise Failure(f"hey -c{c} failed: {h.text('hey').strip()[-300:]}")
            after = h.home_score()
            statuses, errors = parse_hey(h.text("hey"))
            ok = sum(count for status, count in statuses.items() if 200 <= status < 300)
            post_checks += 1
            if after - before != ok or ok != n:
                post_failures += 1
                note(f"POST -c{c} round {round_} (hey, {n} requests): score rose by {after - before} for {ok} 2xx "
                     f"answers; statuses {dict(statuses)}, {errors} errors")
            h.check_tool()

    # Cadence under a flood.
    before, first = h.home_score(), len(h.stamps())
    with progress(f"flood: GET /state and POST /increment_home, -c{FLOOD_CONNECTIONS} each", s.cadence):
        floods = {method: h.start_wrk(f"flood-{method}", method, f"{TOOL_URL}{path}", FLOOD_CONNECTIONS, s.cadence, 1)
                  for method, path in (("GET", "/state"), ("POST", "/increment_home"))}
        flood = {method: h.wrk_result(proc, f"flood-{method}", s.cadence) for method, proc in floods.items()}
    flood_cadence = cadence(h.stamps()[first:])
    time.sleep(0.5)
    after, ok = h.home_score(), flood["POST"]["requests"] - flood["POST"]["non2xx"]
    post_checks += 1
    if not 0 <= after - before - ok <= FLOOD_CONNECTIONS:
        post_failures += 1
        note(f"flood: score rose by {after - before} for {ok} 2xx POST answers")
    h.check_tool()
    for key, (_, group) in servers.items():
        results[f"after_rss_{key}"].append(rss_kib(group))
    if err := h.text("tallyvane.err")[:600]:
        note(f"tallyvane's standard error: {' '.join(err.splitlines())}")

    # The table.
    rows = []  # label, tallyvane, nginx, ratio

    def pair(label, key, scale, form):
        tv, ng = results[f"{key}_tv"], results[f"{key}_ng"]
        rows.append((label, summary(tv, scale, form), summary(ng, scale, form), ratio(tv, ng)))

    for c in CONCURRENCIES:
        pair(f"GET /state -c{c}: requests/s", f"get{c}_rps", 1, ".0f")
        pair(f"GET /state -c{c}: p50 ms", f"get{c}_p50_us", 0.001, ".3f")
        pair(f"GET /state -c{c}: p99 ms", f"get{c}_p99_us", 0.001, ".3f")
    for c in CONCURRENCIES:
        rows.append((f"POST /increment_home -c{c}: requests/s", summary(results[f"post{c}_rps_tv"], 1, ".0f"), "-",
                     f"{ratio(results[f'post{c}_rps_tv'], results[f'get{c}_rps_tv'])} of GET"))
        pair(f"POST /increment_home -c{c}: p50 ms", f"post{c}_p50_us", 0.001, ".3f")
        pair(f"POST /increment_home -c{c}: p99 ms", f"post{c}_p99_us", 0.001, ".3f")
    rows.append(("POST score = 2xx answers", f"{post_checks - post_failures} of {post_checks} checks", "-", "-"))
    for label, figures in (("feed idle", idle_cadence), ("feed under flood", flood_cadence)):
        if figures.count < s.cadence - 1:
            note(f"{label}: only {figures.count} datagrams in {s.cadence} s")
        rows += [(f"{label}: datagrams", str(figures.count), "-", "-"),
                 *((f"{label}: interval {figure} ms", ms(getattr(figures, figure)), "-", "-")
                   for figure in ("median", "p99", "max")),
                 (f"{label}: missed seconds", str(figures.missed), "-", "-")]
    pair(f"idle {s.idle} s: CPU seconds", "idle_cpu", 1, ".2f")
    rows.append(("idle: share of one core", *(f"{100 * statistics.median(results[f'idle_cpu_{key}']) / s.idle:.3f} %"
                                              for key in servers), "-"))
    pair(f"idle {s.idle} s: context switches", "idle_cs", 1, ".0f")
    pair("RSS idle MiB", "idle_rss", 1 / 1024, ".1f")
    pair("RSS after the load MiB", "after_rss", 1 / 1024, ".1f")
    pair(f"{connections} held connections: extra RSS MiB", "held_rss", 1 / 1024, ".1f")
    pair(f"{connections} held: new client's p50 ms", "held_p50", 0.001, ".3f")
    pair(f"{connections} held: new client's p99 ms", "held_p99", 0.001, ".3f")

    cpu_model = re.search(r"^model name\s*: (.*)$", read("/proc/cpuinfo"), re.M)
    nginx_version = output_of("nginx", "-v")[0].strip().rpartition(": ")[2]
    facts = (f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M UTC}, commit {commit_text()}; "
             f"{os.cpu_count()} cores, {cpu_model[1] if cpu_model else 'unknown CPU'}, Linux {os.uname().release}; "
             f"{nginx_version}, {' '.join(output_of('wrk', '-v')[0].split()[:2])}")
    setup = (f"wrk -t2 (-t1 at -c1) --timeout 10s, {s.seconds} s per run, {s.rounds} rounds interleaved "
             f"tallyvane/nginx; medians with (min..max) over the rounds; ratio = tallyvane / nginx; "
             f"{len(body)}-byte body; feed {s.cadence} s idle and {s.cadence} s under a flood of wrk "
             f"-c{FLOOD_CONNECTIONS} GET /state ({flood['GET']['rps']:.0f}/s) with wrk -c{FLOOD_CONNECTIONS} POST "
             f"/increment_home ({flood['POST']['rps']:.0f}/s); nginx's CPU, switches and RSS are its master's and "
             f"workers' together; idle window {s.idle} s; {probe_seconds} s probe with wrk -c1 while connections "
             f"are held" + ("; the tool's standard output into a pipe that nobody reads (a paused console)"
                            if options.paused_console else ""))

    header = ("figure", "tallyvane", "nginx", "ratio")
    widths = [max(len(row[i]) for row in (header, *rows)) for i in range(4)]
    print(f"\n{facts}\n{setup}\n")
    for row in (header, *rows):
        print(row[0].ljust(widths[0]) + "".join(f"  {cell:>{width}}" for cell, width in zip(row[1:], widths[1:])))
    for text in notes:
        print(f"note: {text}")

    draw_chart(chart, results, idle_cadence, flood_cadence)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text("\n".join(["# tallyvane against nginx", "", f"{facts}.", "", f"{setup}.", "",
                              "| figure | tallyvane | nginx | ratio |", "|---|---:|---:|---:|",
                              *(f"| {' | '.join(row)} |" for row in rows), *([""] if notes else []),
                              *(f"- {text}" for text in notes), "",
                              f"![requests per second and datagram intervals]({os.path.relpath(chart, out.parent)})"])
                   + "\n")
    say(f"written to {out} and {chart}")
    return 0


def draw_chart(path, results, idle_cadence, flood_cadence):
    """Requests per second per concurrency, tool beside nginx; the datagram intervals idle and
    under the flood."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (rps, feed) = plt.subplots(1, 2, figsize=(12, 4.8), gridspec_kw={"width_ratios": [3, 2]})
    series = (("get{}_rps_tv", "tallyvane GET /state"), ("get{}_rps_ng", "nginx GET /state"),
              ("post{}_rps_tv", "tallyvane POST /increment_home"))
    for i, (key, label) in enumerate(series):
        values = [results[key.format(c)] or [0] for c in CONCURRENCIES]
        middle = [statistics.median(v) for v in values]
        spread = [[m - min(v) for m, v in zip(middle, values)], [max(v) - m for m, v in zip(middle, values)]]
        bars = rps.bar([x + (i - 1) * 0.27 for x in range(len(CONCURRENCIES))], middle, 0.27, yerr=spread,
                       capsize=3, label=label, hatch="//" if key.startswith("post") else None)
        rps.bar_label(bars, labels=[f"{m / 1000:.1f}k" for m in middle], fontsize=7, padding=2)
    rps.set_xticks(range(len(CONCURRENCIES)), [f"{c} connection{'s' * (c > 1)}" for c in CONCURRENCIES])
    rps.set_ylabel("requests/s (median; bars: min..max over rounds)")
    rps.set_title("Requests per second by concurrency")
    rps.legend(fontsize=8, loc="upper left")

    samples = [idle_cadence.intervals or [math.nan], flood_cadence.intervals or [math.nan]]
    feed.boxplot(samples, labels=[f"idle ({len(idle_cadence.intervals)} intervals)",
                                  f"under flood ({len(flood_cadence.intervals)})"], whis=(0, 100), widths=0.4)
    for position, values in enumerate(samples, start=1):
        # A fixed spread of the points, so the same figures draw the same chart.
        feed.scatter([position + 0.3 * ((k * 0.618) % 1 - 0.5) for k in range(len(values))], values, s=10,
                     alpha=0.6, zorder=3)
    feed.axhline(1000, linestyle=":", color="grey")
    feed.ticklabel_format(axis="y", useOffset=False)
    feed.set_ylabel("interval between datagrams, ms (box: quartiles, whiskers: min..max)", fontsize=8)
    feed.set_title("Datagram intervals")
    figure.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, dpi=100)
    plt.close(figure)


# ---------------------------------------------------------------- bench/soak

SOAK_SETTINGS = {
    "seconds": ("SOAK_SECONDS", 120, 30, "length of the load"),
    "settle": ("SOAK_SETTLE_SECONDS", 35, 35, "quiet time after the load, before RSS and descriptors are read"),
    "slow_connections": ("SOAK_SLOW_CONNECTIONS", 300, 100, "connections per slowhttptest mode"),
    "post_requests": ("SOAK_POST_REQUESTS", 5000, 2000, "POSTs per hey run, rounded up to a multiple of 16"),
    "rss_slack_kib": ("SOAK_RSS_SLACK_KIB", 8192, 8192, "allowed RSS growth from start to end"),
}
POST_CONCURRENCY = 16
PROBE_P99_LIMIT_US = 100_000
CADENCE_LIMIT_MS = 1500
REQUEST_DEADLINE = 10  # the server's limit for a whole request, in seconds
# Slow body: at most -x bytes of name and value (plus "&=") every -i seconds, so within the
# request deadline it sends far less than its Content-Length: no slow POST ever completes (and
# increments the score) behind the count's back.
SLOW_BODY_INTERVAL, SLOW_BODY_CHUNK, SLOW_BODY_LENGTH = 1, 32, 4096
assert (REQUEST_DEADLINE // SLOW_BODY_INTERVAL + 1) * (2 * SLOW_BODY_CHUNK + 2) < SLOW_BODY_LENGTH
SLOW_ARGS = {
    "H": ["-H", "-i", 2, "-u", f"{TOOL_URL}/state"],
    "B": ["-B", "-i", SLOW_BODY_INTERVAL, "-x", SLOW_BODY_CHUNK, "-s", SLOW_BODY_LENGTH, "-t", "POST",
          "-u", f"{TOOL_URL}/increment_home"],
    "X": ["-X", "-k", 10, "-w", 1, "-y", 64, "-z", 5, "-n", 1, "-u", f"{TOOL_URL}/state"],
}


def hostile_requests():
    """Name, expected status and the request in the writes it is sent in, 50 ms apart. Each goes
    to POST /increment_home, so one that slipped through would also show in the score."""
    host, post = f"Host: 127.0.0.1:{TOOL_PORT}", "POST /increment_home HTTP/1.1\r\n"
    whole = [
        ("bad-request-line", 400, f"POST /increment_home HTTP/1.x\r\n{host}\r\n\r\n"),
        ("two-content-lengths", 400, f"{post}{host}\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"),
        ("content-length-and-chunked", 400,
         f"{post}{host}\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
        ("bare-lf", 400, f"POST /increment_home HTTP/1.1\n{host}\n\n"),
        ("header-over-8k", 431, f"{post}{host}\r\nX-Pad: {'x' * 9000}\r\n\r\n"),
        ("body-over-64k", 413, f"{post}{host}\r\nContent-Length: 70000\r\n\r\nab"),
        ("foreign-origin", 403, f"{post}{host}\r\nOrigin: http://evil.example\r\nConnection: close\r\n\r\n"),
        ("foreign-host", 403, f"{post}Host: evil.example\r\nConnection: close\r\n\r\n"),
        ("cross-site-fetch", 403, f"{post}{host}\r\nSec-Fetch-Site: cross-site\r\nConnection: close\r\n\r\n"),
    ]
    # A client may send its request in pieces; these wait out their pauses, so they have a loop of their own.
    pieces = [("two-content-lengths-in-pieces", 400,
               [post, f"{host}\r\nContent-Length: 1\r\n", "Content-Length: 2\r\n\r\nab"])]
    return [(name, want, [request]) for name, want, request in whole], pieces


def send_hostile(writes):
    """The status the tool answered (or None) and whether it then closed the connection."""
    answer, closed = b"", False
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", TOOL_PORT), timeout=3) as conn:
        for i, data in enumerate(writes):
            time.sleep(0.05 if i else 0)
            with contextlib.suppress(OSError):  # the tool may close before reading all we send
                conn.sendall(data.encode())
        while len(answer) < 1 << 20:
            try:
                chunk = conn.recv(65536)
            except ConnectionResetError:
                chunk = b""
            except OSError:  # no end within 3 s
                break
            if not chunk:
                closed = True
                break
            answer += chunk
    status = re.match(rb"HTTP/1\.[01] (\d{3})", answer)
    return int(status[1]) if status else None, closed


def bench_soak(h, options):
    s = settings(SOAK_SETTINGS, options.quick)
    if s.seconds < 10:
        raise Failure("SOAK_SECONDS must be at least 10")
    post_requests = -(-s.post_requests // POST_CONCURRENCY) * POST_CONCURRENCY  # hey gives each worker n/c
    install_missing(["wrk", "hey", "slowhttptest"], ["wrk", "hey", "slowhttptest"])
    binary = tool_binary(options.binary)
    h.compile_helpers()

    udp_port = h.start_receiver(s.seconds + s.settle + 120)
    tool_start = time.monotonic()
    h.start_tool(binary, udp_port)
    pid = h.tool.pid
    score_start = h.home_score()
    time.sleep(1)  # start-up done (the first datagram, the workers' first accepts) before the baseline
    rss_start, fds_start = status_value(pid, "VmRSS"), descriptors(pid)
    say(f"tallyvane pid {pid}, feed to 127.0.0.1:{udp_port}; score {score_start}, RSS {rss_start} KiB, "
        f"{fds_start} descriptors")
    load_end = time.monotonic() + s.seconds

    def remaining():
        return load_end - time.monotonic()

    samples, sampling_done = [], threading.Event()  # RSS and descriptors once a second, until settled

    def sample():
        while not sampling_done.is_set() and os.path.isdir(f"/proc/{pid}"):
            samples.append((status_value(pid, "VmRSS"), descriptors(pid)))
            sampling_done.wait(1)

    # hey waits for every answer before it reports, so its counts are exact; a run is only started
    # when it should end in time, and one cut short leaves the count unknown.
    hey_runs = []  # run, exit status

    def hey_loop():
        last = 1.0
        for run in range(s.seconds):
            if remaining() <= 2 * last:
                break
            begin = time.monotonic()
            hey = h.start(["hey", "-n", post_requests, "-c", POST_CONCURRENCY, "-t", 10, "-m", "POST",
                           f"{TOOL_URL}/increment_home"], out=f"hey.{run}")
            hey_runs.append((run, h.finish(hey, s.seconds + 60)))
            last = time.monotonic() - begin
            if hey_runs[-1][1] != 0:
                break

    # Slow headers and slow body start again whenever the tool has cut all of a run's connections.
    slow_runs = {mode: [] for mode in SLOW_ARGS}  # run, exit status, length

    def slow_loop(mode):
        for run in range(s.seconds):
            if (length := int(remaining())) < 5:
                break
            slow = h.start(["slowhttptest", *SLOW_ARGS[mode], "-c", s.slow_connections, "-r", 100, "-l", length,
                            "-p", 5, "-g", "-o", h.tmp / f"slow-{mode}.{run}"], out=f"slow-{mode}.{run}.log")
            slow_runs[mode].append((run, h.finish(slow, length + 30), length))
            if slow_runs[mode][-1][1] != 0:
                break

    whole, pieces = hostile_requests()
    hostile = []  # name, expected status, status got, closed

    def hostile_loop(cases):
        for _ in range(s.seconds * 4):
            if remaining() <= 0:
                break
            hostile.extend((name, want, *send_hostile(writes)) for name, want, writes in cases)
            time.sleep(0.25)

    in_background(sample)
    with progress("load: wrk GET, hey POST, slowhttptest, malformed requests and probes at once", s.seconds):
        wrk = h.start_wrk("wrk", "GET", f"{TOOL_URL}/state", 32, s.seconds, threads=1)
        probe = h.start([h.helpers, "probe", TOOL_PORT, "/state", 100, s.seconds], out="probe")
        loops = [in_background(hey_loop), *(in_background(slow_loop, mode) for mode in SLOW_ARGS),
                 in_background(hostile_loop, whole), in_background(hostile_loop, pieces)]
        # Every load process is bounded by its own time; these limits are only a last guard.
        load_status = [h.finish(wrk, remaining() + 60), h.finish(probe, remaining() + 60)]
        for loop in loops:
            loop.join(max(0.0, remaining()) + 60)
            load_status.append(124 if loop.is_alive() else 0)
    load_status = [124 if status is None else status for status in load_status]
    h.check_tool(" under load")
    with progress("load over; settling", s.settle):
        time.sleep(s.settle)

    # The figures, then SIGINT and the exit status.
    alive = h.tool.poll() is None
    rss_end, fds_end = status_value(pid, "VmRSS"), descriptors(pid)
    sampling_done.set()
    rss_peak = max([status_value(pid, "VmHWM"), *(rss for rss, _ in samples)])
    fds_peak = max((fds for _, fds in samples), default=0)
    score_end = None
    with contextlib.suppress(Failure, OSError, http.client.HTTPException):
        score_end = h.home_score()
    stamps, elapsed = h.stamps(), int(time.monotonic() - tool_start)
    sent_scores = re.findall(r'"scoreHome":(-?\d+)', h.text("tallyvane.out"))
    last_sent_score = int(sent_scores[-1]) if sent_scores else None
    sent_total = len(re.findall(r"^Sent: ", h.text("tallyvane.out"), re.M))
    exit_status = "none"
    if alive:
        h.tool.send_signal(signal.SIGINT)
        status = h.finish(h.tool, 5)
        exit_status = ("still running 5 s after SIGINT" if status is None else
                       f"signal {-status}" if status < 0 else str(status))

    post_ok = post_other = post_errors = post_cut = 0
    for run, status in hey_runs:
        statuses, errors = parse_hey(h.text(f"hey.{run}"))
        if status == 0:
            post_ok, post_other, post_errors = (post_ok + statuses[200], post_other + statuses.total() - statuses[200],
                                                post_errors + errors)
        post_cut += status != 0 or statuses.total() + errors != post_requests
    w = parse_wrk(h.text("wrk")) or defaultdict(int)
    probes = [line.split(maxsplit=2) for line in h.text("probe").splitlines() if line.strip()]
    probe_us = sorted(int(p[1]) for p in probes) or [0]
    probe_p50, probe_p99 = nearest_rank(probe_us, 0.5) / 1000, nearest_rank(probe_us, 0.99) / 1000
    probe_failures = [f"{p[0]} ms: {p[2]}" for p in probes if p[2] != "ok"]
    gaps = cadence(stamps)
    bad = Counter(name for name, want, got, closed in hostile if got != want or not closed)
    seen = defaultdict(Counter)  # name -> what came instead of the expected status and close
    for name, want, got, closed in hostile:
        if got != want or not closed:
            seen[name][f"{got or 'none'}/{'closed' if closed else 'open'}"] += 1
    sent = Counter(name for name, *_ in hostile)
    wanted = {name: want for name, want, *_ in hostile}

    # Slow clients: how each run ended and when; slow-header and slow-body runs given time enough
    # must end because the tool cut every connection.
    slow_report, slow_uncut = [], 0
    for mode, runs in slow_runs.items():
        cut, longest, uncut, peak = 0, 0, 0, 0
        statuses = "".join(f" rc={status}" for _, status, _ in runs if status != 0)
        for run, _, length in runs:
            log = h.text(f"slow-{mode}.{run}.log")
            for line in h.text(f"slow-{mode}.{run}.csv").splitlines()[1:]:
                with contextlib.suppress(IndexError, ValueError):
                    peak = max(peak, int(line.split(",")[3]))
            if "No open connections left" in log:
                cut += 1
                longest = max(longest, *map(int, re.findall(r"Test ended on (\d+)", log)), 0)
            elif mode != "X" and length >= REQUEST_DEADLINE + 15:
                uncut += 1
        slow_uncut += uncut + bool(statuses)
        name = {"H": "slow headers", "B": "slow body", "X": "slow read"}[mode]
        slow_report.append(f"{name:<18} {len(runs)} runs, up to {peak} connected at once" + (
            ", reading 5 bytes a second" if mode == "X" else
            f"; {cut} ended with every connection cut by the server (at most {longest} s after its start)"
            + (f", {uncut} not cut in time" if uncut else "")) + statuses)
    expected_score = score_start + post_ok
    failing = f"; not: {' '.join(f'{name} x{n}' for name, n in sorted(bad.items()))}" if bad else ""

    print(f"\nsoak: {s.seconds} s of load, {s.settle} s to settle; commit {commit_text()}; {os.cpu_count()} cores")
    print(f"  GET /state load    wrk -t1 -c32: {w['requests']} requests, {w['non2xx']} non-2xx, {w['errors']} socket "
          f"errors, p50 {w['p50_us'] / 1000:.3f} ms, p99 {w['p99_us'] / 1000:.3f} ms")
    print(f"  POST load          hey -c{POST_CONCURRENCY} -n{post_requests} x {len(hey_runs)} runs: {post_ok} answered "
          f"200, {post_other} other statuses, {post_errors} errors, {post_cut} runs cut short")
    print(f"  score              start {score_start}, end {score_end}, expected {expected_score}; the display's last "
          f"datagram {last_sent_score}")
    print(f"  probes             {len(probes)} GETs on fresh connections, {len(probe_failures)} failed; latency p50 "
          f"{probe_p50:.2f} ms, p99 {probe_p99:.2f} ms, max {probe_us[-1] / 1000:.2f} ms"
          + (f" (first failures: {'; '.join(probe_failures[:5])})" if probe_failures else ""))
    print(f"  datagrams          {len(stamps)} received ({sent_total} sent) over {elapsed} s; interval median "
          f"{ms(gaps.median, '.1f')} ms, p99 {ms(gaps.p99, '.1f')} ms, max {ms(gaps.max, '.1f')} ms")
    print(f"  RSS                start {rss_start} KiB, peak {rss_peak} KiB, end {rss_end} KiB "
          f"({rss_end - rss_start} KiB)")
    print(f"  descriptors        start {fds_start}, peak {fds_peak}, end {fds_end}")
    print(f"  hostile requests   {len(hostile)} sent, {bad.total()} not answered as expected and closed:")
    for name in sorted(sent):
        got = " ".join(f"{k} x{n}" for k, n in sorted(seen[name].items()))
        print(f"    {name:<30} {wanted[name]} {sent[name] - bad[name]:5d}/{sent[name]}"
              + (f"  got (status/connection): {got}" if got else ""))
    print("\n".join(f"  {line}" for line in slow_report))
    print(f"  exit on SIGINT     {exit_status}")
    if stderr_text := " ".join(h.text("tallyvane.err")[:400].splitlines()):
        print(f"  standard error     {stderr_text}")

    checks = [
        (alive, "still running after the soak"),
        (exit_status == "0", f"exit status 0 on SIGINT (got {exit_status})"),
        (score_end == expected_score, f"score {score_end} == {score_start} + {post_ok} POSTs answered 200"),
        (last_sent_score is not None and last_sent_score == score_end,
         f"the last datagram shows the score ({last_sent_score})"),
        (hey_runs and post_cut == post_other == post_errors == 0,
         f"every POST answered 200 ({len(hey_runs)} hey runs, {post_cut} cut short, {post_other} other statuses, "
         f"{post_errors} errors)"),
        (w["requests"] > 0 and w["non2xx"] == w["errors"] == 0, "every GET of the wrk load answered 2xx"),
        (len(probes) >= s.seconds * 5 and not probe_failures,
         f"every probe answered ({len(probes)}, {len(probe_failures)} failed)"),
        (probes and probe_p99 * 1000 < PROBE_P99_LIMIT_US,
         f"probe p99 {probe_p99:.2f} ms < {PROBE_P99_LIMIT_US // 1000} ms"),
        # Also enough datagrams for the time, so a feed that stopped for good shows too.
        (gaps.max is not None and 0 < gaps.max < CADENCE_LIMIT_MS and len(stamps) >= elapsed - 1,
         f"a datagram every second: max interval {ms(gaps.max, '.1f')} ms < {CADENCE_LIMIT_MS} ms, "
         f"{len(stamps)} datagrams in {elapsed} s"),
        (rss_end > 0 and rss_end - rss_start <= s.rss_slack_kib,
         f"RSS back within {s.rss_slack_kib} KiB of the start ({rss_start} -> {rss_end} KiB)"),
        (fds_end == fds_start, f"descriptors back to the start ({fds_start} -> {fds_end})"),
        (hostile and not bad and len(sent) == len(whole) + len(pieces),
         f"malformed and refused requests answered as expected and closed ({len(hostile)}{failing})"),
        (sum(map(len, slow_runs.values())) > 0 and slow_uncut == 0,
         "slow clients: every slow-header and slow-body connection cut by the server"),
        (all(status == 0 for status in load_status),
         f"every load process ended cleanly (exit statuses {' '.join(map(str, load_status))})"),
    ]
    print()
    for ok, what in checks:
        print(f"  {'ok  ' if ok else 'FAIL'}  {what}")
    failures = [what for ok, what in checks if not ok]
    print(f"\nsoak: FAIL: {'; '.join(failures)}" if failures else "\nsoak: PASS")
    return 1 if failures else 0


# ---------------------------------------------------------------- entry

def main(command, argv):
    table, work = {"run": (RUN_SETTINGS, bench_run), "soak": (SOAK_SETTINGS, bench_soak)}[command]
    variables = "\n".join(f"  {name:24} {text} [{default}; {quick}]" for name, default, quick, text in table.values())
    parser = argparse.ArgumentParser(prog=f"bench/{command}", description=sys.modules["__main__"].__doc__,
                                     epilog=f"environment [default; with --quick]:\n{variables}",
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="short phases, for a trial of the harness")
    parser.add_argument("--binary", help="the tool [$TALLYVANE_BINARY, else build/src/tallyvane, built if missing]")
    if command == "run":
        parser.add_argument("--out", help="the Markdown table [$BENCH_OUT, else build/bench-results.md]")
        parser.add_argument("--chart", help="the PNG chart [$BENCH_CHART, else the table's path with .png]")
        parser.add_argument("--paused-console", action="store_true",
                            help="the tool's standard output into a pipe that nobody reads, as a paused terminal")
    options = parser.parse_args(argv)

    def stop(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    harness = Harness(command)
    try:
        return work(harness, options)
    except Failure as failure:
        # The soak's verdict line goes where its PASS would.
        print(f"soak: FAIL: {failure}" if command == "soak" else f"bench/run: {failure}",
              file=sys.stdout if command == "soak" else sys.stderr)
        return 1
    except subprocess.CalledProcessError as error:
        print(f"bench/{command}: {' '.join(map(str, error.cmd))} failed with status {error.returncode}",
              file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"bench/{command}: interrupted", file=sys.stderr)
        return 130
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # a second Ctrl-C must not cut the clean-up short
        harness.close()
