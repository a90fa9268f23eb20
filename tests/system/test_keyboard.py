"""The operator's terminal: ALT keys, line editing and leaving with ALT-X."""
import os
import pty
import select
import subprocess
import time
import unittest

from harness import BINARY, FakeTnc, WAIT, ini, temp_dir

SEPARATOR = "-" * 78 + "\r\n"


class Terminal(unittest.TestCase):
    def setUp(self):
        self.tnc = FakeTnc()
        self.addCleanup(self.tnc.close)
        directory = self.dir = temp_dir(self)
        path = os.path.join(directory, "keys.ini")
        with open(path, "w") as f:
            f.write(ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % self.tnc.port,
                        "digipeat: 1 WIDE2-1 1 swap2 DIGI_CALL,WIDE2"))
        # The "shell" of ALT-D: it says so, and waits for a line.
        shell = os.path.join(directory, "shell.sh")
        with open(shell, "w") as f:
            f.write("#!/bin/sh\necho in the shell; read line; cd /; echo bye $line\n")
        os.chmod(shell, 0o755)
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([BINARY, "-v", path], stdin=slave, stdout=slave,
                                     stderr=slave, cwd=directory, close_fds=True,
                                     env=dict(os.environ, COMSPEC=shell))
        os.close(slave)
        self.addCleanup(os.close, self.master)
        self.addCleanup(self.kill)
        self.screen = b""   # what is on screen since the last expected text
        self.everything = b""
        self.tnc.accept()
        self.expect("(usually Ctrl-C) to exit\r\n" + SEPARATOR)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def expect(self, text):
        deadline = time.monotonic() + WAIT
        want = text.encode("latin-1")
        while want not in self.screen:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "%r not on screen:\n%r" % (text, self.screen[-2000:]))
            if select.select([self.master], [], [], left)[0]:
                data = os.read(self.master, 65536)
                self.screen += data
                self.everything += data
        at = self.screen.index(want) + len(want)
        self.screen = self.screen[at:]

    def press(self, keys):
        os.write(self.master, keys.encode("latin-1"))

    def test_alt_keys_line_editing_and_exit(self):
        self.press("\x1bv")
        self.expect("Verbose switched off\r\n")
        self.press("\x1bv")
        self.expect("Verbose switched on\r\n" + SEPARATOR)
        self.press("\x1bh")
        self.expect("ALT-X ............ Exit digipeater\r\n")
        self.press("ab\x7fc")
        self.expect("ab\b \bc")
        self.press("\r")
        self.expect("\r\n" + SEPARATOR)
        self.press("\x1b[A")           # a cursor key does nothing
        self.press("\x1bx")
        self.assertEqual(self.proc.wait(WAIT), 0)

    def test_typed_line_keeps_128_characters(self):
        self.press("x" * 130 + "\r")
        self.expect("x" * 128 + "\r\n")
        self.press("\x1bx")
        self.assertEqual(self.proc.wait(WAIT), 0)
        self.assertNotIn(b"x", self.screen)


    def test_shell_suspends_the_station_and_drops_what_was_heard(self):
        self.press("\x1bd")
        self.expect("Shell to DOS, type exit to return to KORVANTE\r\n")
        self.expect("in the shell")
        self.tnc.send("K1ABC>APRS,WIDE2-1:>heard during the shell")
        time.sleep(0.2)
        self.press("now\n")
        self.expect("bye now")
        self.expect("Welcome back to KORVANTE, running\r\n" + SEPARATOR)
        self.tnc.send("K1ABC>APRS,WIDE2-1:>after the shell")
        self.assertEqual(self.tnc.receive(), (0, "K1ABC>APRS,N0DIG,WIDE2*:>after the shell"))
        self.expect("after the shell")
        self.assertNotIn(b"during the shell", self.everything)
        self.press("\x1bx")
        self.assertEqual(self.proc.wait(WAIT), 0)


if __name__ == "__main__":
    unittest.main()
