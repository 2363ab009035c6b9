#!/usr/bin/env python3
"""tallyvane-judge against pages of known behaviour, in real headless Chromium.

Usage: judge_pages_test.py JUDGE BRIDGE GROUP
  GROUP pages:    the test display's faults, each with exactly the verdicts it deserves, and the
                  ways a run fails (no Chromium, a page that does not load, bad selectors, a
                  Chromium killed mid-run), each one line and nothing left behind
  GROUP examples: the bridge's reference display judged ok for every example at speed 10, and
                  for roll-over.play at speed 1
  GROUP page:     what the judge reads of a page: a page that forges the judge's calls and bends
                  its clocks, elements that hold the right text but are not seen, a display of
                  web components read through its open shadow roots
Run in a network namespace of its own: the bridge takes its default ports.
"""
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
JUDGE, BRIDGE, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
PAGE = (HERE / "pages" / "test_display.html").as_uri()
COMPONENTS = (HERE / "pages" / "component_display.html").as_uri()
REFERENCE = "http://127.0.0.1:8081/"
EXAMPLES = HERE.parent.parent / "examples"

# Seven datagrams half a second apart at --speed 2: the clock running, a penalty of 1:05 and one
# of 0:03 running out, a goal for home on an even datagram and two for away on an even and an
# odd one, then the clock stopped.
SCENARIO = """\
set penHome1=65 penAway1=3
start
wait 1
goal home
wait 2
goal away
wait 1
goal away
wait 2
stop
wait 1
"""


class Bridge:
    def __enter__(self):
        self.process = subprocess.Popen([BRIDGE, "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("Receiving datagrams on 127.0.0.1:25835"):
            raise RuntimeError(f"tallyvane-bridge did not start: {line!r} {self.process.stderr.read()}")
        return self

    def __exit__(self, *exc):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


class JudgeRun:
    """One run of the judge with a TMPDIR of its own, to see that nothing is left in it."""

    def __init__(self, test, args, scenario=SCENARIO):
        self.test = test
        self.tmp = tempfile.TemporaryDirectory()
        test.addCleanup(self.tmp.cleanup)
        self.scenario = pathlib.Path(self.tmp.name) / "match.play"
        self.scenario.write_text(scenario)
        self.judge_tmp = pathlib.Path(self.tmp.name) / "tmp"
        self.judge_tmp.mkdir()
        self.args = [JUDGE, *[str(self.scenario) if a == "SCENARIO" else a for a in args]]
        self.env = dict(os.environ, TMPDIR=str(self.judge_tmp))

    def run(self, timeout=120):
        done = subprocess.run(self.args, capture_output=True, text=True, timeout=timeout, env=self.env)
        self.check_nothing_left()
        return done

    def start(self):
        return subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)

    def browsers(self):
        """Processes still running with this run's profile."""
        found = []
        for proc in pathlib.Path("/proc").iterdir():
            try:
                if proc.name.isdigit() and str(self.judge_tmp) in (proc / "cmdline").read_text(errors="replace"):
                    found.append(int(proc.name))
            except OSError:
                pass
        return found

    def check_nothing_left(self):
        deadline = time.monotonic() + 5
        while self.browsers() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.test.assertEqual(self.browsers(), [], "Chromium still runs after the judge ended")
        self.test.assertEqual(list(self.judge_tmp.iterdir()), [], "the judge left files behind")


def json_run(test, done):
    """The datagram lines and the summary of a --json run."""
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    test.assertTrue(lines and "summary" in lines[-1], done.stdout + done.stderr)
    return lines[:-1], lines[-1]["summary"]


def verdicts(datagrams, member):
    """The member's verdicts by datagram number."""
    return {d["datagram"]: d["members"][member]["verdict"] for d in datagrams if member in d["members"]}


class WithBridge(unittest.TestCase):
    # A bridge of its own for every test: a new subscriber gets the latest datagram first, and
    # the pages' faults count the datagrams they get.
    def setUp(self):
        self.bridge = Bridge().__enter__()
        self.addCleanup(self.bridge.__exit__, None, None, None)

    def judge(self, query, *options, speed="2", page=PAGE):
        done = JudgeRun(self, ["--json", "--speed", speed, *options, "SCENARIO", page + query]).run()
        self.assertEqual(done.stderr, "", "nothing of Chromium's reaches standard error")
        datagrams, summary = json_run(self, done)
        self.assertEqual(summary["datagrams"], 7)
        self.assertEqual([d["datagram"] for d in datagrams], list(range(1, 8)))
        return done.returncode, datagrams, summary


class Pages(WithBridge):
    def test_a_page_that_shows_each_datagram_at_once_is_ok_throughout(self):
        status, datagrams, summary = self.judge("?")
        self.assertEqual(status, 0, summary)
        self.assertEqual(summary["unjudged"], [])
        clock = summary["members"]["mainClock"]
        self.assertEqual((clock["judged"], clock["ok"]), (7, 7))
        self.assertEqual({name: m["flicker"] for name, m in summary["members"].items() if m["flicker"]}, {})
        self.assertLess(clock["dom_ms"]["median"], 100)
        # What the page shows is on the screen no earlier than in the DOM.
        for d in datagrams:
            for m in d["members"].values():
                self.assertEqual(m["shown"], m["expected"])
                if m["screen_ms"] is not None:
                    self.assertGreaterEqual(m["screen_ms"], m["dom_ms"])
        self.assertEqual(datagrams[0]["members"]["mainClock"]["expected"], "20:00")
        self.assertEqual(datagrams[0]["members"]["penHome1"]["expected"], "1:05")
        self.assertEqual(datagrams[0]["members"]["mainClockIsRunning"]["expected"], "running")

    def test_a_page_250_ms_behind_is_ok_and_measured_250_ms_late_even_after_the_next_datagram(self):
        # At --speed 5 each text shows only after the next datagram left.
        status, datagrams, summary = self.judge("?delay=250", speed="5")
        self.assertEqual(status, 0, summary)
        for d in datagrams:
            for name, m in d["members"].items():
                self.assertEqual(m["verdict"], "ok", (d["datagram"], name))
                # Never sooner than the page's own delay (but for the blank penalties it showed
                # before the first datagram); the median close to it.
                if m["expected"] != "":
                    self.assertGreaterEqual(m["dom_ms"], 245, (d["datagram"], name))
        self.assertLess(summary["members"]["mainClock"]["dom_ms"]["median"], 350)

    def test_a_clock_one_datagram_behind_is_late_and_its_last_text_wrong(self):
        status, datagrams, summary = self.judge("?clockBehind", "--deadline", "300")
        self.assertEqual(status, 1)
        self.assertEqual(verdicts(datagrams, "mainClock"),
                         {1: "ok", 2: "late", 3: "late", 4: "late", 5: "late", 6: "late", 7: "wrong"})
        for d in datagrams[1:6]:
            self.assertGreater(d["members"]["mainClock"]["dom_ms"], 400)
        last = datagrams[6]["members"]["mainClock"]
        self.assertEqual((last["expected"], last["shown"], last["dom_ms"]), ("19:54", "19:55", None))
        others = [s for name, s in summary["members"].items() if name != "mainClock"]
        self.assertTrue(all(s["ok"] == s["judged"] for s in others), summary)

    def test_penalties_shown_as_seconds_are_wrong_and_their_texts_flicker(self):
        status, datagrams, summary = self.judge("?penaltySeconds")
        self.assertEqual(status, 1)
        self.assertEqual(set(verdicts(datagrams, "penHome1").values()), {"wrong"})
        self.assertEqual(verdicts(datagrams, "penAway1"), {1: "wrong", 2: "wrong", 3: "wrong", 4: "ok"})
        first = datagrams[0]["members"]["penHome1"]
        self.assertEqual((first["expected"], first["shown"]), ("1:05", "65"))
        self.assertEqual(summary["members"]["penHome1"]["flicker"], 7)
        self.assertEqual(summary["members"]["penAway1"]["flicker"], 3)
        self.assertEqual(summary["members"]["mainClock"]["ok"], 7)

    def test_a_score_taken_from_every_other_datagram_is_late_or_wrong_where_it_missed_one(self):
        status, datagrams, summary = self.judge("?scoreEveryOther", "--deadline", "300")
        self.assertEqual(status, 1)
        self.assertEqual(verdicts(datagrams, "scoreHome"), {1: "ok", 2: "late"})
        self.assertEqual(verdicts(datagrams, "scoreAway"), {1: "ok", 4: "wrong", 5: "ok"})
        missed = datagrams[3]["members"]["scoreAway"]
        self.assertEqual((missed["expected"], missed["shown"]), ("1", "0"))
        self.assertEqual(summary["members"]["mainClock"]["ok"], 7)

    def test_members_without_an_element_are_not_judged_and_named(self):
        status, _, summary = self.judge("?noPenalties")
        self.assertEqual(status, 0)
        self.assertEqual(summary["unjudged"], ["penAway1", "penAway2", "penHome1", "penHome2"])
        self.assertNotIn("penHome1", summary["members"])

    def test_the_lines_for_a_terminal_and_the_junit_report(self):
        report = pathlib.Path(tempfile.mkdtemp()) / "judge.xml"
        self.addCleanup(lambda: report.unlink(missing_ok=True))
        done = JudgeRun(self, ["--speed", "2", "--junit", str(report), "SCENARIO", PAGE + "?clockBehind"]).run()
        self.assertEqual(done.returncode, 1)
        lines = done.stdout.splitlines()
        self.assertTrue(lines[0].startswith("1 "), lines[0])
        self.assertIn("late", lines[1])
        xml = report.read_text()
        self.assertRegex(xml, r'<testcase [^>]*name="mainClock"')
        self.assertIn("<failure", xml)
        self.assertRegex(xml, r'<testsuite name="tallyvane-judge"[^>]* failures="1"')

    def empty_page(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        page = pathlib.Path(directory.name) / "empty.html"
        page.write_text("<!DOCTYPE html><title>nothing</title><p>no scoreboard here</p>")
        return page.as_uri()

    def test_each_way_a_run_fails_is_one_line_with_its_status_and_leaves_nothing_behind(self):
        cases = [
            ("no chromium", ["--chromium", "/nonexistent/chromium", "SCENARIO", PAGE], 2, "/nonexistent/chromium"),
            ("no page", ["SCENARIO", "http://127.0.0.1:9/"], 2, "did not load"),
            ("page not found", ["SCENARIO", "http://127.0.0.1:8081/nothing"], 2, "did not load: HTTP 404"),
            ("bad selector", ["--field", "mainClock=#[", "SCENARIO", PAGE], 2, "is not a CSS selector"),
            ("selector of nothing", ["--field", "mainClock=#nothing", "SCENARIO", PAGE], 2, "matches nothing"),
            ("no members", ["SCENARIO", self.empty_page()], 2, "--field"),
        ]
        for name, args, status, says in cases:
            with self.subTest(name):
                done = JudgeRun(self, args).run()
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertTrue(done.stderr.startswith("tallyvane-judge: "), done.stderr)
                self.assertIn(says, done.stderr)
                self.assertEqual(done.stdout, "")

    def test_ctrl_c_ends_the_play_and_judges_what_was_sent(self):
        run = JudgeRun(self, ["--json", "--speed", "4", "SCENARIO", PAGE], scenario="start\nwait 60\n")
        judge = run.start()
        try:
            for _ in range(3):
                self.assertIn('"datagram":', judge.stdout.readline())
            judge.send_signal(signal.SIGINT)
            stdout, stderr = judge.communicate(timeout=20)
        finally:
            judge.kill()
        self.assertEqual((judge.returncode, stderr), (0, ""))
        lines = [json.loads(line) for line in stdout.splitlines()]
        summary = lines[-1]["summary"]
        self.assertLess(summary["datagrams"], 20)
        self.assertEqual(summary["members"]["mainClock"]["ok"], summary["datagrams"])
        run.check_nothing_left()

    def test_a_chromium_killed_mid_run_ends_the_run_with_one_line_and_status_1(self):
        run = JudgeRun(self, ["--json", "SCENARIO", PAGE], scenario="start\nwait 60\n")
        judge = run.start()
        try:
            self.assertIn('"datagram":1', judge.stdout.readline())
            for pid in run.browsers():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            _, stderr = judge.communicate(timeout=20)
        finally:
            judge.kill()
        self.assertEqual(judge.returncode, 1)
        self.assertEqual(len(stderr.splitlines()), 1, stderr)
        self.assertIn("Chromium", stderr)
        run.check_nothing_left()


class PageReading(WithBridge):
    def assert_all_ok(self, datagrams, summary):
        faults = [(d["datagram"], name, m) for d in datagrams for name, m in d["members"].items()
                  if m["verdict"] != "ok"]
        self.assertEqual(faults, [])
        self.assertEqual(summary["unjudged"], [])

    def test_a_page_that_forges_the_judges_calls_and_bends_its_clocks_is_judged_on_what_it_shows(self):
        # Its script calls every binding it can find with "99:99" for every member, 50 times a
        # second, and its clocks run an hour ahead, performance.now twice as fast: were they the
        # judge's, the texts would be wrong and their times drift by seconds.
        status, datagrams, summary = self.judge("?forge")
        self.assert_all_ok(datagrams, summary)
        self.assertEqual(status, 0, summary)
        self.assertEqual({name: m["flicker"] for name, m in summary["members"].items() if m["flicker"]}, {})
        self.assertLess(abs(summary["offset_ms"]), 1000)
        for d in datagrams:
            clock = d["members"]["mainClock"]
            self.assertGreaterEqual(clock["dom_ms"], 0, d)
            self.assertLess(clock["dom_ms"], 500, d)

    def test_a_page_that_reloads_itself_is_read_in_its_new_document(self):
        # Each document has a world of the judge's own: the new one is read and timed.
        status, datagrams, summary = self.judge("?reloadOnce")
        self.assert_all_ok(datagrams, summary)
        self.assertEqual(status, 0, summary)
        for d in datagrams:
            self.assertGreaterEqual(d["members"]["mainClock"]["dom_ms"], 0, d)

    def test_an_element_that_holds_the_right_text_but_is_not_seen_shows_nothing(self):
        for how in ("display", "visibility", "opacity", "animation"):
            with self.subTest(how):
                status, datagrams, summary = self.judge("?hide=" + how)
                self.assertEqual(status, 1)
                clock = [d["members"]["mainClock"] for d in datagrams if "mainClock" in d["members"]]
                self.assertTrue(clock)
                self.assertEqual({(m["verdict"], m["shown"]) for m in clock}, {("wrong", "")})
                others = [s for name, s in summary["members"].items() if name != "mainClock"]
                self.assertTrue(all(s["ok"] == s["judged"] for s in others), summary)

    def test_a_display_of_web_components_is_read_inside_its_open_shadow_roots(self):
        with self.subTest("by the members' ids"):
            status, datagrams, summary = self.judge("", page=COMPONENTS)
            self.assert_all_ok(datagrams, summary)
            self.assertEqual(status, 0, summary)
            self.assertEqual(len(summary["members"]), 9)
        with self.subTest("through two shadow roots with >>>"):
            status, datagrams, summary = self.judge(
                "", "--field", "mainClock=tv-scoreboard >>> tv-clock >>> .digits", page=COMPONENTS)
            self.assert_all_ok(datagrams, summary)
            self.assertEqual(status, 0, summary)
            self.assertEqual(summary["members"]["mainClock"]["ok"], summary["datagrams"])

    def test_a_deep_selector_with_a_bad_part_or_matching_nothing_is_refused(self):
        cases = [
            ("tv-scoreboard >>> #[", "is not a CSS selector"),
            ("tv-scoreboard >>> ", "is not a CSS selector"),
            ("tv-scoreboard >>> .nothing", "matches nothing"),
            ("tv-nothing >>> #mainClock", "matches nothing"),
            # the clock's id is in a shadow root: a selector given stays out of them but for >>>
            ("#mainClock", "matches nothing"),
        ]
        for selector, says in cases:
            with self.subTest(selector):
                done = JudgeRun(self, ["--field", "mainClock=" + selector, "SCENARIO", COMPONENTS]).run()
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stderr.splitlines(), [done.stderr.strip()])
                self.assertIn(says, done.stderr)
                self.assertEqual(done.stdout, "")


# Every example at speed 10, and one short one at the feed's own pace: random-goals.play alone
# takes over three minutes at speed 1.
EXAMPLE_RUNS = [(example, "10") for example in sorted(EXAMPLES.glob("*.play"))] + [(EXAMPLES / "roll-over.play", "1")]


class Examples(unittest.TestCase):
    def test_the_reference_display_shows_every_example_right(self):
        with Bridge():
            for example, speed in EXAMPLE_RUNS:
                with self.subTest(example=example.name, speed=speed):
                    done = JudgeRun(self, ["--json", "--seed", "7", "--speed", speed, str(example),
                                           REFERENCE]).run(timeout=600)
                    datagrams, summary = json_run(self, done)
                    faults = [(d["datagram"], name, m) for d in datagrams for name, m in d["members"].items()
                              if m["verdict"] != "ok"]
                    self.assertEqual(faults, [])
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(summary["unjudged"], [])


if __name__ == "__main__":
    suite = unittest.TestLoader().loadTestsFromTestCase(
        {"pages": Pages, "page": PageReading, "examples": Examples}[GROUP])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
