#!/usr/bin/env python3
"""What tallyvane-judge reports for displays of known latency, through the real bridge and
headless Chromium on this machine.

    bench/judge_precision.py [--datagrams 120] [--speed 1] [--bin build/src]

Three pages, each judged on a running clock of N datagrams: the test display showing every
datagram 250 ms after it arrives (tests/judge/pages/test_display.html?delay=250), the same page
showing it at once, and the bridge's reference display. For each: the verdicts, and the DOM and
screen latency of mainClock (median, p95, p99, max) as the judge's summary gives them. The bridge
listens on ports of its own (127.0.0.1:18081, datagrams on 25901), so no namespace is needed.

A figure, not a test: the machine's load moves the tails."""
import argparse
import json
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
PAGE = (HERE.parent / "tests" / "judge" / "pages" / "test_display.html").as_uri()
HTTP, UDP = 18081, 25901


def judge(binary, scenario, url, speed):
    done = subprocess.run([binary, "--json", "--speed", str(speed), scenario, url, f"127.0.0.1:{UDP}"],
                          capture_output=True, text=True, timeout=3600)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    if not lines or "summary" not in lines[-1]:
        raise SystemExit(f"tallyvane-judge gave no summary ({done.returncode}): {done.stderr}")
    return lines[-1]["summary"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--datagrams", type=int, default=120)
    parser.add_argument("--speed", type=float, default=1)
    parser.add_argument("--bin", default=str(HERE.parent / "build" / "src"))
    args = parser.parse_args()
    feed = f"ws://127.0.0.1:{HTTP}/feed"
    pages = [("250 ms behind", f"{PAGE}?delay=250&feed={feed}"),
             ("at once", f"{PAGE}?feed={feed}"),
             ("reference display", f"http://127.0.0.1:{HTTP}/")]
    with tempfile.TemporaryDirectory() as directory:
        scenario = pathlib.Path(directory) / "clock.play"
        scenario.write_text(f"start\nwait {args.datagrams}\n")
        bridge = subprocess.Popen([f"{args.bin}/tallyvane-bridge", "--quiet", "--listen", f"127.0.0.1:{HTTP}",
                                   str(UDP)], stdout=subprocess.PIPE, text=True)
        try:
            bridge.stdout.readline()
            print(f"{args.datagrams} datagrams at --speed {args.speed:g}; mainClock, ms")
            print(f"{'page':20} {'ok/judged':>10} {'offset':>7}  "
                  f"{'DOM p50':>8} {'p95':>7} {'p99':>7} {'max':>7}  {'screen p50':>10} {'p99':>7}")
            for name, url in pages:
                summary = judge(f"{args.bin}/tallyvane-judge", str(scenario), url, args.speed)
                clock = summary["members"]["mainClock"]
                dom, screen = clock["dom_ms"] or {}, clock["screen_ms"] or {}
                cell = lambda stats, key: f"{stats[key]:.1f}" if stats.get(key) is not None else "-"
                print(f"{name:20} {clock['ok']:>4}/{clock['judged']:<5} {summary['offset_ms']:>7.2f}  "
                      f"{cell(dom, 'median'):>8} {cell(dom, 'p95'):>7} {cell(dom, 'p99'):>7} {cell(dom, 'max'):>7}  "
                      f"{cell(screen, 'median'):>10} {cell(screen, 'p99'):>7}", flush=True)
        finally:
            bridge.terminate()
            bridge.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
