"""Rate limits through the built program: a stuck beacon is repeated a few
times and then refused, while other stations still get through."""
import os
import unittest

from harness import TncCase

STUCK = "K1ABC>APRS,WIDE2-2:>stuck on"
STUCK_REPEATED = "K1ABC>APRS,N0DIG*,WIDE2-1:>stuck on"
REFUSAL = "\r\n===========\r\nCheck: Rate limit of K1ABC reached on port 1: ignore frame\r\n"
RULES = ("digipeat: 1 WIDE2-2 1 swap DIGI_CALL,WIDE2-1",
         "digipeat: 1 WIDE2-1 1 swap2 DIGI_CALL,WIDE2")


class StuckBeacon(TncCase):

    def test_repeated_three_times_then_refused(self):
        self.start(*RULES, "rate_limit: 3 600")
        for _ in range(3):
            self.txrx(STUCK, (0, STUCK_REPEATED))
        at = len(self.k.stdout())
        for n in range(2):
            self.should_drop(STUCK, probe="N9PRB>APRS,WIDE2-1:>another station %d" % n)
        self.k.wait_for(REFUSAL, at)

    def test_off_by_default(self):
        self.start(*RULES)
        for _ in range(5):
            self.txrx(STUCK, (0, STUCK_REPEATED))
        self.assertNotIn("Rate limit", self.k.stdout())


class PortTotal(TncCase):
    ports = 2

    def test_total_of_a_port(self):
        self.start("digipeat: 1 WIDE2-1 1,2 swap2 DIGI_CALL,WIDE2", "port_rate_limit: 2 600 2")
        for call in ("K1AAA", "K1BBB"):
            self.txrx("%s>APRS,WIDE2-1:>x" % call, (0, "%s>APRS,N0DIG,WIDE2*:>x" % call),
                      (1, "%s>APRS,N0DIG,WIDE2*:>x" % call))
        at = len(self.k.stdout())
        # Port 2 is full: the third station goes out on port 1 only, which
        # the next frame shows by coming right after it.
        self.tnc.send("K1CCC>APRS,WIDE2-1:>x")
        self.tnc.send("K1DDD>APRS,WIDE2-1:>y")
        got = [self.tnc.receive() for _ in range(2)]
        self.assertEqual(got, [(0, "K1CCC>APRS,N0DIG,WIDE2*:>x"),
                               (0, "K1DDD>APRS,N0DIG,WIDE2*:>y")])
        self.k.wait_for("Check: Rate limit of port 2 reached: ignore frame\r\n", at)


class OwnFrames(TncCase):

    def test_own_beacons_are_not_limited(self):
        beacon = os.path.join(self.dir, "beacon.txt")
        with open(beacon, "w") as f:
            f.write(">station beacon\n")
        self.start("digipeat: 1 WIDE2-1 1 swap2 DIGI_CALL,WIDE2", "port_rate_limit: 1 600",
                   "beacon: 0 1 APRS", beacon)
        self.txrx("K1AAA>APRS,WIDE2-1:>x", (0, "K1AAA>APRS,N0DIG,WIDE2*:>x"))
        at = len(self.k.stdout())
        # The port is full for repeats, the query with it: the beacons still go.
        self.txrx("K1BBB>APRS,WIDE2-1:?APRS?", (0, "N0DIG>APRS:>station beacon<0x0D>"))
        self.k.wait_for("Check: Rate limit of port 1 reached: ignore frame\r\n", at)


if __name__ == "__main__":
    unittest.main()
