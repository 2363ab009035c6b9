"""The figures that do not move with the machine's load: system calls per request (perf's
system-call tracepoints on every thread, around a hey run) and user-space instructions per
request of the whole process (callgrind, the difference of a short and a long hey run, which
cancels start-up and connection set-up)."""

import glob
import signal
import time

from harness import TOOL_PORT, Failure, group_pids, progress, say, wait_for
from load import hey
from servers import nginx_command

# The calls a keep-alive request may cost; the rest are in the total only.
SYSCALLS = ("epoll_wait", "epoll_pwait", "recvfrom", "read", "sendmsg", "writev", "sendto", "write", "epoll_ctl",
            "futex")
CONCURRENCIES = (1, 64)
REQUESTS = {"GET": "/state", "POST": "/increment_home"}  # nginx answers only the GET
# The callgrind runs' lengths, by --quick.
SHORT_RUN, LONG_RUN = {False: 2000, True: 200}, {False: 22000, True: 2200}


def syscalls_per_request(h, pids, url, method, connections, requests):
    """The total, and the commonest calls, per request while hey sends `requests` requests."""
    events = ["raw_syscalls:sys_enter", *(f"syscalls:sys_enter_{name}" for name in SYSCALLS)]
    out = h.tmp / "perf.csv"
    out.unlink(missing_ok=True)
    perf = h.start(["perf", "stat", "-x", ",", "-o", out, "-e", ",".join(events), "-p", ",".join(map(str, pids))],
                   out="perf.out")
    time.sleep(0.5)  # perf attaches to every thread
    if perf.poll() is not None:
        raise Failure(f"perf stat failed: {h.text('perf.out').strip()[-300:]}")
    try:
        requests = hey(h, url, method, connections, requests)
    finally:
        perf.send_signal(signal.SIGINT)
        h.finish(perf, 10)
    counts = {}
    for line in (out.read_text() if out.exists() else "").splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[0].isdigit():
            counts[fields[2].rpartition(":")[2].removeprefix("sys_enter_")] = int(fields[0]) / requests
    if "sys_enter" not in counts:
        raise Failure(f"no system call count from perf: {h.text('perf.out').strip()[-300:]}")
    total = counts.pop("sys_enter")
    return total, {name: value for name, value in counts.items() if value >= 0.05}


def instructions_per_request(h, name, argv, port, runs, short, long):
    """Starts argv under callgrind, then for each (method, path, connections) of `runs` the
    instructions of (a hey run of `long` requests - one of `short`) / (long - short)."""
    prefix = h.tmp / f"callgrind-{name}.out"
    proc = h.start(["valgrind", "--tool=callgrind", f"--callgrind-out-file={prefix}", *argv], out=f"{name}.callgrind")
    try:
        h.wait_for_state(proc, port, f"{name} under callgrind", f"{name}.callgrind", seconds=60)
        url = f"http://127.0.0.1:{port}"
        figures = {}
        for method, path, connections in runs:
            hey(h, f"{url}{path}", method, connections, 200)  # warm: caches, the heap
            totals, sent = [], []
            for n in (short, long):
                _callgrind_control(h, "-z", proc.pid)
                sent.append(hey(h, f"{url}{path}", method, connections, n))
                before = set(glob.glob(f"{prefix}.*"))
                _callgrind_control(h, "-d", proc.pid)
                if not (dumps := wait_for(lambda: set(glob.glob(f"{prefix}.*")) - before, 30)):
                    raise Failure(f"callgrind wrote no dump for {name}")
                totals.append(_callgrind_total(h, max(dumps, key=lambda dump: int(dump.rpartition(".")[2]))))
            figures[method, connections] = (totals[1] - totals[0]) / (sent[1] - sent[0])
        return figures
    finally:
        h.end(proc, grace=30)


def _callgrind_control(h, option, pid):
    if h.finish(h.start(["callgrind_control", option, pid], out="callgrind_control"), 60) != 0:
        raise Failure(f"callgrind_control {option} failed: {h.text('callgrind_control').strip()[-300:]}")


def _callgrind_total(h, path):
    # The dump is complete once its totals line is there.
    def total():
        for line in h.text(path).splitlines():
            if line.startswith(("summary: ", "totals: ")):
                return int(line.split()[1])
        return None

    if (found := wait_for(total, 10)) is None:
        raise Failure(f"no total in {path}")
    return found


def measure_syscalls(h, servers, requests, results, note):
    """While both servers run: results[f"sys_{method}{c}_{key}"], the breakdown in notes."""
    for key, (url, group) in servers.items():
        for method, path in REQUESTS.items():
            if key == "ng" and method != "GET":
                continue
            for c in CONCURRENCIES:
                say(f"system calls per request: hey -n {requests} -c {c} {method} {path} to {key}")
                total, parts = syscalls_per_request(h, group_pids(group), f"{url}{path}", method, c, requests)
                results[f"sys_{method}{c}_{key}"].append(total)
                note(f"system calls per request, {key} {method} -c{c}: {total:.2f} = " + ", ".join(
                    f"{value:.2f} {name}" for name, value in sorted(parts.items(), key=lambda p: -p[1])))


def measure_instructions(h, binary, udp_port, content_type, body, files, quick, results):
    """Port 8080 must be free: the tool under callgrind takes it. results[f"ins_{method}{c}_{key}"]."""
    short, long = SHORT_RUN[quick], LONG_RUN[quick]
    runs = [(method, path, c) for method, path in REQUESTS.items() for c in CONCURRENCIES]
    with progress(f"instructions per request under callgrind: hey -n {long} minus hey -n {short}, each server",
                  60 if quick else 240):
        figures = {"tv": instructions_per_request(h, "tallyvane", [binary, f"127.0.0.1:{udp_port}"], TOOL_PORT,
                                                  runs, short, long)}
        port, argv = nginx_command(h, content_type, body, files, name="nginx-single", single=True)
        figures["ng"] = instructions_per_request(h, "nginx", argv, port, [r for r in runs if r[0] == "GET"], short,
                                                 long)
    for key, values in figures.items():
        for (method, c), value in values.items():
            results[f"ins_{method}{c}_{key}"].append(value)


def rows(results, pair, single):
    """The table's rows: pair() for figures both servers have, single() for the tool's alone."""
    for c in CONCURRENCIES:
        pair(f"GET /state -c{c}: system calls/request", f"sys_GET{c}", 1, ".2f")
    for c in CONCURRENCIES:
        single(f"POST /increment_home -c{c}: system calls/request", f"sys_POST{c}", 1, ".2f")
    for c in CONCURRENCIES:
        pair(f"GET /state -c{c}: instructions/request", f"ins_GET{c}", 1, ".0f")
    for c in CONCURRENCIES:
        single(f"POST /increment_home -c{c}: instructions/request", f"ins_POST{c}", 1, ".0f")

