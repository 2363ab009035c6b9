"""docs/state-datagram.schema.json against real datagrams of the tool and a table of wrong ones,
with Debian's python3-jsonschema as the validator.

    schema_test.py TOOL_BINARY SCHEMA

Starts the tool (it listens on 8080), drives the match through the control routes and
validates the datagrams it sends to a UDP socket of this test's own."""

import copy
import http.client
import json
import signal
import socket
import subprocess
import sys
import time
import unittest

import jsonschema

TOOL, SCHEMA = sys.argv[1], sys.argv[2]
INT32_MAX = 2**31 - 1
INT32_MIN = -(2**31)


def post(path):
    connection = http.client.HTTPConnection("127.0.0.1", 8080, timeout=5)
    try:
        connection.request("POST", path)
        return connection.getresponse().status
    finally:
        connection.close()


def wait_until_serving(tool, deadline):
    while time.monotonic() < deadline and tool.poll() is None:
        connection = http.client.HTTPConnection("127.0.0.1", 8080, timeout=1)
        try:
            connection.request("GET", "/state")
            if connection.getresponse().status == 200:
                return True
        except OSError:
            time.sleep(0.05)
        finally:
            connection.close()
    return False


def capture_datagrams(count):
    """Datagrams of a running match with a penalty, an away goal and a negative period."""
    display = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    display.bind(("127.0.0.1", 0))
    display.settimeout(10)
    tool = subprocess.Popen([TOOL, "127.0.0.1:%d" % display.getsockname()[1]],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_until_serving(tool, time.monotonic() + 10):
            raise RuntimeError("the tool did not start serving")
        texts = [display.recv(65536)]
        for path in ["/start", "/penalty_home/1", "/penalty_away/2", "/increment_away",
                     "/decrement_period", "/decrement_period", "/decrement_period"]:
            if post(path) != 200:
                raise RuntimeError("POST %s failed" % path)
        while len(texts) < count:
            texts.append(display.recv(65536))
        return texts
    finally:
        tool.send_signal(signal.SIGTERM)
        tool.wait(10)
        display.close()


class StateDatagramSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)
        cls.texts = capture_datagrams(4)
        cls.real = [json.loads(text) for text in cls.texts]

    def test_real_datagrams_are_valid(self):
        for datagram in self.real:
            errors = [e.message for e in self.validator.iter_errors(datagram)]
            self.assertEqual(errors, [], datagram)
        last = self.real[-1]
        # The controls took effect, so these are not only the start-up state.
        self.assertTrue(last["mainClockIsRunning"])
        self.assertLess(last["period"], 0)
        self.assertTrue(0 < last["penHome1"] < 120, last)

    def test_edges_of_the_ranges_are_valid(self):
        edges = [
            {"mainClock": 1}, {"mainClock": 1200}, {"penAway1": 120}, {"penHome2": 0},
            {"period": INT32_MIN}, {"period": INT32_MAX}, {"period": 0},
            {"scoreHome": 2}, {"scoreHome": INT32_MAX}, {"scoreAway": 0}, {"scoreAway": INT32_MAX},
        ]
        for change in edges:
            datagram = dict(self.real[0], **change)
            self.assertTrue(self.validator.is_valid(datagram), change)

    def test_wrong_datagrams_are_refused(self):
        def without(key):
            datagram = copy.deepcopy(self.real[0])
            del datagram[key]
            return datagram

        def changed(**values):
            return dict(self.real[0], **values)

        wrong = {
            "missing mainClock": without("mainClock"),
            "missing mainClockIsRunning": without("mainClockIsRunning"),
            "missing scoreHome": without("scoreHome"),
            "extra member": changed(sequence=7),
            "clock at 0": changed(mainClock=0),
            "clock above a period": changed(mainClock=1201),
            "clock as a string": changed(mainClock="1200"),
            "clock with a fraction": changed(mainClock=1199.5),
            "flag as a number": changed(mainClockIsRunning=1),
            "flag as a string": changed(mainClockIsRunning="true"),
            "penalty above 120": changed(penAway2=121),
            "negative penalty": changed(penHome1=-1),
            "penalty as null": changed(penAway1=None),
            "period beyond 32 bits": changed(period=INT32_MAX + 1),
            "period below 32 bits": changed(period=INT32_MIN - 1),
            "home below its start": changed(scoreHome=1),
            "negative away score": changed(scoreAway=-1),
            "score beyond 32 bits": changed(scoreAway=INT32_MAX + 1),
            "an array": [self.real[0]],
            "a string": self.texts[0].decode(),
            "null": None,
            "empty object": {},
        }
        for name, datagram in wrong.items():
            self.assertFalse(self.validator.is_valid(datagram), name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
