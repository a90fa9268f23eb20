"""Sensors through the built program, on a simulated parallel port whose
inputs are a register file the test writes (lpt_device: 1 sim:<file>): the
telemetry report, a weather report on ?WX?, the latch of an owner's !out
written back into the file, and "tlm" questions sent as messages answered
in engineering units, with values changed in the file while it runs.

The reports and the answer queue run on the real clock: the first
telemetry report 15 s after start, an answer 10 s after its question.
"""
import os
import time
import unittest

from harness import Korvante, TncCase, ini

CR = "<0x0D>"
QUEUE_WAIT = 25.0  # an answer is due 10 s after the question, the next 10 s later

SENSORS = """\
# written by the test
mux 0 0x40        # wind vane
mux 1 10          # wind speed
mux 2 120         # temperature
mux 3 7           # rain counter
mux 4 106         # pressure
mux 5 125         # battery
mux 6 36
mux 7 0b11000001  # door, mains, fan
error 0
"""

DEFINITIONS = """\
:N0DIG    :PARM.Battery,Temp,TX,A4,A5,Door,Mains,B3,B4,B5,B6,B7,Fan
:N0DIG    :UNIT.Volt,deg.C,Amp,units,units,open,on,on,on,on,on,on,on
:N0DIG    :EQNS.0,0.1,0,0,0.2778,-28.89,0,0.05,0,0,1,0,0,1,0
:N0DIG    :BITS.11111111,test
"""

WEATHER = [
    "wx_var: c,val,lpt1_8/0,0,1.40625,0",
    "wx_var: s,avg5,lpt1_8/1",
    "wx_var: t,val,lpt1_8/2,0,0.5,-20",
    "wx_var: r,sum60,lpt1_8/3",
    "wx_var: b,val,lpt1_8/4,0,2,9800",
    "wx: 0 1 APRS WIDE2-1",
    "_c%03cs%03st%03tr%03rb%05bKORV",
]


class Sensors(TncCase):
    def setUp(self):
        super().setUp()
        self.sensors = os.path.join(self.dir, "sensors.txt")
        self.put(SENSORS)

    def put(self, text):
        """A new version of the register file, renamed into place."""
        new = self.sensors + ".new"
        with open(new, "w") as f:
            f.write(text)
        os.replace(new, self.sensors)

    def contents(self):
        with open(self.sensors) as f:
            return f.read()

    def start_station(self, *lines):
        return self.start("lpt_device: 1 sim:" + self.sensors, *lines, args=("-v", "-a"))

    def next_frame(self, wanted, timeout):
        """The next frame sent whose monitor form starts with `wanted`; frames
        before it are skipped (acknowledgements, other jobs)."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.tnc.receive(max(0.1, deadline - time.monotonic()))
            self.assertIsNotNone(got, "no frame starting %r came" % wanted)
            if got[1].startswith(wanted):
                return got[1]

    def answer(self, asker, timeout=QUEUE_WAIT):
        """The next answer to `asker` that is no acknowledgement, acknowledged
        at once so that it is not sent again."""
        header = "N0DIG>APKORV,WIDE2-1::%-9s:" % asker
        deadline = time.monotonic() + timeout
        while True:
            frame = self.next_frame(header, max(0.1, deadline - time.monotonic()))
            text = frame[len(header):]
            if text.startswith("ack"):
                continue
            self.assertTrue(text.endswith(CR), frame)
            text = text[:-len(CR)]
            text, msg_id = text.rsplit("{", 1)
            self.tnc.send("%s>APRS::N0DIG    :ack%s" % (asker, msg_id))
            return text

    def test_telemetry_report_from_the_file(self):
        self.start_station(
            "telemetry: 10 1 lpt1_8/5,lpt1_8/2,lpt1/7,off,lpt1_8/6,lpt1_8/7 APTLM,WIDE2-1")
        # A plain read of address 7 sees the upper half of 0b11000001 on the
        # status lines: 0xC0 = 192.
        self.assertEqual(
            self.next_frame("N0DIG>APTLM", timeout=25),
            "N0DIG>APTLM,WIDE2-1:T#000,125,120,192,999,036,11000001"
            " From: lpt1_8,lpt1_8,lpt1,off,lpt1_8,lpt1_8" + CR)

    def test_weather_report_on_query_and_latch_written_back(self):
        self.start_station(*WEATHER)
        self.tnc.send("K2QRP>APRS:?WX?")
        self.assertEqual(self.next_frame("N0DIG>APRS", timeout=10),
                         "N0DIG>APRS,WIDE2-1:_c090s010t040r000b10012KORV" + CR)
        # The values as they are when the query comes.
        self.put(SENSORS.replace("mux 0 0x40", "mux 0 0x80").replace("mux 4 106", "mux 4 10"))
        self.tnc.send("K2QRP>APRS:?WX?")
        self.assertEqual(self.next_frame("N0DIG>APRS", timeout=10),
                         "N0DIG>APRS,WIDE2-1:_c180s010t040r000b09820KORV" + CR)

        # The owner's !out sets the latch, written back into the file with
        # every line of it kept.
        self.tnc.send("N0CALL>APRS::N0DIG    :!out 1 101{05")
        deadline = time.monotonic() + 10
        while "data 0x05" not in self.contents() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn("\ndata 0x05  # D0..D7 10100000\n", self.contents())
        self.assertTrue(self.contents().startswith("# written by the test\nmux 0 0x80 "))
        self.assertEqual(self.k.stop(), 0)
        self.assertNotIn("Simulated lpt1", self.k.stdout())

    def test_weather_report_at_the_first_pass_has_the_readings(self):
        # The question is the first frame of the first pass: the averages
        # must already hold a sample, not report a calm.
        heard = os.path.join(self.dir, "heard.txt")
        sent = os.path.join(self.dir, "sent.txt")
        with open(heard, "w") as f:
            f.write("K2QRP>APRS:?WX?\n")
        k = Korvante(ini("tnc: 1 replay %s %s" % (heard, sent),
                         "lpt_device: 1 sim:" + self.sensors, *WEATHER), directory=self.dir)
        self.addCleanup(k.stop)
        deadline = time.monotonic() + 10
        lines = []
        while not lines and time.monotonic() < deadline:
            time.sleep(0.05)
            if os.path.exists(sent):
                with open(sent) as f:
                    lines = [line for line in f.read().splitlines() if line.startswith("N0DIG>")]
        self.assertEqual(lines[:1], ["N0DIG>APRS,WIDE2-1:_c090s010t040r000b10012KORV" + CR])

    def test_tlm_questions_answered_in_engineering_units(self):
        definitions = os.path.join(self.dir, "telemetry-defs.txt")
        with open(definitions, "w") as f:
            f.write(DEFINITIONS)
        self.start_station(
            "telemetry: 0 1 lpt1_8/5,lpt1_8/2,lpt1_8/6,off,off,lpt1_8/7",
            "tele_info: " + definitions, "message_path: 1 WIDE2-1")
        self.tnc.send("K2QRP>APRS::N0DIG    :tlm a1{11")
        self.tnc.send("K2QRP>APRS::N0DIG    :tlm b1{12")
        # The queue's order follows its message numbers, which start anywhere.
        self.assertEqual(sorted([self.answer("K2QRP"), self.answer("K2QRP")]),
                         ["Battery 12.5 Volt", "Door is open"])

        # New values in the file while it runs: the next answers use them.
        # (Another station asks: the same request again from K2QRP would be
        # ignored as a repetition.)
        self.put(SENSORS.replace("mux 5 125", "mux 5 131")
                 .replace("mux 7 0b11000001", "mux 7 0b01000001"))
        self.tnc.send("K3ABC>APRS::N0DIG    :tlm a1{13")
        self.tnc.send("K3ABC>APRS::N0DIG    :tlm b1{14")
        self.assertEqual(sorted([self.answer("K3ABC"), self.answer("K3ABC")]),
                         ["Battery 13.1 Volt", "Door not open"])

        # A broken file: the channel cannot be read, said once on the console.
        self.put("mux 5 300\n")
        self.tnc.send("K4XYZ>APRS::N0DIG    :tlm a1{15")
        self.tnc.send("K4XYZ>APRS::N0DIG    :tlm b1{16")
        self.assertEqual(sorted([self.answer("K4XYZ"), self.answer("K4XYZ")]),
                         ['Reading src "lpt1_8" failed'] * 2)
        self.assertEqual(self.k.stop(), 0)
        self.assertEqual(
            self.k.stdout().count('Simulated lpt1: "%s" has an error in line 1: '
                                  "a value 0..255 expected, the port is absent" % self.sensors),
            1)


if __name__ == "__main__":
    unittest.main()
