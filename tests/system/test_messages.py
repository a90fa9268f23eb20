"""Messages to the station through the built program: acknowledgements and
answers on every message path of the port the message came in on, repeated
copies answered once, an acknowledgement ending the retries, ?APRS? asked
as a message, and the remote shutdown with its exit status.

The queue runs on the real clock here (acknowledgement after 4 s, first
answer after 10 s, its retry 10 s later); every schedule is tested with the
fake clock in the unit tests.
"""
import os
import pty
import select
import subprocess
import termios
import time
import unittest

from harness import BINARY, WAIT, FakeTnc, TncCase, ini, temp_dir

QUEUE_WAIT = 15.0  # an answer is due 10 s after the question
RETRY_WAIT = 25.0  # its first retry 10 s after that


def message_file(directory, text):
    path = os.path.join(directory, "messages.txt")
    with open(path, "w") as f:
        f.write(text)
    return "message_file: " + path


class Messages(TncCase):
    ports = 2

    def start_station(self, *lines, args=("-v", "-a")):
        self.start("digipeat: 1 WIDE2-1 1 swap2 DIGI_CALL,WIDE2",
                   "message_path: 1 WIDE1-1",
                   "message_path: 2 WIDE2-1",
                   "message_path: 2",
                   message_file(self.dir, "?hello\nHello there\n"),
                   *lines, args=args)

    def frames(self, count, timeout=QUEUE_WAIT):
        got = [self.tnc.receive(timeout) for _ in range(count)]
        self.assertNotIn(None, got, "only %r came" % got)
        return got

    def answer_id(self, frame):
        """The id the station gave its answer: "...text{42<0x0D>" -> "42"."""
        info = frame[1].split(":", 2)[2]
        self.assertTrue(info.endswith("<0x0D>"), frame)
        return info[:-len("<0x0D>")].rsplit("{", 1)[1]

    def probe(self, kiss_port=0):
        """A frame that must be repeated: what came before it came first."""
        probe = "N9PRB>APRS,WIDE2-1:>probe %f" % time.monotonic()
        self.tnc.send(probe, kiss_port)
        got = self.tnc.receive()
        self.assertIsNotNone(got, "the probe frame did not come back")
        self.assertIn(probe.split(":", 1)[1], got[1], "something came before the probe")

    def test_acknowledged_and_answered_on_every_path_of_its_port_once(self):
        self.start_station()
        question = "N1ABC>APRS::N0DIG    :hello{12"
        self.tnc.send(question, kiss_port=1)
        self.tnc.send(question.replace("APRS:", "APRS,RELAY*:", 1), kiss_port=1)
        # Each copy is acknowledged on both paths of port 2, the path read
        # last first; the answer goes out once on each.
        self.assertEqual(self.frames(4), [
            (1, "N0DIG>APKORV::N1ABC    :ack12"),
            (1, "N0DIG>APKORV,WIDE2-1::N1ABC    :ack12"),
            (1, "N0DIG>APKORV::N1ABC    :ack12"),
            (1, "N0DIG>APKORV,WIDE2-1::N1ABC    :ack12")])
        answers = self.frames(2)
        msg_id = self.answer_id(answers[0])
        self.assertEqual(answers, [
            (1, "N0DIG>APKORV::N1ABC    :Hello there{%s<0x0D>" % msg_id),
            (1, "N0DIG>APKORV,WIDE2-1::N1ABC    :Hello there{%s<0x0D>" % msg_id)])
        self.tnc.send("N1ABC>APRS::N0DIG    :ack" + msg_id, kiss_port=1)
        # A second answer would have been due within a second of the first.
        time.sleep(2)
        self.probe()
        self.k.wait_for('Ignored request: "hello" from N1ABC')

    def test_ack_ends_the_retries(self):
        self.start_station()
        self.tnc.send("N1ABC>APRS::N0DIG    :hello{1", kiss_port=0)
        self.tnc.send("N2DEF>APRS::N0DIG    :hello{2", kiss_port=0)
        acks = self.frames(2)
        self.assertEqual(sorted(f[1] for f in acks), [
            "N0DIG>APKORV,WIDE1-1::N1ABC    :ack1",
            "N0DIG>APKORV,WIDE1-1::N2DEF    :ack2"])
        answers = {f[1].split("::", 1)[1][:5]: f for f in self.frames(2)}
        self.assertEqual(sorted(answers), ["N1ABC", "N2DEF"])
        self.tnc.send("N1ABC>APRS::N0DIG    :ack" + self.answer_id(answers["N1ABC"]))
        # N2DEF did not acknowledge: its answer comes again, N1ABC's not.
        self.assertEqual(self.frames(1, RETRY_WAIT), [answers["N2DEF"]])
        self.tnc.send("N2DEF>APRS:N0DIG    :ack" + self.answer_id(answers["N2DEF"]))
        time.sleep(2)
        self.probe()

    def test_aprs_query_as_a_message_sends_every_beacon(self):
        beacon = os.path.join(self.dir, "beacon.txt")
        with open(beacon, "w") as f:
            f.write("!5230.50N/00455.00E#beacon\n")
        self.start_station("beacon: 0 1 APRS", beacon)
        self.tnc.send("N1ABC>APRS::N0DIG    :?APRS?{5")
        self.assertEqual(self.frames(1, 2.0),
                         [(0, "N0DIG>APRS:!5230.50N/00455.00E#beacon<0x0D>")])
        self.assertEqual(self.frames(1), [(0, "N0DIG>APKORV,WIDE1-1::N1ABC    :ack5")])
        # No answer is sent back: the next frame out is the probe's copy.
        time.sleep(QUEUE_WAIT - 4)
        self.probe()

    def test_exit_status_after_the_acknowledged_shutdown_notice(self):
        log = os.path.join(self.dir, "activity.log")
        self.start_station("enable_exit: 1", "logfile: " + log)
        self.tnc.send("N0CALL>APRS::N0DIG    :exit 300{7")
        self.assertEqual(self.frames(1), [(0, "N0DIG>APKORV,WIDE1-1::N0CALL   :ack7")])
        notice = self.frames(1)[0]
        msg_id = self.answer_id(notice)
        self.assertEqual(notice, (0, "N0DIG>APKORV::N0CALL   :KORVANTE: System shutdown "
                                     "after acknowlege{%s<0x0D>" % msg_id),
                         "sent without digipeaters")
        self.tnc.send("N0CALL>APRS::N0DIG    :ack" + msg_id)
        self.assertEqual(self.k.finish(), 300 & 0xFF)
        self.assertIn("Exiting on ", self.k.stdout())
        with open(log, encoding="latin-1") as f:
            self.assertIn("Exiting on ", f.read(), "the activity log was written and closed")


class Keyboard(unittest.TestCase):
    """Lines typed at the station's terminal are answered on it."""

    def setUp(self):
        self.tnc = FakeTnc()
        self.addCleanup(self.tnc.close)
        self.dir = temp_dir(self)
        path = os.path.join(self.dir, "keys.ini")
        with open(path, "w") as f:
            f.write(ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % self.tnc.port,
                        "message_path: 1",
                        message_file(self.dir, "?hello\nHello there\n")))
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([BINARY, "-v", path], stdin=slave, stdout=slave,
                                     stderr=slave, cwd=self.dir, close_fds=True)
        os.close(slave)
        self.addCleanup(os.close, self.master)
        self.addCleanup(self.kill)
        self.screen = b""
        self.tnc.accept()
        self.expect("(usually Ctrl-C) to exit\r\n")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def expect(self, text):
        deadline = time.monotonic() + WAIT
        want = text.encode("latin-1")
        while want not in self.screen:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "%r not on screen:\n%r" % (text, self.screen[-2000:]))
            if select.select([self.master], [], [], left)[0]:
                self.screen += os.read(self.master, 65536)
        self.screen = self.screen[self.screen.index(want) + len(want):]

    def test_typed_question_answered_on_screen_and_exit_status(self):
        os.write(self.master, b"HELLO\r")
        self.expect("HELLO\r\nReply 1: Hello there\r\n")
        os.write(self.master, b"exit 300\r")
        self.expect("Exit via keyboard command, exit code: 44\r\n")
        self.assertEqual(self.proc.wait(WAIT), 44)
        lflag = termios.tcgetattr(self.master)[3]
        self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO,
                        "the terminal got its own mode back")
        try:
            got = self.tnc.receive(0.5)
        except ConnectionError:  # the station has gone: nothing came before
            got = None
        self.assertIsNone(got, "nothing was sent for a typed line")


if __name__ == "__main__":
    unittest.main()
