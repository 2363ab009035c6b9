"""The feed's side of the benches: a receiver that stamps every datagram, and the cadence of
those stamps."""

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


class Receiver:
    """The display: bench/helpers.c's udp-stamps, started by a Processes harness."""

    def start_receiver(self, lifetime):
        """The display: a timestamp line per datagram, for at most `lifetime` seconds."""
        self.start([self.helpers, "udp-stamps", self.tmp / "udp.port", lifetime], out="stamps", err="udp.err",
                   end_with_parent=True)
        if not wait_for(lambda: self.text("udp.port").strip(), 5):
            raise Failure(f"the UDP receiver did not start: {self.text('udp.err')}")
        return int(self.text("udp.port"))

    def stamps(self):
        """Monotonic nanoseconds of every datagram received so far."""
        return [int(line.split()[0]) for line in self.text("stamps").splitlines() if line.strip()]
