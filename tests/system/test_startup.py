"""The command line, where files are looked up, the start-up messages,
every start-up failure, and the signals that stop the station."""
import os
import pty
import select
import signal
import socket
import termios
import time
import unittest

import subprocess

from harness import BINARY, WAIT, FakeTnc, Korvante, TncCase, ini, temp_dir

USAGE = "Usage: %s [-h] | [-v] [-a] [-d] [<korvante.ini>]\n" % os.path.basename(BINARY)


def run(*args, cwd=None):
    proc = subprocess.run([BINARY, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=20)
    return proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1")


class CommandLine(unittest.TestCase):
    def test_help_wins_over_later_options(self):
        status, out, err = run("-v", "-h", "-x", "a.ini", "b.ini")
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith("KORVANTE "), out)
        self.assertIn("The '-h' option will give this help text.\r\n\r\n", out)
        self.assertEqual(err, "")

    def test_errors_give_usage_and_status_255(self):
        cases = [
            ("unknown option", ["-x", "x.ini"], "Invalid argument on commandline.\n" + USAGE),
            ("two files", ["a.ini", "b.ini"], "Commandline error.\n" + USAGE),
            ("both", ["-q", "a.ini", "b.ini"],
             "Invalid argument on commandline.\nCommandline error.\n" + USAGE),
        ]
        for legend, args, expected in cases:
            with self.subTest(legend):
                status, out, err = run(*args)
                self.assertEqual(status, 255)
                self.assertEqual(err, expected)
                self.assertEqual(out, "")

    def test_three_character_argument_is_a_file_name(self):
        status, _, err = run("-vv")
        self.assertEqual(status, 255)
        self.assertIn("-vv: No such file or directory\n", err)


class StartupFailures(unittest.TestCase):
    def failing(self, ini_text):
        k = Korvante(ini_text, args=(), directory=temp_dir(self))
        status = k.finish()
        return status, k.stdout(), k.stderr(), k

    def test_missing_file_prints_the_system_error(self):
        status, out, err = run("/nonexistent/korvante.ini")
        self.assertEqual(status, 255)
        self.assertEqual(err, "/nonexistent/korvante.ini: No such file or directory\n"
                              "Missing/wrong mandatory settings in .ini file\n")

    def test_folder_as_configuration_prints_the_system_error(self):
        directory = temp_dir(self)
        status, out, err = run(directory)
        self.assertEqual(status, 255)
        self.assertEqual(err, directory + ": Is a directory\n"
                              "Missing/wrong mandatory settings in .ini file\n")

    def test_refused_tnc_line_is_shown_when_start_up_stops_for_it(self):
        status, out, err, _ = self.failing(ini("tnc: 1 kiss-tcp nohost"))
        self.assertEqual(status, 255)
        self.assertIn("Wrong host:port (nohost) on tnc: at line 6\r\n", out)
        self.assertTrue(err.endswith("Can't find AX25_MAC in memory!\n"), err)


    def test_no_tnc_line_means_no_driver(self):
        status, out, err, _ = self.failing(ini())
        self.assertEqual(status, 255)
        self.assertTrue(err.endswith("Can't find AX25_MAC in memory!\n"), err)
        self.assertIn("tnc", err)

    def test_unreachable_tnc_names_the_port(self):
        tnc = FakeTnc()
        port = tnc.port
        tnc.close()  # nobody listens there now
        status, out, err, _ = self.failing(ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % port))
        self.assertEqual(status, 255)
        self.assertIn("127.0.0.1:%d" % port, err)
        self.assertTrue(err.endswith("Can't find AX25_MAC in memory!\n"), err)

    def test_mandatory_settings(self):
        tnc = FakeTnc()
        self.addCleanup(tnc.close)
        port_line = "tnc: 1 kiss-tcp 127.0.0.1:%d" % tnc.port
        version_error = ("\r\nERROR: Missing or wrong version number in the .ini file.\r\n"
                         "The rules in the read .ini file may misbehave in this version "
                         "of KORVANTE!\r\nThis version expects version 2. The version "
                         "number changes when incompatible\r\nchanges have been made to "
                         "the interpretation of the rules from the .ini file!\r\n")
        cases = [
            ("no owner", "version: 2\ndigi_call: N0DIG\ndigi_dest: APKORV\n",
             "Missing digi_owner, the callsign of the owner of the digi!\r\n"),
            ("no call", "version: 2\ndigi_owner: N0CALL\ndigi_dest: APKORV\n",
             "Missing digi_call, the callsign of this digi!\r\n"),
            ("call too long", "version: 2\ndigi_owner: N0CALL\ndigi_call: N0DIGIT-15\n"
             "digi_dest: APKORV\n", "Missing digi_call, the callsign of this digi!\r\n"),
            ("no dest", "version: 2\ndigi_owner: N0CALL\ndigi_call: N0DIG\n",
             "Missing digi_dest, the callsign to which this digi should sends its beacons!\r\n"),
            ("wrong version", "version: 1\ndigi_owner: N0CALL\ndigi_call: N0DIG\n"
             "digi_dest: APKORV\n", version_error),
        ]
        for legend, body, message in cases:
            with self.subTest(legend):
                k = Korvante(port_line + "\n" + body, args=(), directory=temp_dir(self))
                tnc.accept()
                status = k.finish()
                tnc.drop_connection()
                self.assertEqual(status, 255)
                self.assertIn(message, k.stdout())
                self.assertEqual(k.stderr(), "Missing/wrong mandatory settings in .ini file\n")


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


RULE = "digipeat: 1 WIDE2-1 1 swap2 DIGI_CALL,WIDE2"


def wait_for_lines(path, count):
    deadline = time.monotonic() + WAIT
    lines = []
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                lines = f.read().splitlines()
            if len(lines) >= count:
                break
        time.sleep(0.05)
    return lines


class FileLookup(unittest.TestCase):
    """A name given is opened as written; without one ./korvante.ini, else
    /etc/korvante/korvante.ini; bare names inside come from beside it."""

    def test_a_name_is_opened_relative_to_the_working_directory(self):
        here = temp_dir(self)
        status, _, err = run("surely-missing.ini", cwd=here)
        self.assertEqual(status, 255)
        self.assertEqual(err, "surely-missing.ini: No such file or directory\n"
                              "Missing/wrong mandatory settings in .ini file\n")

    def test_bare_names_inside_are_taken_from_beside_the_configuration(self):
        here, elsewhere = temp_dir(self), temp_dir(self)
        conf = os.path.join(elsewhere, "conf")
        os.mkdir(conf)
        write(os.path.join(conf, "heard.txt"), "K1ABC>APRS,WIDE2-1:>beside\n")
        write(os.path.join(conf, "station.ini"),
              ini("logfile: activity.log", "tnc: 1 replay heard.txt sent.txt", RULE))
        name = os.path.relpath(os.path.join(conf, "station.ini"), here)
        proc = subprocess.Popen([BINARY, name], cwd=here, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.terminate)
        lines = wait_for_lines(os.path.join(conf, "sent.txt"), 1)
        self.assertEqual(lines, ["K1ABC>APRS,N0DIG,WIDE2*:>beside"])
        proc.terminate()
        self.assertEqual(proc.wait(WAIT), 0, proc.stderr.read())
        proc.stderr.close()
        with open(os.path.join(conf, "activity.log"), encoding="latin-1") as f:
            self.assertIn(">beside", f.read())
        self.assertEqual(os.listdir(here), [], "nothing lands in the working directory")

    def test_without_a_name_korvante_ini_in_the_working_directory(self):
        here = temp_dir(self)
        write(os.path.join(here, "heard.txt"), "K1ABC>APRS,WIDE2-1:>default\n")
        write(os.path.join(here, "korvante.ini"),
              ini("tnc: 1 replay heard.txt sent.txt", RULE))
        proc = subprocess.Popen([BINARY, "-v"], cwd=here, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.terminate)
        lines = wait_for_lines(os.path.join(here, "sent.txt"), 1)
        self.assertEqual(lines, ["K1ABC>APRS,N0DIG,WIDE2*:>default"])
        proc.terminate()
        out, _ = proc.communicate(timeout=WAIT)
        self.assertIn(b"Reading korvante.ini...\r\n", out)

    @unittest.skipIf(os.path.exists("/etc/korvante/korvante.ini"),
                     "this machine has a system configuration")
    def test_without_a_name_or_korvante_ini_the_system_configuration(self):
        status, _, err = run(cwd=temp_dir(self))
        self.assertEqual(status, 255)
        self.assertEqual(err, "/etc/korvante/korvante.ini: No such file or directory\n"
                              "Missing/wrong mandatory settings in .ini file\n")


class Running(TncCase):
    def test_verbose_start_up_messages_in_order(self):
        k = self.start("; a comment", "bogus_keyword: 1")
        out = k.stdout()
        expected = ["AX25_MAC has 1 active ports\r\n", "Reading %s...\r\n" % k.ini,
                    "Unknown token: bogus_keyword at line 8\r\n",
                    "%s Read, 8 lines\r\n" % k.ini,
                    "KORVANTE running, use ALT-X or send a SIGINT signal (usually Ctrl-C) "
                    "to exit\r\n", "-" * 78 + "\r\n"]
        at = 0
        for text in expected:
            found = out.find(text, at)
            self.assertGreaterEqual(found, 0, "%r missing after offset %d in:\n%s" % (text, at, out))
            at = found + len(text)

    def test_quiet_start_and_display_options(self):
        k = Korvante(ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % self.tnc.port), args=("-a", "-d"),
                     directory=self.dir)
        self.addCleanup(k.stop)
        self.tnc.accept()
        k.wait_for("KORVANTE will display its internal DX information\r\n")
        self.assertEqual(k.stdout(),
                         "KORVANTE running in non-verbose mode, use ALT-X or send a SIGINT "
                         "signal\r\n(usually Ctrl-C) to exit\r\n"
                         "KORVANTE will display honored and ignored requests\r\n"
                         "KORVANTE will display its internal DX information\r\n")

    def test_refused_tnc_line_is_reported_in_line_and_logged(self):
        log = os.path.join(self.dir, "activity.log")
        k = self.start("logfile: activity.log", "tnc: 9 replay heard.txt", "bogus_keyword: 1")
        report = "Port number (9) out of range 1..8 on tnc: at line 8\r\n"
        out = k.stdout()
        self.assertIn(report + "Unknown token: bogus_keyword at line 9\r\n", out)
        self.assertEqual(out.count(report), 1, "reported once")
        with open(log, encoding="latin-1", newline="") as f:
            self.assertIn(report, f.read())

    def test_sigint_and_sigterm_stop_with_status_0(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig):
                k = Korvante(ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % self.tnc.port), directory=self.dir)
                self.tnc.accept()
                k.running()
                self.assertEqual(k.stop(sig), 0)
                self.tnc.drop_connection()


def echoing(fd):
    """True when the terminal is in its own (cooked, echoing) mode."""
    lflag = termios.tcgetattr(fd)[3]
    return bool(lflag & termios.ECHO) and bool(lflag & termios.ICANON)


class Signals(unittest.TestCase):
    """Every signal that stops the station gives the terminal its mode back."""

    def spawn(self, ini_text):
        directory = temp_dir(self)
        path = os.path.join(directory, "signals.ini")
        write(path, ini_text)
        self.master, self.slave = pty.openpty()
        self.addCleanup(os.close, self.master)
        self.addCleanup(os.close, self.slave)
        self.assertTrue(echoing(self.slave))
        proc = subprocess.Popen([BINARY, path], stdin=self.slave, stdout=self.slave,
                                stderr=self.slave, cwd=directory, close_fds=True)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.screen = b""
        return proc

    def drain(self, until, text=None):
        """Read the screen until `until()` holds or `text` shows up."""
        deadline = time.monotonic() + WAIT
        while not (until() or (text is not None and text in self.screen)):
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "waited in vain; screen:\n%r" % self.screen[-2000:])
            if select.select([self.master], [], [], min(left, 0.05))[0]:
                try:
                    self.screen += os.read(self.master, 65536)
                except OSError:
                    return

    def test_hup_quit_term_and_int_leave_with_the_terminal_restored(self):
        for sig in (signal.SIGHUP, signal.SIGQUIT, signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                tnc = FakeTnc()
                self.addCleanup(tnc.close)
                proc = self.spawn(ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % tnc.port))
                tnc.accept()
                self.drain(lambda: False, b"(usually Ctrl-C) to exit\r\n")
                self.assertFalse(echoing(self.slave), "raw while running")
                proc.send_signal(sig)
                self.drain(lambda: proc.poll() is not None)
                self.assertEqual(proc.wait(WAIT), 0)
                self.assertTrue(echoing(self.slave), "terminal restored")
                tnc.drop_connection()

    def test_signal_during_start_up_restores_the_terminal(self):
        # A TNC whose listen queue is full keeps the connection pending, so
        # start-up waits there.
        server = socket.socket()
        self.addCleanup(server.close)
        server.bind(("127.0.0.1", 0))
        server.listen(0)
        filler = socket.create_connection(server.getsockname())
        self.addCleanup(filler.close)
        proc = self.spawn(ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % server.getsockname()[1]))
        self.drain(lambda: not echoing(self.slave))
        proc.send_signal(signal.SIGINT)
        self.drain(lambda: proc.poll() is not None)
        self.assertEqual(proc.wait(WAIT), -signal.SIGINT, "start-up is cut short")
        self.assertTrue(echoing(self.slave), "terminal restored")


if __name__ == "__main__":
    unittest.main()
