"""Frames in and out through the built program: the display, the TNC log,
bad KISS input, a lost TNC connection and replay ports."""
import os
import re
import time
import unittest

import ax25
from harness import Korvante, TncCase, ini, temp_dir

SEPARATOR = "-" * 78 + "\r\n"
RULES = ["digipeat: 1 WIDE2-1 1 swap2 DIGI_CALL,WIDE2"]


class Display(TncCase):
    def test_received_frame_in_display_format(self):
        k = self.start(*RULES)
        at = len(k.stdout())
        self.tnc.send("K1ABC-7>APRS,W1XYZ*,WIDE2-1:!4903.50N/07201.75W-Test\r")
        end = k.wait_for("Test\r\n\r\n", at)
        shown = k.stdout()[at:end]
        self.assertRegex(shown, r"^\[[A-Z][a-z]{2} \d\d \d{4} - \d\d:\d\d:\d\d\]\r\nfrom:1 ")
        self.assertTrue(shown.endswith(
            "from:1 K1ABC-7 > APRS via W1XYZ* WIDE2-1 UI^ PID=F0 25 bytes\r\n"
            "!4903.50N/07201.75W-Test\r\n\r\n"), repr(shown))

    def test_local_station_and_rejected_frames(self):
        k = self.start()
        at = len(k.stdout())
        self.tnc.send("K1ABC>APRS,WIDE1-1:direct")
        k.wait_for("This is a local station\r\n", at)
        at = len(k.stdout())
        self.tnc.send("K1ABC>APRS:x", pid=0x08)
        k.wait_for("Not an AX.25, IP, ARP or NETROM packet (PID=8), not handled\r\n" + SEPARATOR,
                   at)
        self.tnc.send("k1abc>APRS:bad")
        k.wait_for("Invalid Originator call in received packet\r\n", at)


class TimeZone(TncCase):
    """Without TZ the zone comes from digi_utc_offset; a TZ given wins."""

    def stamp_hour(self, env):
        k = self.start("digi_utc_offset: 5.5", env=env)
        at = len(k.stdout())
        self.tnc.send("K1ABC>APRS:zone")
        k.wait_for("zone\r\n", at)
        k.stop()
        self.tnc.drop_connection()
        return re.search(r"\[[A-Z][a-z]{2} \d\d \d{4} - (\d\d):(\d\d)", k.stdout()[at:]).groups()

    def assert_shown_with_offset(self, env, offset_minutes):
        hour, minute = self.stamp_hour(env)
        expected = (time.time() // 60 + offset_minutes) % 1440
        late = (expected - (int(hour) * 60 + int(minute))) % 1440
        self.assertIn(late, (0, 1), "stamp %s:%s, offset %d min" % (hour, minute, offset_minutes))

    def test_offset_without_tz_and_tz_given(self):
        env = {k: v for k, v in os.environ.items() if k != "TZ"}
        self.assert_shown_with_offset(env, 330)
        self.assert_shown_with_offset(dict(env, TZ="UTC"), 0)


class TncLog(TncCase):
    def test_received_and_sent_frames_are_logged(self):
        log = os.path.join(self.dir, "tnc.log")
        k = self.start("tnclogfile: " + log, *RULES)
        self.txrx("K1ABC>APRS,WIDE2-1:hello", (0, "K1ABC>APRS,N0DIG,WIDE2*:hello"))
        self.tnc.send("K1ABC>APRS:not ui", control=0x13, pid=0xCC)
        self.txrx("K1ABC>APRS,WIDE2-1:again", (0, "K1ABC>APRS,N0DIG,WIDE2*:again"))
        k.stop()
        with open(log) as f:
            self.assertEqual(f.read(), "K1ABC>APRS,WIDE2-1:hello\n"
                                       "K1ABC>APRS,N0DIG,WIDE2*:hello\n"
                                       "K1ABC>APRS,WIDE2-1:again\n"
                                       "K1ABC>APRS,N0DIG,WIDE2*:again\n")


class BadKiss(TncCase):
    def test_garbage_empty_and_oversized_frames_are_dropped(self):
        k = self.start(*RULES)
        junk = [b"\xc0\xc0\xc0",                                  # empty frames
                bytes(range(256)) * 3,                            # noise without framing
                b"\xc0\x00" + b"\x55" * 10000 + b"\xc0",          # 10,000-byte frame
                b"\xc0\x00\xdb\x41\xc0",                          # bad escape
                b"\xc0\x00\x01\x02\x03\xc0",                      # too short for AX.25
                b"\xc0\x06\x01\xc0"]                              # KISS command, not data
        for data in junk:
            self.tnc.send_raw(data)
        self.txrx("K1ABC>APRS,WIDE2-1:still fine", (0, "K1ABC>APRS,N0DIG,WIDE2*:still fine"))
        k.wait_for("Short packet (< 15 bytes)\r\n")

    def test_frame_split_across_many_writes(self):
        self.start(*RULES)
        data = ax25.kiss_encode(ax25.encode("K1ABC>APRS,WIDE2-1:split <0xC0><0xDB> ok"))
        for b in data:
            self.tnc.send_raw(bytes([b]))
        self.assertEqual(self.tnc.receive(),
                         (0, "K1ABC>APRS,N0DIG,WIDE2*:split <0xC0><0xDB> ok"))


class LostConnection(TncCase):
    def test_dropped_connection_is_retried_and_restored(self):
        k = self.start(*RULES)
        self.txrx("K1ABC>APRS,WIDE2-1:before", (0, "K1ABC>APRS,N0DIG,WIDE2*:before"))
        at = len(k.stdout())
        self.tnc.drop_connection()
        k.wait_for("lost", at)
        self.tnc.accept(timeout=15)
        k.wait_for("restored", at, timeout=15)
        self.assertEqual(k.stdout()[at:].count("lost"), 1, k.stdout()[at:])
        self.txrx("K1ABC>APRS,WIDE2-1:after", (0, "K1ABC>APRS,N0DIG,WIDE2*:after"))
        self.assertIsNone(k.proc.poll())


class Replay(unittest.TestCase):
    def test_replay_port_plays_the_file_and_writes_what_is_sent(self):
        directory = temp_dir(self)
        heard = os.path.join(directory, "heard.txt")
        sent = os.path.join(directory, "sent.txt")
        with open(heard, "w") as f:
            f.write("# heard on the air\n"
                    "K1ABC>APRS,WIDE2-1:first <0x1C> frame\n"
                    "this line is no frame\n"
                    "\n"
                    "+0.2 K1ABC>APRS,WIDE2-1:second\n")
        k = Korvante(ini("tnc: 1 replay %s %s" % (heard, sent), *RULES), directory=directory)
        self.addCleanup(k.stop)
        k.wait_for("second\r\n")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(sent) as f:
                lines = f.read().splitlines()
            if len(lines) == 2:
                break
            time.sleep(0.05)
        self.assertEqual(lines, ["K1ABC>APRS,N0DIG,WIDE2*:first <0x1C> frame",
                                 "K1ABC>APRS,N0DIG,WIDE2*:second"])
        self.assertRegex(k.stdout(), r"heard\.txt.*line 3")


if __name__ == "__main__":
    unittest.main()
