"""Built-in replies and commands through the built program: heard-list and
DX answers over stations heard on the air, an owner's !ptt switching a
port off so the next frame for it is refused, a stranger's "!" command
answered from the message file, and start-up command lines.

The queue runs on the real clock (first answer 10 s after the question,
the next one 10 s later); the schedules themselves are tested with the
fake clock in the unit tests.

The station stands at 52 30.00 N 5 00.00 E; N1ABC's position
!5130.00N/00400.00E is 130.4 km away at 213 degrees.
"""
import os
import time
import unittest

from harness import TncCase

QUEUE_WAIT = 15.0  # an answer is due 10 s after the question
CR = "<0x0D>"
RULE = "digipeat: 1 WIDE2-1 1,2 swap2 DIGI_CALL,WIDE2"  # port 1 to ports 1 and 2
PTT_REFUSED = "PTT: transmission for port 2 is disabled; frame transmission ignored\r\n"

MESSAGES = """\
?!ok
Done
?!error
Failed
?!ptt*|!out*|!clear*
Only the owner may give commands: %q
?
Ask mh <port>, mh <call> or dx <call>
"""


class Replies(TncCase):
    ports = 2

    def start_station(self, *lines, args=("-v", "-a")):
        path = os.path.join(self.dir, "messages.txt")
        with open(path, "w") as f:
            f.write(MESSAGES)
        return self.start(RULE, "message_path: 1", "message_file: " + path, *lines, args=args)

    def answers(self, asker, count, timeout=QUEUE_WAIT + 10):
        """The next `count` distinct answers to `asker`, in the order they came,
        each acknowledged at once so that it is not sent again."""
        texts = []
        deadline = time.monotonic() + timeout
        while len(texts) < count:
            got = self.tnc.receive(max(0.1, deadline - time.monotonic()))
            self.assertIsNotNone(got, "only %r came" % texts)
            header = "N0DIG>APKORV::%-9s:" % asker
            self.assertTrue(got[1].startswith(header), got)
            self.assertTrue(got[1].endswith(CR), got)
            text, msg_id = got[1][len(header):-len(CR)].rsplit("{", 1)
            self.tnc.send("%s>APRS,RELAY*::N0DIG    :ack%s" % (asker, msg_id))
            if text not in texts:
                texts.append(text)
        return texts

    def test_heard_list_and_dx_answers(self):
        self.start_station("digi_pos: 5230.00N 00500.00E", "dx_level: 1 0-1000 24",
                           "dx_times: all")
        self.tnc.send("N1ABC>APRS:!5130.00N/00400.00E>with position")
        self.tnc.send("N2DEF>APRS:>no position")
        # Asked through a digipeater, so the asker is not in the heard list.
        for question in ("MH 1", "dx 1", "dx n1abc", "dx n2def", "mh n2def", "mh 9"):
            self.tnc.send("N9ASK>APRS,RELAY*::N0DIG    :" + question)
        first = self.answers("N9ASK", 6)
        heard = [text for text in first if text.startswith("    N2DEF rx ")]
        self.assertEqual(len(heard), 1, first)
        self.assertRegex(heard[0], r"^    N2DEF rx [A-Z][a-z]{2} \d\d \d{4} - \d\d:\d\d:\d\d "
                                   r"on port 1$")
        self.assertEqual(sorted(first), sorted([
            "Heard direct on port 1: 2 calls      sent",
            "DX P1 of all   130.4 km N1ABC    ",
            "    N1ABC     130.4 km  bearing 213 degrees",
            'Unknown pos:"N2DEF"',
            heard[0],
            "Ask mh <port>, mh <call> or dx <call>",
        ]))
        # The second line of the heard-list answer comes 10 s after the first.
        self.assertEqual(self.answers("N9ASK", 1), ["P1 N2DEF      N1ABC    "])

    def test_owners_ptt_switches_a_port_off(self):
        self.start_station()
        self.txrx("N1ABC>APRS,WIDE2-1:>before", (0, "N1ABC>APRS,N0DIG,WIDE2*:>before"),
                  (1, "N1ABC>APRS,N0DIG,WIDE2*:>before"))
        at = len(self.k.stdout())
        self.tnc.send("N0CALL>APRS::N0DIG    :!PTT X0")
        self.k.wait_for("Command execution success: !ptt x0, ptt setting now: 10111111\r\n", at)
        at = len(self.k.stdout())
        self.txrx("N1ABC>APRS,WIDE2-1:>after", (0, "N1ABC>APRS,N0DIG,WIDE2*:>after"))
        self.k.wait_for(PTT_REFUSED, at)
        answers = self.answers("N0CALL", 2, timeout=QUEUE_WAIT + 15)
        self.assertEqual(answers[0], "Done")
        self.assertRegex(answers[1], r"^Cmd replied 10111111 on [A-Z][a-z]{2} \d\d \d{4} "
                                     r"\d\d:\d\d:\d\d$")

    def test_strangers_command_is_answered_from_the_message_file(self):
        self.start_station()
        self.tnc.send("N1ABC>APRS::N0DIG    :!ptt x0")
        self.assertEqual(self.answers("N1ABC", 1),
                         ["Only the owner may give commands: !ptt x0"])
        # Both ports still transmit.
        self.txrx("N1ABC>APRS,WIDE2-1:>still", (0, "N1ABC>APRS,N0DIG,WIDE2*:>still"),
                  (1, "N1ABC>APRS,N0DIG,WIDE2*:>still"))

    def test_start_up_commands_run_in_file_order(self):
        self.start_station("command: !ptt x0", "command: mh 1", "command: !ptt 9")
        self.k.wait_for("Reply 2: Cmd replied 10111111 on ")
        self.k.wait_for("Reply 1: Heard direct on port 1: none\r\n")
        self.k.wait_for("Command rejected: value not binary (0,1,/ or x) on !ptt command\r\n"
                        "Reply 1: Failed\r\n")
        out = self.k.stdout()
        self.assertLess(out.index("Cmd replied"), out.index("Heard direct on port 1"))
        at = len(out)
        self.txrx("N1ABC>APRS,WIDE2-1:>after", (0, "N1ABC>APRS,N0DIG,WIDE2*:>after"))
        self.k.wait_for(PTT_REFUSED, at)


if __name__ == "__main__":
    unittest.main()
