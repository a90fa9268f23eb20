"""Satellite questions through the built program: "sats" lists the
database, "sat iss" answers with the next rise (or that it is up) and sends
the ISS as an object on the port it was asked on, an unknown designator is
refused, and a database that cannot be read stops the start-up.

The program runs on the real clock, so the pass times are whatever the
shipped element sets give for today; the tests check the forms and that
the answer and the object agree. The queue sends the answers 10 s after the
question and the object 10 s after the next pass of the loop; the schedules
are tested with the fake clock in the unit tests.
"""
import os
import re
import shutil
import time

from harness import SOURCE_DIR, Korvante, TncCase, ini, temp_dir

import unittest

QUEUE_WAIT = 15.0
CR = "<0x0D>"
LIST = "AO07 FO29   SO50 AO73   AO91 NO44   NO15 ISS_"
OBJECT = re.compile(r"^N0DIG>APKORV:;ISS_ 0705\*\d{6}z\d{4}\.\d\d[NS]\\\d{5}\.\d\d[EW]S\d{3}/539"
                    r"( AOS@(\d\d-\d\d \d\d:\d\d) UTC"
                    r"| U145\.8\d\d \dD145\.8\d\d \d E\d\d A\d{3} MPK)<0x0D>$")


class Satellites(TncCase):
    def start_station(self, *lines):
        shutil.copy(os.path.join(SOURCE_DIR, "examples", "satellites.sat"), self.dir)
        return self.start("digipeat: 1 WIDE2-1 1 swap2 DIGI_CALL,WIDE2", "message_path: 1",
                          "digi_pos: 5230.00N 00500.00E", "satellite_file: satellites.sat",
                          "sat_obj_format: 2", *lines, args=("-v", "-a"))

    def traffic(self, asker, answers, objects, timeout=QUEUE_WAIT + 10):
        """The next `answers` distinct answers to `asker` (each acknowledged at
        once) and `objects` distinct objects, as they came."""
        texts, sent = [], []
        header = "N0DIG>APKORV::%-9s:" % asker
        deadline = time.monotonic() + timeout
        while len(texts) < answers or len(sent) < objects:
            got = self.tnc.receive(max(0.1, deadline - time.monotonic()))
            self.assertIsNotNone(got, "only %r and %r came" % (texts, sent))
            if got[1].startswith("N0DIG>APKORV:;"):
                if got[1] not in sent:
                    sent.append(got[1])
                continue
            self.assertTrue(got[1].startswith(header), got)
            if got[1][len(header):].startswith("ack"):
                continue
            self.assertTrue(got[1].endswith(CR), got)
            text, msg_id = got[1][len(header):-len(CR)].rsplit("{", 1)
            self.tnc.send("%s>APRS,RELAY*::N0DIG    :ack%s" % (asker, msg_id))
            if text not in texts:
                texts.append(text)
        return texts, sent

    def test_list_and_the_next_pass_of_the_iss(self):
        k = self.start_station()
        self.assertIn("QTH data and satellite database successfully loaded.\r\n", k.stdout())
        self.tnc.send("N1ABC>APRS,RELAY*::N0DIG    :sats{1")
        self.tnc.send("N1ABC>APRS,RELAY*::N0DIG    :Sat ISS{2")
        self.tnc.send("N1ABC>APRS,RELAY*::N0DIG    :sat xx99{3")
        answers, objects = self.traffic("N1ABC", 3, 1)
        self.assertIn(LIST, answers)
        self.assertIn("Invalid sat! ex:sat ao40", answers)
        iss = [a for a in answers if a.startswith("ISS_ ")]
        self.assertEqual(len(iss), 1, answers)
        self.assertEqual(len(objects), 1, objects)
        match = OBJECT.match(objects[0])
        self.assertIsNotNone(match, objects[0])
        if match.group(2):
            # Below the horizon: the answer names the rise the object shows.
            self.assertEqual(iss[0], "ISS_ AOS@%s UTC" % match.group(2))
        else:
            self.assertEqual(iss[0], "ISS_ is     in range!")
        k.wait_for("Requested satellite not in database.\r\n")

    def test_unreadable_database_stops_the_start_up(self):
        directory = temp_dir(self)
        k = Korvante(ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % self.tnc.port,
                         "digi_pos: 5230.00N 00500.00E", "satellite_file: missing.sat"),
                     args=(), directory=directory)
        self.tnc.accept()
        status = k.finish()
        self.assertEqual(status, 255)
        self.assertEqual(k.stderr(), "Unable to load satellite database: %s\n"
                         % os.path.join(directory, "missing.sat"))


if __name__ == "__main__":
    unittest.main()
