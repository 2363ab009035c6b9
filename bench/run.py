"""bench/run: the phases, one after the other, and the table they fill."""

import datetime
import os
import re
import statistics
import time
from collections import defaultdict
from pathlib import Path

import counts
from feed import cadence
from fanout import FANOUT_SETTINGS, fanout_section
from feed_clock import FEED_SETTINGS, HEADER as FEED_HEADER, measure_feed_clock
from harness import (REPO, TOOL_PORT, TOOL_URL, Failure, context_switches, commit_text, cpu_seconds, install_missing,
                     output_of, progress, read, rss_kib, say, settings, tool_binary, wait_for)
from load import parse_hey
from report import draw_chart, markdown_rows, ms, print_table, ratio, summary, write_table
from servers import raise_file_limit, start_nginx

RUN_SETTINGS = {
    "seconds": ("BENCH_SECONDS", 10, 2, "length of each wrk run"),
    "rounds": ("BENCH_ROUNDS", 2, 1, "rounds of the interleaved wrk runs, tallyvane then nginx"),
    "cadence": ("BENCH_CADENCE_SECONDS", 30, 5, "datagram timestamps taken idle, and again under a flood"),
    "idle": ("BENCH_IDLE_SECONDS", 60, 5, "window for the idle CPU and context switches"),
    "connections": ("BENCH_CONNECTIONS", 10000, 1000, "idle keep-alive connections held open at once"),
    "exact": ("BENCH_EXACT_REQUESTS", 20000, 2000, "POSTs per concurrency in the exact score check (hey -n)"),
    "counted": ("BENCH_COUNTED_REQUESTS", 20000, 2000, "requests per system-call count (hey -n)"),
    **FEED_SETTINGS,
    **FANOUT_SETTINGS,
}
CONCURRENCIES = (1, 64, 1000)
FLOOD_CONNECTIONS = 64
NAMES = {"tv": "tallyvane", "ng": "nginx"}

def machine_facts(extra=""):
    cpu_model = re.search(r"^model name\s*: (.*)$", read("/proc/cpuinfo"), re.M)
    return (f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M UTC}, commit {commit_text()}; "
            f"{os.cpu_count()} cores, {cpu_model[1] if cpu_model else 'unknown CPU'}, Linux {os.uname().release}"
            + extra)


def feed_clock_section(h, binary, s, out):
    """The feed clock phase: its table printed, and appended to the Markdown at `out`."""
    rows, setup, notes = measure_feed_clock(h, binary, s)
    facts = machine_facts()
    print_table(facts, setup, rows, notes, FEED_HEADER)
    out.parent.mkdir(parents=True, exist_ok=True)
    with open(out, "a") as table:
        table.write("\n".join(["", "## The feed's clock against the floor", "", f"{facts}.", "", f"{setup}.", "",
                                *markdown_rows(FEED_HEADER, rows), *(f"- {text}" for text in notes), ""]) + "\n")


def bench_run(h, options):
    s = settings(RUN_SETTINGS, options.quick)
    if options.fanout:
        install_missing(["node-ws"], ["node"])
        out = Path(options.out or os.environ.get("BENCH_OUT") or REPO / "build" / "bench-fanout.md")
        out.unlink(missing_ok=True)
        fanout_section(h, s, machine_facts(), out)
        say(f"written to {out}")
        return 0
    if options.feed:
        install_missing(["wrk"], ["wrk"])
        binary = tool_binary(options.binary)
        out = Path(options.out or os.environ.get("BENCH_OUT") or REPO / "build" / "bench-feed.md")
        h.compile_helpers()
        out.unlink(missing_ok=True)
        feed_clock_section(h, binary, s, out)
        say(f"written to {out}")
        return 0
    probe_seconds = min(s.seconds, 5)
    install_missing(["wrk", "nginx-light", "hey", "python3-matplotlib", "linux-perf", "valgrind", "node-ws"],
                    ["wrk", "hey", "nginx", "perf", "valgrind", "callgrind_control"])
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

    # System calls per request, on every thread of each server.
    try:
        counts.measure_syscalls(h, servers, s.counted, results, note)
    except Failure as failure:
        note(f"no system call counts: {failure}")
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

    # Instructions per request: the tool under callgrind needs its port, so the tool of the
    # phases above stops first.
    h.end(h.tool)
    try:
        counts.measure_instructions(h, binary, udp_port, content_type, body, files, options.quick, results)
    except Failure as failure:
        note(f"no instruction counts: {failure}")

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
    counts.rows(results, pair, lambda label, key, scale, form: rows.append(
        (label, summary(results[f"{key}_tv"], scale, form), "-", "-")))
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

    nginx_version = output_of("nginx", "-v")[0].strip().rpartition(": ")[2]
    facts = machine_facts(f"; {nginx_version}, {' '.join(output_of('wrk', '-v')[0].split()[:2])}")
    setup = (f"wrk -t2 (-t1 at -c1) --timeout 10s, {s.seconds} s per run, {s.rounds} rounds interleaved "
             f"tallyvane/nginx; medians with (min..max) over the rounds; ratio = tallyvane / nginx; "
             f"{len(body)}-byte body; feed {s.cadence} s idle and {s.cadence} s under a flood of wrk "
             f"-c{FLOOD_CONNECTIONS} GET /state ({flood['GET']['rps']:.0f}/s) with wrk -c{FLOOD_CONNECTIONS} POST "
             f"/increment_home ({flood['POST']['rps']:.0f}/s); nginx's CPU, switches and RSS are its master's and "
             f"workers' together; idle window {s.idle} s; {probe_seconds} s probe with wrk -c1 while connections "
             f"are held; system calls per request: perf stat -e raw_syscalls:sys_enter on every thread around "
             f"hey -n {s.counted}; instructions per request: callgrind, the whole process, hey -n "
             f"{counts.LONG_RUN[options.quick]} minus hey -n {counts.SHORT_RUN[options.quick]} (nginx as one "
             f"process without a master)" + ("; the tool's standard output into a pipe that nobody reads (a paused console)"
                            if options.paused_console else ""))

    print_table(facts, setup, rows, notes)
    draw_chart(chart, results, CONCURRENCIES, idle_cadence, flood_cadence)
    write_table(out, chart, facts, setup, rows, notes)
    # Last, on a fresh tool: the feed's clock against the floor, idle and under 1,000 connections.
    feed_clock_section(h, binary, s, out)
    # And the bridge's fan-out to 1,000 WebSocket subscribers against Node.js ws and the floor.
    fanout_section(h, s, machine_facts(), out)
    say(f"written to {out} and {chart}")
    return 0
