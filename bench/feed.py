"""The feed's side of the benches: a receiver that stamps every datagram, the floor sender, and
the cadence of those stamps."""

import statistics
from types import SimpleNamespace

from harness import Failure, nearest_rank, wait_for


def cadence(stamps_ns):
    """The datagrams' count; their intervals in ms (sorted), median, p99 and max; seconds without one."""
    gaps = sorted((b - a) / 1e6 for a, b in zip(stamps_ns, stamps_ns[1:]))
    return SimpleNamespace(count=len(stamps_ns), intervals=gaps,
                           median=statistics.median(gaps) if gaps else None,
                           p99=nearest_rank(gaps, 0.99) if gaps else None, max=max(gaps, default=None),
                           missed=sum(int(gap / 1000 + 0.5) - 1 for gap in gaps if gap > 1500))


def schedule(stamps_ns):
    """How well stamps keep a one-second schedule counted from the first: the drift of the last
    (ms behind, negative, or ahead of first + (n - 1) s) and in parts per million, the median
    interval, and the p99 and max of |interval - 1000 ms|."""
    if len(stamps_ns) < 3:
        raise Failure(f"only {len(stamps_ns)} datagrams to judge a schedule by")
    span_ms = (stamps_ns[-1] - stamps_ns[0]) / 1e6
    due_ms = 1000.0 * (len(stamps_ns) - 1)
    gaps = [(b - a) / 1e6 for a, b in zip(stamps_ns, stamps_ns[1:])]
    jitter = sorted(abs(gap - 1000) for gap in gaps)
    return SimpleNamespace(count=len(stamps_ns), seconds=due_ms / 1000, drift_ms=due_ms - span_ms,
                           drift_ppm=(due_ms - span_ms) / due_ms * 1e6, median=statistics.median(gaps),
                           p99=nearest_rank(jitter, 0.99), max=jitter[-1])


class Receiver:
    """Displays: bench/helpers.c's udp-stamps, and its floor sender, started by a Processes harness."""

    def start_receiver(self, lifetime, name="udp"):
        """A display: a timestamp line per datagram, for at most `lifetime` seconds."""
        self.start([self.helpers, "udp-stamps", self.tmp / f"{name}.port", lifetime], out=f"{name}.stamps",
                   err=f"{name}.err", end_with_parent=True)
        if not wait_for(lambda: self.text(f"{name}.port").strip(), 5):
            raise Failure(f"the UDP receiver did not start: {self.text(f'{name}.err')}")
        return int(self.text(f"{name}.port"))

    def start_floor(self, port, lifetime):
        """The floor: one datagram a second to port on an absolute schedule, for `lifetime` seconds."""
        return self.start([self.helpers, "udp-floor", port, lifetime], err="floor.err", end_with_parent=True)

    def stamps(self, name="udp"):
        """Monotonic nanoseconds of every datagram received so far."""
        return [int(line.split()[0]) for line in self.text(f"{name}.stamps").splitlines() if line.strip()]
