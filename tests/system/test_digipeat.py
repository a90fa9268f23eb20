"""Digipeating through the built program with the example rule sets."""
import time
import unittest

from harness import Korvante, TncCase, example, ini

ME = "N0CALL-10"


class WideArea(TncCase):
    """examples/korvante.ini: one port, fill-in, WIDEn-N, TRACEn-N, own call."""

    def setUp(self):
        super().setUp()
        self.k = Korvante(example("korvante.ini", self.tnc.port), directory=self.dir)
        self.addCleanup(self.k.stop)
        self.tnc.accept()
        self.k.running()

    def test_paths(self):
        cases = [
            ("fill-in", "K1ABC>APRS,WIDE1-1:>a", "K1ABC>APRS,%s,WIDE1*:>a"),
            ("wide 2-2", "K1ABC>APRS,WIDE2-2:>b", "K1ABC>APRS,%s*,WIDE2-1:>b"),
            ("wide 2-1", "K1ABC>APRS,WIDE2-1:>c", "K1ABC>APRS,%s,WIDE2*:>c"),
            ("fill-in then wide", "K1ABC>APRS,WIDE1-1,WIDE2-1:>d",
             "K1ABC>APRS,%s,WIDE1*,WIDE2-1:>d"),
            ("after another digipeater", "K1ABC>APRS,W1XYZ*,WIDE2-1:>e",
             "K1ABC>APRS,W1XYZ,%s,WIDE2*:>e"),
            ("wide 3-3", "K1ABC>APRS,WIDE3-3:>f", "K1ABC>APRS,%s*,WIDE3-2:>f"),
            ("trace", "K1ABC>APRS,TRACE2-2:>g", "K1ABC>APRS,%s*,TRACE2-1:>g"),
            ("trace last hop", "K1ABC>APRS,W1XYZ*,TRACE2-1:>h", "K1ABC>APRS,W1XYZ,%s,TRACE2*:>h"),
            ("own call", "K1ABC>APRS,%s:>i" % ME, "K1ABC>APRS,%s*:>i"),
            ("alias", "K1ABC>APRS,RIDGE,WIDE2-1:>j", "K1ABC>APRS,%s*,WIDE2-1:>j"),
            ("destination SSID", "K1ABC>APRS-2:>k", "K1ABC>APRS-1,%s*:>k"),
            ("preempted", "K1ABC>APRS,WIDE3-3,%s,WIDE2-1:>l" % ME, "K1ABC>APRS,%s*,WIDE2-1:>l"),
        ]
        for legend, sent, expected in cases:
            with self.subTest(legend):
                self.txrx(sent, (0, expected % ME))

    def test_not_repeated(self):
        cases = [
            ("path used up", "K1ABC>APRS,W1XYZ,WIDE2*:>m"),
            ("no path", "K1ABC>APRS:>n"),
            ("beyond the hop limit", "K1ABC>APRS,WIDE7-7:>o"),
            ("fill-in only as first hop", "K1ABC>APRS,W1XYZ*,WIDE1-1:>p"),
            ("own frame", "%s>APRS,WIDE2-1:>q" % ME),
            ("own copy heard back", "K1ABC>APRS,%s*,WIDE2-1:>r" % ME),
            ("blocked", "NOCALL>APRS,WIDE2-1:>s"),
        ]
        for legend, sent in cases:
            with self.subTest(legend):
                self.should_drop(sent, probe="N9PRB>APRS,WIDE2-1:>probe %s" % legend)

    def test_heard_twice_via_a_digipeater(self):
        self.txrx("K1ABC>APRS,W1XYZ*,WIDE2-1:>twice", (0, "K1ABC>APRS,W1XYZ,%s,WIDE2*:>twice" % ME))
        at = len(self.k.stdout())
        self.should_drop("K1ABC>APRS,W2ABC*,WIDE2-1:>twice")
        self.k.wait_for("Old data, ignore frame\r\n", at)

    def test_heard_again_from_its_originator_is_repeated_again(self):
        for _ in range(2):
            self.txrx("K1ABC>APRS,WIDE2-2:>again", (0, "K1ABC>APRS,%s*,WIDE2-1:>again" % ME))

    def test_own_frame_trace(self):
        at = len(self.k.stdout())
        self.should_drop("%s>APRS,WIDE2-2:>mine" % ME)
        self.k.wait_for("\r\n===========\r\nCheck: I will not repeat my own frame\r\n", at)


class CrossPort(TncCase):
    """examples/cross-port.ini: port 1 wide area, port 2 local, one connection."""

    def setUp(self):
        super().setUp()
        self.k = Korvante(example("cross-port.ini", self.tnc.port), directory=self.dir)
        self.addCleanup(self.k.stop)
        self.tnc.accept()
        self.k.running()

    def test_two_rules_fire_and_the_local_port_cuts_the_path(self):
        self.txrx("K1ABC>APRS,W1XYZ*,WIDE2-2:>cross",
                  (0, "K1ABC>APRS,W1XYZ,%s*,WIDE2-1:>cross" % ME),
                  (1, "K1ABC>APRS,W1XYZ,%s*:>cross" % ME))

    def test_heard_direct_keeps_its_path_on_the_local_port(self):
        self.txrx("K1ABC>APRS,WIDE2-2:>direct",
                  (0, "K1ABC>APRS,%s*,WIDE2-1:>direct" % ME),
                  (1, "K1ABC>APRS,%s*,WIDE2-1:>direct" % ME))

    def test_local_channel_crosses_to_the_wide_area(self):
        self.txrx("K1ABC>APRS,WIDE2-1:>from local", (0, "K1ABC>APRS,%s,WIDE2*:>from local" % ME),
                  kiss_port=1)


class ThreePorts(TncCase):
    ports = 3

    def test_allbut_sends_on_every_other_port(self):
        self.start("digipeat: all WIDE2-1 allbut swap2 DIGI_CALL,WIDE2")
        self.txrx("K1ABC>APRS,WIDE2-1:>three", (0, "K1ABC>APRS,N0DIG,WIDE2*:>three"),
                  (2, "K1ABC>APRS,N0DIG,WIDE2*:>three"), kiss_port=1)


if __name__ == "__main__":
    unittest.main()
