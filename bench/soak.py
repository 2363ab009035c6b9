"""bench/soak: mixed load, slow clients and malformed requests at once, then the checks."""

import contextlib
import http.client
import os
import re
import signal
import socket
import threading
import time
from collections import Counter, defaultdict

from feed import cadence
from harness import (TOOL_PORT, TOOL_URL, Failure, commit_text, descriptors, in_background, install_missing,
                     nearest_rank, progress, say, settings, status_value, tool_binary)
from load import parse_hey, parse_wrk
from report import ms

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
