"""The built-in demo of `make run`: within its first minute it repeats the
demo traffic, announces DX, sends its beacon and a weather report and
answers a question sent to it as a message."""
import os
import shutil
import unittest

from harness import SOURCE_DIR, Korvante, temp_dir

DEMO_FILES = ("demo.ini", "demo-traffic.txt", "demo-beacon.txt", "messages.txt", "reply-info.txt",
              "sensors-sim.txt")


class DemoTest(unittest.TestCase):
    def test_demo_repeats_announces_dx_beacons_and_answers(self):
        directory = temp_dir(self)
        for name in DEMO_FILES:
            shutil.copy(os.path.join(SOURCE_DIR, "examples", name), directory)
        with open(os.path.join(directory, "demo.ini")) as f:
            text = f.read()
        k = Korvante(text, args=("-v", "-d"), directory=directory, name="demo.ini")
        self.addCleanup(k.stop)
        k.running()
        # The first station with a position heard directly is the best DX.
        k.wait_for("(only station in the list)", timeout=15)
        k.wait_for("N0DIG>APRS,WIDE2-1:DX de     N0DIG>      2m  SP3VN", timeout=15)
        # A frame repeated by the WIDEn-N rules.
        k.wait_for("K7PIA-1>APDW14,N0DIG*,WIDE2-1:!4710.42N112207.66W#PHG7160", timeout=15)
        # The beacon, 15 s after start and again on the ?APRS? query.
        at = k.wait_for("N0DIG>APRS,WIDE2-1:!5230.00N/00500.00E#KORVANTE demo digipeater",
                        timeout=45)
        k.wait_for("N0DIG>APRS,WIDE2-1:>Demo station: repeating WIDEn-N up to 3 hops",
                   start=at, timeout=5)
        # The weather report on ?WX?, from the simulated sensors.
        k.wait_for("N0DIG>APRS,WIDE2-1:!5230.00N/00500.00E_090/010g010t040r000p000P000b10012"
                   "KORVANTE demo weather", timeout=45)
        # The question "help{02" is acknowledged and answered from the message file.
        k.wait_for("N0DIG>APKORV,WIDE2-1::K2QRP    :ack02", timeout=15)
        k.wait_for("N0DIG>APKORV,WIDE2-1::K2QRP    :N0DIG digipeater. Ask: ping?", timeout=20)
        self.assertNotIn("Can't find", k.stdout())
        self.assertEqual(k.stop(), 0)


if __name__ == "__main__":
    unittest.main()
