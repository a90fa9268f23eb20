"""GPS sentences through the built program: a pseudo-terminal stands in for
the receiver, behind a symlink the configuration names (com_device), fed
real sentences (tests/data/nmea-sample.txt) with CR LF at 4800 baud, and
the sentences with a wrong checksum of tests/data/nmea-bad-checksum-
sample.txt. The watched types are sent every interval on the job's path
and checked at the fake TNC; the others, and the bad ones, never show.
The receiver is absent at start, unplugged while running and comes back as
another pseudo-terminal under the same name, as udev re-points a symlink.

Rounds run on the real clock: the first 15 s after start, then every
interval; the shortest interval the keyword allows is a minute.
"""
import os
import pty
import termios
import time
import tty
import unittest

from harness import SOURCE_DIR, WAIT, TncCase, example

CR = "<0x0D>"
FIRST_ROUND = 15.0
INTERVAL = 60.0
ROUND_WAIT = FIRST_ROUND + WAIT  # the first round, from start
RETRY_WAIT = 5.0 + WAIT  # a device is looked for every 5 s


def sentences(name):
    """The sentences of a data file, without its comment lines."""
    with open(os.path.join(SOURCE_DIR, "tests", "data", name), encoding="ascii") as f:
        return [line.rstrip("\r\n") for line in f if line.strip() and not line.startswith("#")]


GOOD = sentences("nmea-sample.txt")
BAD = sentences("nmea-bad-checksum-sample.txt")


def last_of(kind, lines):
    return [line for line in lines if line.startswith(kind)][-1]


class Receiver:
    """A pseudo-terminal: the test writes on the master side what a GPS
    receiver prints; the station opens the slave side by its path."""

    def __init__(self, keep_slave=False):
        self.master, slave = pty.openpty()
        # Raw before the station opens it: a cooked line would turn CR into
        # LF and echo what it gets.
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        self.slave = slave if keep_slave else None
        if not keep_slave:
            os.close(slave)

    def speed(self):
        """The line's input speed as the station left it (a termios B constant)."""
        return termios.tcgetattr(self.slave)[4]

    def set_speed(self, speed):
        attributes = termios.tcgetattr(self.slave)
        attributes[4] = attributes[5] = speed
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)

    def print(self, lines):
        os.write(self.master, "".join(line + "\r\n" for line in lines).encode("ascii"))

    def unplug(self):
        if self.master is not None:
            os.close(self.master)
        self.master = None
        if self.slave is not None:
            os.close(self.slave)
        self.slave = None


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def point(link, target):
    """Re-point `link` at `target` at once, as udev does."""
    new = link + ".new"
    os.symlink(target, new)
    os.replace(new, link)


class SerialCase(TncCase):
    def setUp(self):
        super().setUp()
        self.link = os.path.join(self.dir, "gps0")
        self.receivers = []

    def receiver(self, keep_slave=False):
        r = Receiver(keep_slave)
        self.receivers.append(r)
        self.addCleanup(r.unplug)
        return r

    def frames(self, count, timeout):
        """The next `count` frames at the TNC; their arrival time."""
        got = []
        for _ in range(count):
            frame = self.tnc.receive(timeout)
            self.assertIsNotNone(frame, "only %r arrived" % got)
            got.append(frame)
        return got, time.monotonic()


class GpsReceiver(SerialCase):
    def test_watched_sentences_every_interval_across_an_unplugged_receiver(self):
        self.start("com_device: 1 " + self.link,
                   "serial: 1 1 com1 4800 GPS WIDE1-1",
                   "$GPRMC $GPGGA")
        # Absent at start: said, not refused, and looked for.
        self.k.wait_for("Serial port com1 (%s): cannot open (No such file or directory), "
                        "retrying every 5 s\r\n" % self.link)
        first = self.receiver()
        point(self.link, first.path)
        at = self.k.wait_for("Serial port com1 (%s): device opened\r\n" % self.link,
                             timeout=RETRY_WAIT)
        # Good sentences of two receivers, then the bad ones: every bad one
        # of a watched type would have replaced a good one.
        first.print(GOOD[:60])
        first.print(BAD)
        rmc, gga = last_of("$GPRMC", GOOD[:60]), last_of("$GPGGA", GOOD[:60])
        got, first_round = self.frames(2, ROUND_WAIT)
        cpu_before = cpu_seconds(self.k.proc.pid)
        # The type listed last goes first.
        self.assertEqual(got, [(0, "N0DIG>GPS,WIDE1-1:%s%s" % (gga, CR)),
                               (0, "N0DIG>GPS,WIDE1-1:%s%s" % (rmc, CR))])

        # Unplugged: the half sentence on its way is lost with it.
        first.print(["$GPRMC,235959.00,A,4807.03"])
        first.unplug()
        at = self.k.wait_for("Serial port com1 (%s): device lost (" % self.link, at)
        # Back as another terminal under the same name. The rest of the half
        # sentence is no sentence of its own; its GGA replaces the old one,
        # the old RMC is sent again.
        second = self.receiver()
        point(self.link, second.path)
        self.k.wait_for("Serial port com1 (%s): device restored\r\n" % self.link, at,
                        timeout=RETRY_WAIT)
        second.print(["32,N", GOOD[84]])
        got, second_round = self.frames(2, INTERVAL + WAIT)
        self.assertEqual(got, [(0, "N0DIG>GPS,WIDE1-1:%s%s" % (GOOD[84], CR)),
                               (0, "N0DIG>GPS,WIDE1-1:%s%s" % (rmc, CR))])
        self.assertAlmostEqual(second_round - first_round, INTERVAL, delta=3.0)
        # A minute of waiting for the device, its loss and its return: the
        # loop slept in poll() meanwhile, it did not spin.
        self.assertLess(cpu_seconds(self.k.proc.pid) - cpu_before, 2.0)
        said = self.k.stdout()
        self.assertEqual((said.count("device lost"), said.count("device restored")), (1, 1))
        self.assertEqual(self.k.stop(), 0)

    def test_shipped_gps_digipeater(self):
        gps = self.receiver(keep_slave=True)
        gps.set_speed(termios.B9600)
        point(self.link, gps.path)
        text = example("gps-digi.ini", self.tnc.port).replace("/dev/ttyACM0", self.link)
        text = text.replace("N0CALL-10", "N0DIG")
        self.start(*text.replace("version: 2\n", "").replace(
            "tnc: 1 kiss-tcp 127.0.0.1:%d\n" % self.tnc.port, "").splitlines())
        gps.print(GOOD)
        rmc, gga = last_of("$GPRMC", GOOD), last_of("$GPGGA", GOOD)
        got, _ = self.frames(2, ROUND_WAIT)
        self.assertEqual(got, [(0, "N0DIG>APKORV,WIDE2-1:%s%s" % (gga, CR)),
                               (0, "N0DIG>APKORV,WIDE2-1:%s%s" % (rmc, CR))])
        # Still a digipeater meanwhile.
        self.txrx("K1ABC>APRS,WIDE2-2:>hello", (0, "K1ABC>APRS,N0DIG*,WIDE2-1:>hello"))
        self.assertNotIn("at line", self.k.stdout())
        self.assertEqual(gps.speed(), termios.B4800)
        # Stopped by a signal: the line gets its settings back.
        self.assertEqual(self.k.stop(), 0)
        self.assertEqual(gps.speed(), termios.B9600)


if __name__ == "__main__":
    unittest.main()
