#!/usr/bin/env python3
"""How closely tallyvane-play and tallyvane-relay keep time, by the kernel's receive stamps
(SO_TIMESTAMPNS) on loopback.

    bench/companion_timing.py play  [--seconds 120] [--bin build/src]
        the player at --speed 1: each interval's error, and the last datagram's error against
        its schedule (the first datagram's arrival + k seconds)
    bench/companion_timing.py relay [--count 600] [--gap 100] [--delay 250] [--bin build/src]
        the relay's --delay: each copy's departure (stamped where it arrives) minus its
        original's arrival (stamped on a tap the sender feeds just before the relay) minus
        the delay

A figure, not a test: the machine's load moves the tails."""
import argparse, os, socket, struct, subprocess, sys, tempfile, time

SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def stamped_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    s.bind(("127.0.0.1", 0))
    return s


def receive(s):
    data, ancillary, _, _ = s.recvmsg(65536, 1024)
    for level, kind, raw in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            sec, nsec = struct.unpack("qq", raw[:16])
            return data, sec + nsec / 1e9
    raise SystemExit("no kernel stamp")


def show(name, values_ms):
    v = sorted(values_ms)
    rank = lambda p: v[min(len(v) - 1, max(0, -(-p * len(v) // 100) - 1))]  # nearest rank
    print(f"{name}: n={len(v)} p50={rank(50):.3f} p99={rank(99):.3f} max={v[-1]:.3f} ms")


def play(args):
    display = stamped_socket()
    with tempfile.NamedTemporaryFile("w", suffix=".play", delete=False) as scenario:
        scenario.write(f"wait {args.seconds + 1}\n")
    player = subprocess.Popen([os.path.join(args.bin, "tallyvane-play"), "--quiet", scenario.name,
                               str(display.getsockname()[1])])
    stamps = [receive(display)[1] for _ in range(args.seconds + 1)]
    player.wait()
    os.unlink(scenario.name)
    show("|interval - 1000 ms|", [abs((b - a) * 1e3 - 1000) for a, b in zip(stamps, stamps[1:])])
    print(f"last datagram: {((stamps[-1] - stamps[0]) - args.seconds) * 1e3:+.3f} ms against its schedule")


def sender(relay_port, tap_port, count, gap_ms):
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic() + 0.3
    for i in range(count):
        time.sleep(max(0, start + i * gap_ms / 1e3 - time.monotonic()))
        out.sendto(str(i).encode(), ("127.0.0.1", tap_port))
        out.sendto(str(i).encode(), ("127.0.0.1", relay_port))


def relay(args):
    import select
    display, tap = stamped_socket(), stamped_socket()
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    relay_port = probe.getsockname()[1]
    probe.close()
    relayed = subprocess.Popen([os.path.join(args.bin, "tallyvane-relay"), "--quiet", "--seed", "1", "--delay",
                                str(args.delay), str(relay_port), f"127.0.0.1:{display.getsockname()[1]}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    # The sender is a process of its own, so that this one's reads never hold it up.
    feeding = subprocess.Popen([sys.executable, __file__, "send", str(relay_port), str(tap.getsockname()[1]),
                                str(args.count), str(args.gap)])
    came, left = {}, {}
    while len(left) < args.count:
        ready, _, _ = select.select([display, tap], [], [], args.delay / 1e3 + 5)
        if not ready:
            break
        for s in ready:
            data, at = receive(s)
            (came if s is tap else left).setdefault(data, at)
    feeding.wait()
    relayed.terminate()
    relayed.wait()
    show("|departure - arrival - delay|", [abs((left[k] - came[k]) * 1e3 - args.delay) for k in left if k in came])


if __name__ == "__main__":
    if sys.argv[1:2] == ["send"]:
        sender(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
        sys.exit(0)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["play", "relay"])
    parser.add_argument("--bin", default="build/src")
    parser.add_argument("--seconds", type=int, default=120)
    parser.add_argument("--count", type=int, default=600)
    parser.add_argument("--gap", type=float, default=100)
    parser.add_argument("--delay", type=int, default=250)
    args = parser.parse_args()
    (play if args.what == "play" else relay)(args)
