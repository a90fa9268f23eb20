"""Digipeating through a real software modem: AFSK 1200 audio in, audio out.

direwolf hears audio made by gen_packets and hands the frames to the built
program over KISS TCP; what the program repeats is decoded back from the
audio direwolf sends.
"""
import unittest

import modem
from harness import Korvante, example, temp_dir

ME = "N0CALL-10"  # digi_call of examples/korvante.ini


@unittest.skipIf(modem.missing_tools(),
                 "the software modem is not installed (no %s; Debian package direwolf, "
                 "installed by scripts/install-deps.sh)" % ", ".join(modem.missing_tools()))
class SoftwareModem(unittest.TestCase):
    """examples/direwolf.conf as the radio port of examples/korvante.ini."""

    def setUp(self):
        self.dir = temp_dir(self)
        self.modem = modem.SoftModem(self.dir)
        self.addCleanup(self.modem.stop)
        self.k = Korvante(example("korvante.ini", self.modem.port), directory=self.dir)
        self.addCleanup(self.k.stop)
        self.modem.wait_for("Attached to KISS TCP client application 0")
        self.k.running()

    def test_frames_heard_on_the_air_leave_the_modem_with_their_paths_rewritten(self):
        cases = [
            # (legend, heard, sent)
            ("fill-in", "K1ABC>APRS,WIDE1-1:>modem a", "K1ABC>APRS,%s,WIDE1*:>modem a" % ME),
            ("wide 2-2", "K2ABC>APRS,WIDE2-2:>modem b", "K2ABC>APRS,%s*,WIDE2-1:>modem b" % ME),
            ("after another digipeater", "K3ABC>APRS,W1XYZ*,WIDE2-1:>modem c",
             "K3ABC>APRS,W1XYZ,%s,WIDE2*:>modem c" % ME),
            ("own call", "K4ABC>APRS,%s:>modem d" % ME, "K4ABC>APRS,%s*:>modem d" % ME),
        ]
        not_sent = [
            ("path used up", "K5ABC>APRS,W1XYZ,WIDE2*:>modem e"),
            ("no path", "K6ABC>APRS:>modem f"),
        ]
        # The frames not to repeat go first: the modem sends in order, so by
        # the time the last repeated one is on the air they would be too.
        heard = [h for _, h in not_sent] + [h for _, h, _ in cases]
        at = len(self.k.stdout())
        self.modem.hear(modem.afsk(heard, self.dir))

        frames = self.modem.wait_sent([s for _, _, s in cases])
        # Of this traffic nothing else went out: no second copy, no other
        # path, none of the frames not to repeat.
        self.assertEqual(sorted(f for f in frames if ":>modem " in f),
                         sorted(s for _, _, s in cases),
                         "not to repeat: " + ", ".join(legend for legend, _ in not_sent))
        # The program heard every frame, the ones it did not repeat too.
        for h in heard:
            source, rest = h.split(":", 1)[0].split(">")
            self.k.wait_for("from:1 %s > %s " % (source, rest.split(",")[0]), at)


if __name__ == "__main__":
    unittest.main()
