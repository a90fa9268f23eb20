"""The heard list and DX reports through the built program.

The station stands at 52 30.00 N 5 00.00 E. From there N1ABC's position
!5130.00N/00400.00E is 130.4 km away at 213 degrees and N3ABC's
!5030.00N/00500.00E 222.2 km at 180 degrees.
"""
import os
import unittest

from harness import TncCase

CR = "<0x0D>"


def report(call, bearing, distance):
    """The DX report of `call` heard on port 1, as sent."""
    return ("DX de     N0DIG>   Port1  %-10s   %03d dg frm     N0DIG           %5.5s" % (
        call, bearing, distance)) + CR


class DxReports(TncCase):
    ports = 2

    def start_dx(self, *position):
        return self.start(*position, "dx_level: 1 0-1000 24", "dx_path: 1 APRS,WIDE2-2",
                          "dx_path: 2", args=("-v", "-d"))

    def test_station_heard_directly_is_entered_and_reported_once(self):
        self.start_dx("digi_pos: 5230.00N 00500.00E")
        self.tnc.send("N1ABC>APRS:!5130.00N/00400.00E>first")
        n1abc = report("N1ABC", 213, "130km")
        self.assertEqual(self.tnc.receive(), (0, "N0DIG>APRS,WIDE2-2:" + n1abc))
        self.assertEqual(self.tnc.receive(), (1, "N0DIG>APKORV:" + n1abc))
        self.k.wait_for("Best DX of 24h at port 1: N1ABC       130.4 km "
                        "(only station in the list)\r\n")

        # Within the keep time the same report is held back ...
        at = len(self.k.stdout())
        self.tnc.send("N1ABC>APRS:!5130.00N/00400.00E>again")
        self.k.wait_for("DX message for this station was already send recently\r\n", at)
        # ... and the next report to go out is the farther station's.
        self.tnc.send("N3ABC>APRS:!5030.00N/00500.00E>farther")
        n3abc = report("N3ABC", 180, "222km")
        self.assertEqual(self.tnc.receive(), (0, "N0DIG>APRS,WIDE2-2:" + n3abc))
        self.assertEqual(self.tnc.receive(), (1, "N0DIG>APKORV:" + n3abc))
        self.k.wait_for("Best DX of 24h at port 1: N3ABC       222.2 km (now the best in class)\r\n",
                        at)

    def test_stations_not_heard_directly_are_not_reported(self):
        self.start_dx("digi_pos: 5230.00N 00500.00E")
        at = len(self.k.stdout())
        self.tnc.send("N1ABC>APRS,RELAY*:!5130.00N/00400.00E>via a digipeater")
        self.tnc.send("N2ABC>APRS:>no position")
        self.tnc.send("N3ABC>APRS:!5030.00N/00500.00E>farther")
        self.assertEqual(self.tnc.receive()[1], "N0DIG>APRS,WIDE2-2:" + report("N3ABC", 180, "222km"))
        # Only the last one was looked at; its line may reach the console
        # after the report reached the TNC.
        self.k.wait_for("Best DX of 24h at port 1: N3ABC ", at)
        seen = self.k.stdout()[at:]
        self.assertEqual(seen.count("Best DX"), 1, seen)

    def test_position_from_a_file(self):
        path = os.path.join(self.dir, "position.txt")
        with open(path, "w") as f:
            f.write("!5230.00N/00500.00E-station position\n")
        self.start_dx("digi_pos_file: " + path)
        self.k.wait_for("Digipeater location: 5230.00N 00500.00E\r\n")
        self.tnc.send("N1ABC>APRS:!5130.00N/00400.00E>first")
        self.assertEqual(self.tnc.receive(),
                         (0, "N0DIG>APRS,WIDE2-2:" + report("N1ABC", 213, "130km")))


if __name__ == "__main__":
    unittest.main()
