"""The command line, the start-up messages and every start-up failure."""
import os
import signal
import unittest

import subprocess

from harness import BINARY, FakeTnc, Korvante, TncCase, ini, temp_dir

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

    def test_bare_name_is_looked_up_beside_the_program(self):
        status, _, err = run("surely-missing.ini", cwd="/")
        self.assertEqual(status, 255)
        here = os.path.dirname(os.path.abspath(BINARY))
        self.assertIn(os.path.join(here, "surely-missing.ini") + ": No such file", err)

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

    def test_sigint_and_sigterm_stop_with_status_0(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig):
                k = Korvante(ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % self.tnc.port), directory=self.dir)
                self.tnc.accept()
                k.running()
                self.assertEqual(k.stop(sig), 0)
                self.tnc.drop_connection()


if __name__ == "__main__":
    unittest.main()
