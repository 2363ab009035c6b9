"""The bridge's fan-out against the way a display builder writes it today and against the floor:
tallyvane-bridge, a Node.js `ws` broadcast server reading the UDP port (bench/fanout_node.cjs,
Debian's node-ws) and a bare epoll loop that writes the one frame to each socket
(bench/fanout_floor.c), each in turn with the same 1,000 WebSocket subscribers of
bench/fanout_client.c on 127.0.0.1, in interleaved rounds. The figure: from a datagram's sendto to
the moment the last subscriber has read it. Also each server's memory with the subscribers
connected and idle."""

import os
import socket
import statistics
import subprocess
import time

from harness import REPO, Failure, free_port, nearest_rank, progress, rss_kib, say

FANOUT_SETTINGS = {
    "fanout_subscribers": ("BENCH_FANOUT_SUBSCRIBERS", 1000, 1000, "WebSocket subscribers of each fan-out server"),
    "fanout_datagrams": ("BENCH_FANOUT_DATAGRAMS", 400, 60, "datagrams per fan-out round, 50 ms apart"),
    "fanout_rounds": ("BENCH_FANOUT_ROUNDS", 3, 1, "rounds of the fan-out, bridge, Node.js and floor in turn"),
}
HEADER = ("figure", "tallyvane-bridge", "Node.js ws", "floor", "bridge / ws", "bridge / floor")
INTERVAL_MS = 50
IDLE_MS = 1500  # subscribers connected and idle while the server's memory is read
NODE_MODULES = "/usr/share/nodejs"  # where Debian's node-ws installs `ws`


def bridge_binary():
    binary = REPO / "build" / "src" / "tallyvane-bridge"
    if not os.access(binary, os.X_OK):
        say(f"building {binary}")
        subprocess.run([REPO / "scripts" / "build", "--target", "tallyvane-bridge"], check=True, stdout=subprocess.DEVNULL)
    return binary


def accepting(port, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def one_round(h, name, argv, http_port, udp_port, s, env=None):
    """The latencies in microseconds (None for a datagram some subscriber never got) and the
    server's RSS in KiB before and with its subscribers."""
    server = h.start(argv, out=f"fanout-{name}.out", env=env)
    if not accepting(http_port):
        raise Failure(f"{name} does not accept on 127.0.0.1:{http_port}: {h.text(f'fanout-{name}.out')[:300]}")
    time.sleep(0.3)
    before = rss_kib(server.pid)
    client = h.start([h.tmp / "fanout_client", http_port, udp_port, s.fanout_subscribers,
                      s.fanout_datagrams, INTERVAL_MS, IDLE_MS], out=f"fanout-{name}.lat", err=f"fanout-{name}.err")
    end = time.monotonic() + 60
    while "connected" not in h.text(f"fanout-{name}.err") and client.poll() is None and time.monotonic() < end:
        time.sleep(0.05)
    time.sleep(IDLE_MS / 2000)
    idle = rss_kib(server.pid)
    status = h.finish(client, 60 + s.fanout_datagrams * INTERVAL_MS / 1000)
    h.end(server)
    if status != 0:
        raise Failure(f"fan-out client against {name}: {h.text(f'fanout-{name}.err')[-300:]}")
    latencies = [int(line) for line in h.text(f"fanout-{name}.lat").split()]
    return [None if us < 0 else us for us in latencies], before, idle


def measure_fanout(h, s):
    """Rows of HEADER and the setup's words."""
    for program in ("fanout_client", "fanout_floor"):
        subprocess.run(["cc", "-O2", "-Wall", "-o", h.tmp / program, REPO / "bench" / f"{program}.c"], check=True)
    bridge = bridge_binary()
    node_env = dict(os.environ, NODE_PATH=NODE_MODULES)
    servers = {
        "bridge": lambda http, udp: [bridge, "--quiet", "--listen", f"127.0.0.1:{http}", f"127.0.0.1:{udp}"],
        "node": lambda http, udp: ["node", REPO / "bench" / "fanout_node.cjs", http, udp],
        "floor": lambda http, udp: [h.tmp / "fanout_floor", http, udp],
    }
    latencies = {name: [] for name in servers}
    memory = {name: [] for name in servers}
    seconds = s.fanout_rounds * len(servers) * (s.fanout_datagrams * INTERVAL_MS / 1000 + 5)
    with progress(f"fan-out to {s.fanout_subscribers} WebSocket subscribers", seconds):
        for _ in range(s.fanout_rounds):
            for name, argv in servers.items():
                http_port, udp_port = free_port(), free_port()
                got, before, idle = one_round(h, name, argv(http_port, udp_port), http_port, udp_port, s,
                                              node_env if name == "node" else None)
                latencies[name] += got
                memory[name].append((before, idle))

    rows = []
    figures = {}
    for name, values in latencies.items():
        delivered = sorted(v for v in values if v is not None)
        if not delivered:
            raise Failure(f"{name}: no datagram reached every subscriber")
        figures[name] = {
            "p50": statistics.median(delivered) / 1000,
            "p99": nearest_rank(delivered, 0.99) / 1000,
            "max": delivered[-1] / 1000,
            "lost": len(values) - len(delivered),
            "rss": statistics.median(idle for _, idle in memory[name]) / 1024,
            "extra": statistics.median(idle - before for before, idle in memory[name]) / 1024,
        }

    def row(label, key, form):
        b, n, f = (figures[name][key] for name in servers)
        rows.append((label, format(b, form), format(n, form), format(f, form),
                     f"{b / n:.2f}" if n else "-", f"{b / f:.2f}" if f else "-"))

    row("last subscriber's delivery p50 ms", "p50", ".2f")
    row("last subscriber's delivery p99 ms", "p99", ".2f")
    row("last subscriber's delivery max ms", "max", ".2f")
    row("datagrams some subscriber never got", "lost", "d")
    row(f"RSS with {s.fanout_subscribers} idle subscribers MiB", "rss", ".1f")
    row(f"RSS for the {s.fanout_subscribers} subscribers alone MiB", "extra", ".1f")
    node_version = subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()
    ws_version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "node-ws"], capture_output=True, text=True).stdout
    setup = (f"fan-out: {s.fanout_subscribers} WebSocket subscribers (bench/fanout_client.c, one epoll loop) on "
             f"127.0.0.1 to each server in turn, {s.fanout_rounds} rounds interleaved, {s.fanout_datagrams} "
             f"datagrams of 136 bytes per round, {INTERVAL_MS} ms apart; delivery: from the datagram's sendto to "
             f"the epoll_wait that reported the last subscriber's message, {len(latencies['bridge'])} datagrams "
             f"per server; tallyvane-bridge with one event loop per core; Node.js {node_version} with node-ws "
             f"{ws_version} (bench/fanout_node.cjs, as a display builder writes it); floor: bench/fanout_floor.c, one "
             f"thread, one frame built once, one write per socket; the client and the server share the two cores")
    return rows, setup


def verdict(rows):
    """Lines that say whether the bridge meets its marks: p99 below Node.js, within 1.5x of the
    floor, under 16 MiB for 1,000 idle subscribers."""
    by_label = {row[0]: row for row in rows}
    p99 = by_label["last subscriber's delivery p99 ms"]
    rss = next(row for label, row in by_label.items() if label.startswith("RSS with"))
    return [f"p99 {'below' if float(p99[4]) < 1 else 'NOT below'} Node.js ws ({p99[4]}x)",
            f"p99 {'within' if float(p99[5]) <= 1.5 else 'NOT within'} 1.5x of the floor ({p99[5]}x)",
            f"RSS {'under' if float(rss[1]) < 16 else 'NOT under'} 16 MiB ({rss[1]} MiB)"]


def fanout_section(h, s, facts, out):
    """The fan-out phase: its table printed, and appended to the Markdown at `out`."""
    from report import markdown_rows, print_table
    from servers import raise_file_limit

    raise_file_limit(s.fanout_subscribers)
    rows, setup = measure_fanout(h, s)
    notes = verdict(rows)
    print_table(facts, setup, rows, notes, HEADER)
    out.parent.mkdir(parents=True, exist_ok=True)
    with open(out, "a") as table:
        table.write("\n".join(["", "## The bridge's fan-out against Node.js ws and the floor", "", f"{facts}.", "",
                               f"{setup}.", "", *markdown_rows(HEADER, rows), "", *(f"- {text}" for text in notes),
                               ""]) + "\n")
