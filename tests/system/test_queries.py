"""Questions answered from the message file through the built program: the
host commands they may run. Questions full of shell syntax leave no trace
on the host, and a command that does not end holds up neither the
repeating of frames nor the end of the program.

The unit tests (tests/message/query_test.cpp) go through every rule; here
the questions travel as APRS messages over the fake TNC.
"""
import os
import tempfile
import time
import unittest

from harness import WAIT, TncCase

RULE = "digipeat: 1 WIDE2-1 1 swap2 DIGI_CALL,WIDE2"


class Queries(TncCase):
    def start_station(self, messages):
        path = os.path.join(self.dir, "messages.txt")
        with open(path, "w") as f:
            f.write(messages)
        return self.start(RULE, "message_path: 1", "message_file: " + path)

    def wait_until(self, test, what):
        deadline = time.monotonic() + WAIT
        while not test():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.05)

    def read(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_questions_cannot_run_or_open_anything(self):
        elsewhere = tempfile.mkdtemp(prefix="korvante-marker-")
        self.addCleanup(os.rmdir, elsewhere)
        marker = os.path.join(elsewhere, "pwned")
        k = self.start_station("?say *\n!echo %q >>log.txt\n"
                               "?run *\n!%q\n"
                               "?file *\n>%q\n"
                               "?\nDefault %q\n")
        questions = [
            ("say ; touch pwned", "say . touch pwned"),
            ("say | touch pwned", "say . touch pwned"),
            ("say && touch pwned", "say .. touch pwned"),
            ("say $(touch pwned)", "say ..touch pwned."),
            ("say `touch pwned`", "say .touch pwned."),
            ("say ' \" \\ touch pwned", "say . . . touch pwned"),
            ("say > pwned", "say . pwned"),
            ("say $(touch %s)" % marker, None),
            ("say ../../etc/passwd -rf", "say ......etc.passwd .rf"),
        ]
        sanitised_marker = "".join(c if c.isalnum() or c == "-" else "." for c in marker)
        expected = []
        for number, (question, logged) in enumerate(questions, 1):
            self.tnc.send("N1ABC>APRS::N0DIG    :%s{%d" % (question, number))
            expected.append(logged or "say ..touch %s." % sanitised_marker)
        self.wait_until(lambda: self.read("log.txt").count("\n") == len(expected),
                        "the commands did not all run: %r" % self.read("log.txt"))
        self.assertEqual(self.read("log.txt"), "".join(line + "\n" for line in expected))

        # The question as the command, or as the name of a reply file.
        self.tnc.send("N1ABC>APRS::N0DIG    :run touch pwned{20")
        k.wait_for('Command not run, the question would name the program: "!run touch pwned"')
        self.tnc.send("N1ABC>APRS::N0DIG    :file test.ini{21")
        k.wait_for('Reply file not read, the question would name it: ">file test.ini"')

        self.assertEqual(sorted(os.listdir(self.dir)), ["log.txt", "messages.txt", "test.ini"])
        self.assertEqual(os.listdir(elsewhere), [])

    def test_a_hanging_command_holds_nothing_up(self):
        self.start_station("?hang\n!sleep 300 & echo $! >pid.txt; wait\nAfter\n")
        self.tnc.send("N1ABC>APRS::N0DIG    :hang{1")
        self.wait_until(lambda: self.read("pid.txt").strip(), "the command did not start")
        sleeper = int(self.read("pid.txt"))
        # Frames are repeated while the command runs.
        self.txrx("N9ABC>APRS,WIDE2-1:>still here",
                  (0, "N9ABC>APRS,N0DIG,WIDE2*:>still here"))
        self.assertTrue(os.path.exists("/proc/%d" % sleeper))
        # At the end of the program no command of it is left running.
        self.assertEqual(self.k.stop(), 0)
        self.wait_until(lambda: not os.path.exists("/proc/%d" % sleeper) or
                        open("/proc/%d/stat" % sleeper).read().rsplit(")", 1)[1].split()[0] == "Z",
                        "the command outlived the station")


if __name__ == "__main__":
    unittest.main()
