"""The "text" member of tallyvane-watch --json gives back every datagram byte for byte, read as
a Python program reads it: json.loads(line)["text"].encode("utf-8", "surrogateescape").

    watch_text_test.py WATCH_BINARY"""

import json
import random
import socket
import subprocess
import sys
import time
import unittest

WATCH = sys.argv[1]

DATAGRAMS = [
    b"",
    b'{"mainClock":1200,"mainClockIsRunning":false,"penAway1":0,"penAway2":0,"penHome1":0,'
    b'"penHome2":0,"period":1,"scoreAway":0,"scoreHome":2}',
    b'quote " backslash \\ slash / NUL \x00 escape \x1b[2J unit separator \x1f delete \x7f',
    "\u00e9 \u20ac \U0001F600 \u2028".encode("utf-8"),
    b"\xed\xa0\x80",          # an encoded surrogate: not UTF-8
    b"\xed\x9f\xbf",          # the character just below the surrogates
    b"\xc0\xaf \xe0\x80\xaf",  # overlong forms
    b"\xf4\x90\x80\x80",      # above U+10FFFF
    b"cut \xe2\x82",          # a character cut short
    b"\xff\xfe\x80",
    bytes(range(256)),
    bytes(random.Random(7).randrange(256) for _ in range(65507)),  # the largest IPv4 UDP payload
]


def bound(port):
    wanted = "0100007F:%04X " % port
    with open("/proc/net/udp", encoding="ascii") as table:
        return any(wanted in line for line in table)


class WatchText(unittest.TestCase):
    def test_every_datagram_comes_back_byte_for_byte(self):
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        watch = subprocess.Popen(
            [WATCH, "--json", "--tolerance", "1000000", "--count", str(len(DATAGRAMS)), "127.0.0.1:%d" % port],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 10
            while not bound(port) and watch.poll() is None and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertTrue(bound(port), "the watcher did not bind")
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            for datagram in DATAGRAMS:
                sender.sendto(datagram, ("127.0.0.1", port))
            sender.close()
            out, err = watch.communicate(timeout=20)
        finally:
            if watch.poll() is None:
                watch.kill()
                watch.wait()
        # The lines are UTF-8, each byte outside it written as an escape; U+2028 and the like
        # are not line ends here.
        lines = out.decode("utf-8").split("\n")[:-1]
        self.assertEqual(len(lines), len(DATAGRAMS) + 1, err)
        for datagram, line in zip(DATAGRAMS, lines):
            record = json.loads(line)
            self.assertEqual(record["bytes"], len(datagram))
            self.assertEqual(record["text"].encode("utf-8", "surrogateescape"), datagram, line[:200])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
