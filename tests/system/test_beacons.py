"""Beacons through the built program: on-demand rounds after a broadcast
query heard on the air or ALT-B, and beacon files read anew each round.

Every job here has interval 0, so nothing goes out by itself while a test
runs; the schedules are tested with the fake clock in the unit tests.
"""
import os
import pty
import select
import subprocess
import time
import unittest

from harness import BINARY, WAIT, FakeTnc, TncCase, ini, temp_dir

SEPARATOR = "-" * 78 + "\r\n"


def write(directory, name, content):
    """Write a beacon file; its full path, as the configuration names it."""
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(content)
    return path


class OnTheAir(TncCase):
    def start_beacons(self):
        a = write(self.dir, "a.txt", b"!5230.50N/00455.00E#first beacon\r\n")
        b = write(self.dir, "b.txt", b"second\n")
        s = write(self.dir, "s.txt", b"a send job\n")
        self.start("beacon: 0 1 APRS WIDE2-2", a,
                   "send: 0 1", s,
                   "beacon: 0 1 DIGI_DEST,DIGI_CALL", b,
                   "wx: 0 1 APRS", "weather text")

    def test_broadcast_query_sends_every_beacon_last_defined_first(self):
        self.start_beacons()
        self.tnc.send("K1ABC>APRS:?APRS?")
        self.assertEqual(self.tnc.receive(), (0, "N0DIG>APKORV,N0DIG:second<0x0D>"))
        self.assertEqual(self.tnc.receive(),
                         (0, "N0DIG>APRS,WIDE2-2:!5230.50N/00455.00E#first beacon<0x0D>"))
        # The send job never answers a query: the weather report comes next.
        self.tnc.send("K1ABC>APRS:?WX?")
        self.assertEqual(self.tnc.receive(), (0, "N0DIG>APRS:weather text<0x0D>"))

    def test_changed_file_goes_out_changed_at_the_next_round(self):
        self.start_beacons()
        self.tnc.send("K1ABC>APRS:?aprs?")
        self.assertEqual(self.tnc.receive()[1], "N0DIG>APKORV,N0DIG:second<0x0D>")
        self.assertEqual(self.tnc.receive()[1][:18], "N0DIG>APRS,WIDE2-2")
        write(self.dir, "b.txt", b"changed\n")
        os.remove(os.path.join(self.dir, "a.txt"))
        at = len(self.k.stdout())
        self.tnc.send("K1ABC>APRS:?APRS?")
        self.assertEqual(self.tnc.receive(), (0, "N0DIG>APKORV,N0DIG:changed<0x0D>"))
        self.k.wait_for('Can\'t open file "%s"\r\n' % os.path.join(self.dir, "a.txt"), at)

    def test_file_lines_with_every_line_end(self):
        lines = write(self.dir, "lines.txt", b"crlf\r\nlf\n\nstray\rcr\r\n\r\nlast")
        self.start("beacon: 0 1", lines)
        self.tnc.send("K1ABC>APRS:?APRS?")
        got = [self.tnc.receive() for _ in range(6)]
        self.assertEqual(got, [(0, "N0DIG>APKORV:%s<0x0D>" % text)
                               for text in ("crlf", "lf", "", "straycr", "", "last")])
        # Nothing more: the next thing on the air answers the next query.
        self.tnc.send("K1ABC>APRS:?APRS?")
        self.assertEqual(self.tnc.receive(), (0, "N0DIG>APKORV:crlf<0x0D>"))


class AltB(unittest.TestCase):
    """ALT-B on the operator's terminal sends every beacon at once."""

    def setUp(self):
        self.tnc = FakeTnc()
        self.addCleanup(self.tnc.close)
        directory = temp_dir(self)
        one = write(directory, "one.txt", b"one\n")
        two = write(directory, "two.txt", b"two\n")
        path = os.path.join(directory, "beacons.ini")
        with open(path, "w") as f:
            f.write(ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % self.tnc.port,
                        "beacon: 0 1", one, "beacon: 0 1 APRS", two))
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([BINARY, "-v", path], stdin=slave, stdout=slave,
                                     stderr=slave, cwd=directory, close_fds=True)
        os.close(slave)
        self.addCleanup(os.close, self.master)
        self.addCleanup(self.kill)
        self.screen = b""
        self.tnc.accept()
        self.expect("(usually Ctrl-C) to exit\r\n" + SEPARATOR)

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

    def test_alt_b_sends_every_beacon(self):
        self.assertEqual(os.write(self.master, b"\x1bb"), 2)
        self.assertEqual(self.tnc.receive(), (0, "N0DIG>APRS:two<0x0D>"))
        self.assertEqual(self.tnc.receive(), (0, "N0DIG>APKORV:one<0x0D>"))
        self.expect("to:1 ")
        os.write(self.master, b"\x1bx")
        self.assertEqual(self.proc.wait(WAIT), 0)


if __name__ == "__main__":
    unittest.main()
