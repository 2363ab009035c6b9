#!/usr/bin/env python3
"""tallyvane-judge against pages of known behaviour, in real headless Chromium.

Usage: judge_pages_test.py JUDGE BRIDGE GROUP
  GROUP pages:    the test display's faults, each with exactly the verdicts it deserves, and the
                  ways a run fails (no Chromium, a page that does not load, bad selectors, a
                  Chromium killed mid-run), each one line and nothing left behind
  GROUP runtime:  the judge's life on a machine: a long TMPDIR, Ctrl-C at any moment, the
                  directories of a judge killed by SIGKILL, the report of a run that could not judge
  GROUP examples: the bridge's reference display judged ok for every example at speed 10, and
                  for roll-over.play at speed 1
  GROUP follow:   pages that do not follow the feed, or that flicker: the priming and flicker
                  fail them, transient texts do not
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
from xml.etree import ElementTree

HERE = pathlib.Path(__file__).resolve().parent
JUDGE, BRIDGE, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
PAGE = (HERE / "pages" / "test_display.html").as_uri()
STATIC_PAGE = (HERE / "pages" / "static_display.html").as_uri()
COMPONENTS = (HERE / "pages" / "component_display.html").as_uri()
REFERENCE = "http://127.0.0.1:8081/"
EXAMPLES = HERE.parent.parent / "examples"
ROOT_LINE = "tallyvane-judge: running as root: Chromium runs without its sandbox"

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


def judge_errors(test, stderr, chromium_started=True):
    """The judge's lines on standard error but the one line said as root when Chromium starts."""
    lines = stderr.splitlines()
    if os.geteuid() == 0 and chromium_started:
        test.assertEqual(lines[:1], [ROOT_LINE], stderr)
        lines = lines[1:]
    test.assertNotIn(ROOT_LINE, lines, stderr)
    return lines


class JudgeRun:
    """One run of the judge with a TMPDIR of its own, to see that nothing is left in it."""

    def __init__(self, test, args, scenario=SCENARIO, tmpdir_length=None):
        self.test = test
        self.tmp = tempfile.TemporaryDirectory()
        test.addCleanup(self.tmp.cleanup)
        self.scenario = pathlib.Path(self.tmp.name) / "match.play"
        self.scenario.write_text(scenario)
        self.judge_tmp = pathlib.Path(self.tmp.name) / "tmp"
        if tmpdir_length:
            self.judge_tmp = self.judge_tmp.with_name("t" * (tmpdir_length - len(self.tmp.name) - 1))
            test.assertEqual(len(str(self.judge_tmp)), tmpdir_length)
        self.judge_tmp.mkdir()
        self.pid = None
        self.args = [JUDGE, *[str(self.scenario) if a == "SCENARIO" else a for a in args]]
        self.env = dict(os.environ, TMPDIR=str(self.judge_tmp))

    def run(self, timeout=120):
        judge = self.start()
        try:
            stdout, stderr = judge.communicate(timeout=timeout)
        finally:
            judge.kill()
        self.check_nothing_left()
        return subprocess.CompletedProcess(self.args, judge.returncode, stdout, stderr)

    def start(self):
        judge = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        self.pid = judge.pid
        return judge

    def directories(self):
        """The judge's temporary directories wherever they are: in TMPDIR, or in /tmp when TMPDIR is too long."""
        return sorted([*self.judge_tmp.glob("tallyvane-judge.*"), *pathlib.Path("/tmp").glob(f"tallyvane-judge.{self.pid}.*")])

    def browsers(self):
        """Processes still running with this run's profile."""
        found = []
        for proc in pathlib.Path("/proc").iterdir():
            try:
                command = (proc / "cmdline").read_text(errors="replace")
                if proc.name.isdigit() and (str(self.judge_tmp) in command or f"/tallyvane-judge.{self.pid}." in command):
                    found.append(int(proc.name))
            except OSError:
                pass
        return found

    def check_nothing_left(self):
        # After Ctrl-C the judge ends at once, and a process of its own removes what is left.
        deadline = time.monotonic() + 5
        while (self.browsers() or self.directories()) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.test.assertEqual(self.browsers(), [], "Chromium still runs after the judge ended")
        self.test.assertEqual(list(self.judge_tmp.iterdir()), [], "the judge left files behind")
        self.test.assertEqual(self.directories(), [], "the judge left its directory behind")


def json_run(test, done):
    """The datagram lines and the summary of a --json run."""
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    test.assertTrue(lines and "summary" in lines[-1], done.stdout + done.stderr)
    return lines[:-1], lines[-1]["summary"]


def verdicts(datagrams, member):
    """The member's verdicts by datagram number, the priming's left out."""
    return {d["datagram"]: d["members"][member]["verdict"] for d in datagrams
            if member in d["members"] and not d["priming"]}


def junit_failures(report):
    """Each member's failure message in a JUnit report, None for a member that passed."""
    cases = ElementTree.parse(report).getroot().iter("testcase")
    return {c.get("name"): (c.find("failure").get("message") if c.find("failure") is not None else None)
            for c in cases if c.find("skipped") is None}


class WithBridge(unittest.TestCase):
    # A bridge of its own for every test: a new subscriber gets the latest datagram first, and
    # the pages' faults count the datagrams they get.
    def setUp(self):
        self.bridge = Bridge().__enter__()
        self.addCleanup(self.bridge.__exit__, None, None, None)

    def judge(self, query, *options, speed="2", page=PAGE):
        done = JudgeRun(self, ["--json", "--speed", speed, *options, "SCENARIO", page + query]).run()
        self.assertEqual(judge_errors(self, done.stderr), [], "nothing of Chromium's reaches standard error")
        datagrams, summary = json_run(self, done)
        self.assertEqual(summary["datagrams"], 7)
        # The priming first, as datagram 0.
        self.assertEqual([d["datagram"] for d in datagrams], list(range(0, 8)))
        self.assertEqual([d["priming"] for d in datagrams], [True] + [False] * 7)
        return done.returncode, datagrams, summary


class Pages(WithBridge):
    def test_a_page_that_shows_each_datagram_at_once_is_ok_throughout(self):
        status, datagrams, summary = self.judge("?")
        self.assertEqual(status, 0, summary)
        self.assertEqual(summary["unjudged"], [])
        clock = summary["members"]["mainClock"]
        self.assertEqual((clock["judged"], clock["ok"]), (7, 7))
        self.assertEqual({name: m["flicker"] for name, m in summary["members"].items() if m["flicker"]}, {})
        self.assertTrue(all(m["follows_feed"] and m["passed"] for m in summary["members"].values()), summary)
        self.assertLess(clock["dom_ms"]["median"], 100)
        # What the page shows is on the screen no earlier than in the DOM.
        for d in datagrams:
            for m in d["members"].values():
                self.assertEqual(m["shown"], m["expected"])
                if m["screen_ms"] is not None:
                    self.assertGreaterEqual(m["screen_ms"], m["dom_ms"])
        self.assertEqual(datagrams[1]["members"]["mainClock"]["expected"], "20:00")
        self.assertEqual(datagrams[1]["members"]["penHome1"]["expected"], "1:05")
        self.assertEqual(datagrams[1]["members"]["mainClockIsRunning"]["expected"], "running")
        # The priming differs in every member from the first datagram.
        priming = datagrams[0]["members"]
        self.assertEqual(len(priming), 9)
        for name, m in priming.items():
            self.assertEqual(m["verdict"], "ok", name)
            self.assertNotEqual(m["expected"], datagrams[1]["members"][name]["expected"], name)

    def test_a_page_250_ms_behind_is_ok_and_measured_250_ms_late_even_after_the_next_datagram(self):
        # At --speed 5 each text shows only after the next datagram left.
        status, datagrams, summary = self.judge("?delay=250", speed="5")
        self.assertEqual(status, 0, summary)
        for d in datagrams:
            for name, m in d["members"].items():
                self.assertEqual(m["verdict"], "ok", (d["datagram"], name))
                # Never sooner than the page's own delay, the priming's too: every text
                # changes; the median close to it.
                self.assertGreaterEqual(m["dom_ms"], 245, (d["datagram"], name))
        self.assertLess(summary["members"]["mainClock"]["dom_ms"]["median"], 350)

    def test_a_clock_one_datagram_behind_is_late_and_its_last_text_wrong(self):
        # The priming is the page's first datagram: it shows its own clock, and the first
        # datagram's clock comes with the second.
        status, datagrams, summary = self.judge("?clockBehind", "--deadline", "300")
        self.assertEqual(status, 1)
        self.assertEqual(verdicts(datagrams, "mainClock"),
                         {1: "late", 2: "late", 3: "late", 4: "late", 5: "late", 6: "late", 7: "wrong"})
        self.assertTrue(summary["members"]["mainClock"]["follows_feed"])
        for d in datagrams[1:7]:
            self.assertGreater(d["members"]["mainClock"]["dom_ms"], 400)
        last = datagrams[7]["members"]["mainClock"]
        self.assertEqual((last["expected"], last["shown"], last["dom_ms"]), ("19:54", "19:55", None))
        others = [s for name, s in summary["members"].items() if name != "mainClock"]
        self.assertTrue(all(s["ok"] == s["judged"] for s in others), summary)

    def test_penalties_shown_as_seconds_are_wrong_and_their_texts_flicker(self):
        status, datagrams, summary = self.judge("?penaltySeconds")
        self.assertEqual(status, 1)
        self.assertEqual(set(verdicts(datagrams, "penHome1").values()), {"wrong"})
        self.assertEqual(verdicts(datagrams, "penAway1"), {1: "wrong", 2: "wrong", 3: "wrong", 4: "ok"})
        first = datagrams[1]["members"]["penHome1"]
        self.assertEqual((first["expected"], first["shown"]), ("1:05", "65"))
        # Each seconds text, the priming's "95" too, stays half a second: counted, and on the
        # screen unless a loaded machine presented no frame while it was there.
        for name, texts in (("penHome1", 8), ("penAway1", 4)):
            member = summary["members"][name]
            self.assertEqual(member["flicker"] + member["transient"], texts, member)
            self.assertGreater(member["flicker"], 0, member)
        self.assertFalse(summary["members"]["penHome1"]["passed"])
        # The priming's penalties (1:35, for the page shows them blank already) show as "95":
        # those do not follow the feed.
        for name in ("penHome1", "penHome2", "penAway1", "penAway2"):
            self.assertEqual((summary["members"][name]["follows_feed"], summary["members"][name]["kept"]),
                             (False, "95"), name)
        self.assertEqual(summary["members"]["mainClock"]["ok"], 7)
        self.assertTrue(summary["members"]["mainClock"]["passed"])

    def test_a_score_taken_from_every_other_datagram_is_late_or_wrong_where_it_missed_one(self):
        # The page counts the priming too: it takes the scores from the priming and from
        # datagrams 2, 4 and 6.
        status, datagrams, summary = self.judge("?scoreEveryOther", "--deadline", "300")
        self.assertEqual(status, 1)
        self.assertEqual(verdicts(datagrams, "scoreHome"), {1: "wrong", 2: "ok"})
        self.assertEqual(verdicts(datagrams, "scoreAway"), {1: "late", 4: "ok", 5: "late"})
        missed = datagrams[1]["members"]["scoreHome"]
        self.assertEqual((missed["expected"], missed["shown"]), ("2", "9"))
        self.assertEqual(summary["members"]["mainClock"]["ok"], 7)

    def test_members_without_an_element_are_not_judged_and_named(self):
        status, _, summary = self.judge("?noPenalties")
        self.assertEqual(status, 0)
        self.assertEqual(summary["unjudged"], ["penAway1", "penAway2", "penHome1", "penHome2"])
        self.assertNotIn("penHome1", summary["members"])

    def test_the_lines_for_a_terminal_and_the_junit_report(self):
        report = pathlib.Path(tempfile.mkdtemp()) / "judge.xml"
        self.addCleanup(lambda: report.unlink(missing_ok=True))
        # The clock shows each time half a second late: late beyond doubt with a deadline of 400 ms.
        done = JudgeRun(self, ["--speed", "2", "--deadline", "400", "--junit", str(report), "SCENARIO",
                               PAGE + "?clockBehind"]).run()
        self.assertEqual(done.returncode, 1)
        lines = done.stdout.splitlines()
        self.assertTrue(lines[0].startswith("0 priming: "), lines[0])
        self.assertTrue(lines[1].startswith("1 "), lines[1])
        self.assertIn("late", lines[2])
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

    def test_each_way_a_run_fails_is_one_line_with_its_status_and_its_report_and_leaves_nothing_behind(self):
        # 2: the command line does not fit the page; 3: the run could not judge.
        cases = [
            ("no chromium", ["--chromium", "/nonexistent/chromium", "SCENARIO", PAGE], 3, "/nonexistent/chromium"),
            ("no page", ["SCENARIO", "http://127.0.0.1:9/"], 3, "did not load"),
            ("page not found", ["SCENARIO", "http://127.0.0.1:8081/nothing"], 3, "did not load: HTTP 404"),
            ("bad selector", ["--field", "mainClock=#[", "SCENARIO", PAGE], 2, "is not a CSS selector"),
            ("selector of nothing", ["--field", "mainClock=#nothing", "SCENARIO", PAGE], 2, "matches nothing"),
            ("no members", ["SCENARIO", self.empty_page()], 2, "--field"),
        ]
        for name, args, status, says in cases:
            with self.subTest(name):
                run = JudgeRun(self, ["--junit", "REPORT", *args])
                report = pathlib.Path(run.tmp.name) / "judge.xml"
                run.args = [str(report) if a == "REPORT" else a for a in run.args]
                done = run.run()
                self.assertEqual(done.returncode, status, done.stderr)
                lines = judge_errors(self, done.stderr, chromium_started=name != "no chromium")
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("tallyvane-judge: "), done.stderr)
                self.assertIn(says, lines[0])
                self.assertEqual(done.stdout, "")
                # The report says the same, as the one test case in error.
                suite = ElementTree.parse(report).getroot().find("testsuite")
                self.assertEqual((suite.get("tests"), suite.get("errors"), suite.get("failures")), ("1", "1", "0"))
                self.assertEqual(suite.find("testcase/error").get("message"), lines[0].removeprefix("tallyvane-judge: "))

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
        self.assertEqual((judge.returncode, judge_errors(self, stderr)), (0, []))
        lines = [json.loads(line) for line in stdout.splitlines()]
        summary = lines[-1]["summary"]
        self.assertLess(summary["datagrams"], 20)
        self.assertEqual(summary["members"]["mainClock"]["ok"], summary["datagrams"])
        run.check_nothing_left()

    def test_a_chromium_killed_mid_run_ends_the_run_with_one_line_and_status_3(self):
        run = JudgeRun(self, ["--json", "SCENARIO", PAGE], scenario="start\nwait 60\n")
        judge = run.start()
        try:
            self.assertIn('"datagram":0', judge.stdout.readline())
            for pid in run.browsers():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            _, stderr = judge.communicate(timeout=20)
        finally:
            judge.kill()
        self.assertEqual(judge.returncode, 3)
        lines = judge_errors(self, stderr)
        self.assertEqual(len(lines), 1, stderr)
        self.assertIn("Chromium killed by signal 9 (KILL) during the run", lines[0])
        run.check_nothing_left()


class Runtime(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge().__enter__()
        self.addCleanup(self.bridge.__exit__, None, None, None)

    def test_a_tmpdir_of_200_characters_runs_and_leaves_nothing(self):
        # CI runners give long ones (/builds/GROUP/PROJECT/tmp/...), too long for Chromium's sockets.
        done = JudgeRun(self, ["--json", "--speed", "4", "SCENARIO", PAGE], tmpdir_length=200).run()
        self.assertEqual(judge_errors(self, done.stderr), [])
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(json_run(self, done)[1]["datagrams"], 7)

    def test_an_option_takes_one_value_and_the_file_and_url_follow_it(self):
        done = JudgeRun(self, ["--json", "--speed", "4", "--field", "mainClock=#mainClock", "SCENARIO", PAGE]).run()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json_run(self, done)[1]["members"]["mainClock"]["ok"], 7)

    def test_a_page_that_never_loads_is_status_3_with_its_junit_report_in_error(self):
        run = JudgeRun(self, ["--junit", "REPORT", "SCENARIO", "http://127.0.0.1:8099/"])
        report = pathlib.Path(run.tmp.name) / "judge.xml"
        run.args = [str(report) if a == "REPORT" else a for a in run.args]
        done = run.run()
        self.assertEqual(done.returncode, 3, done.stderr)
        error = ElementTree.parse(report).getroot().find("testsuite/testcase/error")
        self.assertEqual(error.get("message"), "http://127.0.0.1:8099/ did not load: net::ERR_CONNECTION_REFUSED")

    def interrupt(self, run, judge, signals=1):
        """Ctrl-C (as often as given): the seconds until the judge ended."""
        for _ in range(signals):
            judge.send_signal(signal.SIGINT)
        sent = time.monotonic()
        try:
            stdout, stderr = judge.communicate(timeout=20)
        finally:
            judge.kill()
        took = time.monotonic() - sent
        run.check_nothing_left()
        return took, stdout, stderr

    def test_ctrl_c_ends_the_judge_within_half_a_second_at_any_moment(self):
        # While Chromium starts, and later while the page loads, while the clock offset is
        # measured or in the second before the play: the run could not judge.
        for moment in (0.3, 1.0, 1.6, 2.2):
            with self.subTest(moment=moment):
                run = JudgeRun(self, ["--json", "SCENARIO", PAGE], scenario="start\nwait 60\n")
                judge = run.start()
                time.sleep(moment)
                took, stdout, stderr = self.interrupt(run, judge)
                self.assertLess(took, 0.5)
                if judge.returncode == 3:
                    self.assertEqual(judge_errors(self, stderr, chromium_started=ROOT_LINE in stderr),
                                     ["tallyvane-judge: stopped before the page was judged"])
                else:  # the play had started: what was sent is judged
                    self.assertEqual(judge.returncode, 0, stderr)
                    self.assertIn('"summary"', stdout.splitlines()[-1])
        # While playing, once and twice: what was sent is judged, within half a second.
        for signals in (1, 2):
            with self.subTest(signals=signals):
                run = JudgeRun(self, ["--json", "--deadline", "2000", "SCENARIO", PAGE], scenario="start\nwait 60\n")
                judge = run.start()
                self.assertIn('"datagram":0', judge.stdout.readline())  # the priming
                self.assertIn('"datagram":1', judge.stdout.readline())
                took, stdout, stderr = self.interrupt(run, judge, signals)
                self.assertLess(took, 0.5)
                self.assertEqual((judge.returncode, judge_errors(self, stderr)), (0, []))
                summary = json.loads(stdout.splitlines()[-1])["summary"]
                self.assertEqual(summary["members"]["mainClock"]["ok"], summary["datagrams"])

    def test_the_directory_of_a_judge_killed_by_sigkill_goes_with_the_next_run(self):
        killed = JudgeRun(self, ["--json", "SCENARIO", PAGE], scenario="start\nwait 60\n")
        judge = killed.start()
        try:
            self.assertIn('"datagram":0', judge.stdout.readline())  # the priming
            self.assertIn('"datagram":1', judge.stdout.readline())
            left = killed.directories()
            self.assertEqual(len(left), 1)
            judge.send_signal(signal.SIGKILL)
            judge.wait(timeout=10)
        finally:
            judge.kill()
            judge.communicate()
        # Chromium goes with its judge; its directory stays, until another judge runs there.
        deadline = time.monotonic() + 5
        while killed.browsers() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(killed.browsers(), [])
        self.assertTrue(left[0].is_dir())
        # A link of that shape stays, and so does (when the test may make one) another user's.
        link = killed.judge_tmp / f"tallyvane-judge.{judge.pid}.link01"
        link.symlink_to(left[0])
        self.addCleanup(link.unlink, missing_ok=True)
        other = killed.judge_tmp / f"tallyvane-judge.{judge.pid}.other1"
        if os.geteuid() == 0:
            other.mkdir()
            os.chown(other, 12345, 12345)
            self.addCleanup(other.rmdir)
        next_run = JudgeRun(self, ["SCENARIO", "http://127.0.0.1:9/"])
        next_run.judge_tmp = killed.judge_tmp
        next_run.env["TMPDIR"] = str(killed.judge_tmp)
        done = subprocess.run(next_run.args, capture_output=True, text=True, timeout=60, env=next_run.env)
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertFalse(left[0].exists())
        self.assertTrue(link.is_symlink())
        self.assertEqual(other.is_dir(), os.geteuid() == 0)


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
        # Its new document starts blank: flicker wherever a frame showed that, so allowed here.
        status, datagrams, summary = self.judge("?reloadOnce", "--allow-flicker")
        self.assert_all_ok(datagrams, summary)
        self.assertEqual(status, 0, summary)
        blank = summary["members"]["mainClock"]
        self.assertGreaterEqual(blank["flicker"] + blank["transient"], 1, blank)
        for d in datagrams:
            self.assertGreaterEqual(d["members"]["mainClock"]["dom_ms"], 0, d)

    def test_an_element_that_holds_the_right_text_but_is_not_seen_shows_nothing(self):
        for how in ("display", "visibility", "opacity", "animation"):
            with self.subTest(how):
                status, datagrams, summary = self.judge("?hide=" + how)
                self.assertEqual(status, 1)
                # The scenario's datagrams: an animation hides the clock only after the priming.
                clock = [d["members"]["mainClock"] for d in datagrams[1:] if "mainClock" in d["members"]]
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
                errors = judge_errors(self, done.stderr)
                self.assertEqual(len(errors), 1, done.stderr)
                self.assertIn(says, errors[0])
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


class Follow(unittest.TestCase):
    """Pages whose texts do not come from this run's feed, and pages that flicker."""

    def setUp(self):
        self.bridge = Bridge().__enter__()
        self.addCleanup(self.bridge.__exit__, None, None, None)

    def judge(self, page, *options, scenario=SCENARIO):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        report = pathlib.Path(directory.name) / "judge.xml"
        done = JudgeRun(self, ["--json", "--speed", "2", "--junit", str(report), *options, "SCENARIO", page],
                        scenario=scenario).run()
        self.assertEqual(judge_errors(self, done.stderr), [], "nothing of Chromium's reaches standard error")
        datagrams, summary = json_run(self, done)
        return done.returncode, datagrams, summary, junit_failures(report)

    def test_a_page_that_never_opens_the_feed_follows_nothing_though_its_html_is_right(self):
        # The scenario starts as the tool does: the page's own texts are its first datagram's.
        status, datagrams, summary, failures = self.judge(STATIC_PAGE, scenario="wait 3\n")
        self.assertEqual(status, 1)
        self.assertEqual(set(failures), set(summary["members"]))
        for name, member in summary["members"].items():
            self.assertEqual((member["follows_feed"], member["passed"]), (False, False), name)
            self.assertTrue(failures[name].startswith("does not follow the feed"), failures[name])
        first = datagrams[1]["members"]
        self.assertEqual(first["mainClock"]["verdict"], "wrong")
        self.assertEqual((first["mainClock"]["shown"], first["mainClock"]["dom_ms"]), ("20:00", None))

    def test_a_bridge_kept_from_an_earlier_run_does_not_stand_in_for_this_one(self):
        status, _, summary, _ = self.judge(PAGE)
        self.assertEqual(status, 0, summary)
        # The bridge hands its last datagram, the earlier run's, to the page, which shows only that.
        status, datagrams, summary, failures = self.judge(PAGE + "?firstOnly")
        self.assertEqual(status, 1)
        self.assertTrue(all(m["follows_feed"] is False for m in summary["members"].values()), summary)
        self.assertTrue(failures["period"].startswith("does not follow the feed;"), failures["period"])
        # The period is 1 in both runs: kept from the earlier one, it counts for nothing.
        self.assertEqual(datagrams[1]["members"]["period"]["verdict"], "wrong")
        self.assertEqual(datagrams[1]["members"]["period"]["shown"], "1")

    def test_nan_on_the_screen_for_50_ms_before_every_text_fails_unless_allowed(self):
        status, datagrams, summary, failures = self.judge(PAGE + "?flicker=50")
        self.assertEqual(status, 1)
        clock = summary["members"]["mainClock"]
        # The priming's text and each datagram's, every one after a "NaN": on the screen (but
        # where a loaded machine presented no frame in those 50 ms).
        self.assertEqual(clock["flicker"] + clock["transient"], 8, clock)
        self.assertGreater(clock["flicker"], 0, clock)
        self.assertEqual((clock["follows_feed"], clock["ok"], clock["passed"]), (True, 7, False))
        self.assertEqual(clock["flickers"][0]["text"], "NaN")
        self.assertGreaterEqual(clock["flickers"][0]["for_ms"], 40)
        self.assertEqual(failures["mainClock"], "%d flicker" % clock["flicker"])

        # Again on the same bridge: the page may also show the earlier run's last datagram, kept
        # by the bridge, once the priming has left: one more flicker.
        status, _, summary, failures = self.judge(PAGE + "?flicker=50", "--allow-flicker")
        self.assertEqual(status, 0, summary)
        self.assertGreater(summary["members"]["mainClock"]["flicker"], 0)
        self.assertTrue(summary["allow_flicker"])
        self.assertEqual(set(failures.values()), {None})

    def test_a_text_replaced_before_the_next_frame_is_transient_and_fails_nothing(self):
        status, _, summary, failures = self.judge(PAGE + "?transient")
        self.assertEqual(status, 0, summary)
        clock = summary["members"]["mainClock"]
        self.assertEqual((clock["flicker"], clock["transient"]), (0, 8))
        self.assertEqual(set(failures.values()), {None})


if __name__ == "__main__":
    groups = {"pages": Pages, "page": PageReading, "runtime": Runtime, "follow": Follow, "examples": Examples}
    suite = unittest.TestLoader().loadTestsFromTestCase(groups[GROUP])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
