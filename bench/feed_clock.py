"""The feed's clock against the floor: the tool with its clock running and a plain program that
sends one datagram a second on an absolute schedule, received side by side with the kernel's
stamps, first idle, then while wrk holds 1,000 connections against the control routes."""

import http.client
import time

from feed import schedule
from harness import TOOL_PORT, Failure, progress, say

FEED_SETTINGS = {
    "feed_idle": ("BENCH_FEED_SECONDS", 120, 20, "the feed and the floor side by side, idle"),
    "feed_flood": ("BENCH_FEED_FLOOD_SECONDS", 60, 15, "the same under 1,000 connections on the control routes"),
}
FLOOD_CONNECTIONS = 1000
HEADER = ("figure", "tallyvane", "floor", "ratio")


def start_clock():
    connection = http.client.HTTPConnection("127.0.0.1", TOOL_PORT, timeout=5)
    try:
        connection.request("POST", "/start")
        if (answer := connection.getresponse()).status != 200:
            raise Failure(f"POST /start answered {answer.status}")
    finally:
        connection.close()


def measure_feed_clock(h, binary, s):
    """Rows (figure, tallyvane, floor, ratio) and the setup's words. Needs port 8080 free."""
    tool_port, floor_port = h.start_receiver(3600, "feed"), h.start_receiver(3600, "floor")
    h.start_tool(binary, tool_port)
    start_clock()
    h.start_floor(floor_port, s.feed_idle + s.feed_flood + 30)
    time.sleep(1.5)  # a first datagram of each before the windows open
    windows = {}

    def window(name, seconds, load=None):
        marks = {who: len(h.stamps(who)) for who in ("feed", "floor")}
        with progress(f"feed clock, {name}: {seconds} s", seconds):
            time.sleep(seconds) if load is None else load()
        windows[name] = {who: schedule(h.stamps(who)[mark:]) for who, mark in marks.items()}

    def flood():
        half = FLOOD_CONNECTIONS // 2
        procs = {method: h.start_wrk(f"feed-flood-{method}", method, f"http://127.0.0.1:{TOOL_PORT}{path}", half,
                                     s.feed_flood)
                 for method, path in (("GET", "/state"), ("POST", "/increment_home"))}
        for method, proc in procs.items():
            result = h.wrk_result(proc, f"feed-flood-{method}", s.feed_flood)
            say(f"flood {method}: {result['rps']:.0f} requests/s")

    window("idle", s.feed_idle)
    window(f"{FLOOD_CONNECTIONS} connections", s.feed_flood, flood)
    h.check_tool(" during the feed clock phase")
    errors = h.text("tallyvane.err").strip()
    h.end(h.tool)

    rows = []
    for name, pair in windows.items():
        tool, floor = pair["feed"], pair["floor"]
        for label, figure, form in (("drift of the last datagram ms", "drift_ms", "+.3f"),
                                    ("drift ppm", "drift_ppm", "+.1f"),
                                    ("median interval ms", "median", ".3f"),
                                    ("p99 |interval - 1000| ms", "p99", ".3f"),
                                    ("max |interval - 1000| ms", "max", ".3f")):
            a, b = getattr(tool, figure), getattr(floor, figure)
            ratio = f"{abs(a) / abs(b):.2f}" if figure not in ("drift_ppm", "median") and b else "-"
            rows.append((f"{name}, {tool.count} datagrams: {label}", format(a, form), format(b, form), ratio))
    setup = (f"feed clock: the tool (clock running, {binary}) and bench/helpers.c udp-floor (clock_nanosleep "
             f"TIMER_ABSTIME on CLOCK_MONOTONIC, default scheduling and timer slack) each to a udp-stamps receiver on "
             f"127.0.0.1 (SO_TIMESTAMPNS, the kernel's arrival time), {s.feed_idle} s idle, then {s.feed_flood} s "
             f"under wrk -c{FLOOD_CONNECTIONS // 2} GET /state with wrk -c{FLOOD_CONNECTIONS // 2} POST "
             f"/increment_home; drift: the last datagram against the first plus whole seconds, negative when the "
             f"feed runs slow; ratio = tallyvane / floor")
    notes = [f"tallyvane's standard error in the feed clock phase: {' '.join(errors.splitlines())[:400]}"] if errors else []
    return rows, setup, notes
