"""The entry of bench/run and bench/soak: options, signals, and the harness that ends every child.

wrk, hey and slowhttptest make the load; bench/helpers.c takes the datagram timestamps, holds
thousands of idle connections and times probes on fresh connections; perf and callgrind count
system calls and instructions. The modules beside this one start them, read /proc, and turn what
they report into one table (and, for bench/run, one chart)."""

import argparse
import signal
import subprocess
import sys

import feed
import harness
import load
import servers
from harness import Failure
from run import RUN_SETTINGS, bench_run
from soak import SOAK_SETTINGS, bench_soak


class Harness(harness.Processes, feed.Receiver, servers.Tool, load.Load):
    """One run's temporary directory, its children, the datagram receiver and the tool."""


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
        parser.add_argument("--feed", action="store_true",
                            help="only the feed's clock against the floor (drift and jitter, idle and under a flood)")
        parser.add_argument("--fanout", action="store_true",
                            help="only tallyvane-bridge's fan-out to 1,000 WebSocket subscribers, against Node.js ws and "
                                 "the floor")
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
