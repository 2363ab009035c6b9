"""The load tools, wrk and hey: starting them and reading what they report."""

import os
import re
from collections import Counter

from harness import REPO, Failure, progress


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

def hey(h, url, method, connections, requests):
    """hey -n requests -c connections, which waits for every answer; fails unless each was a 2xx.
    hey gives each connection n/c requests, so n is first rounded up to a multiple of c; that n."""
    requests = -(-requests // connections) * connections
    if h.finish(h.start(["hey", "-n", requests, "-c", connections, "-m", method, url], out="hey"), 300) != 0:
        raise Failure(f"hey -c{connections} failed: {h.text('hey').strip()[-300:]}")
    statuses, errors = parse_hey(h.text("hey"))
    ok = sum(count for status, count in statuses.items() if 200 <= status < 300)
    if ok != requests or errors:
        raise Failure(f"hey -c{connections} {method} {url}: {ok} of {requests} answered 2xx, {errors} errors")
    return requests


class Load:
    """wrk runs, started by a Processes harness."""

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
