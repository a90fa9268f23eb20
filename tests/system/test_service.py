"""Running as a Linux service: --help, --version and --check, the
notifications to systemd (ready, watchdog keep-alives, stopping), console
lines for the journal, the unit file, the manual pages and make install."""
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest

from harness import BINARY, SOURCE_DIR, WAIT, FakeTnc, example, ini, temp_dir

BUILD_DIR = os.path.dirname(os.path.abspath(BINARY))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")


def run(*args, cwd=None, env=None, stdout=subprocess.PIPE):
    proc = subprocess.run([BINARY, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=30)
    out = proc.stdout.decode("latin-1") if proc.stdout is not None else ""
    return proc.returncode, out, proc.stderr.decode("latin-1")


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(korvante VERSION (\S+)", f.read()).group(1)


def built_with_notify():
    with open(BINARY, "rb") as f:
        return b"libsystemd.so" in f.read()


def read_keywords():
    """Every keyword of the configuration reader's table."""
    with open(os.path.join(SOURCE_DIR, "src", "config", "read_ini.cpp")) as f:
        text = f.read()
    table = text[text.index("keyword_table[] = {"):]
    table = table[:table.index("\n};")]
    return re.findall(r'^\s*\{"([a-z0-9_]+)",', table, re.M)


class LinuxCommandLine(unittest.TestCase):
    def test_help_is_the_h_text_and_names_the_manual_pages(self):
        _, short, _ = run("-h")
        status, out, err = run("--help", "-x", "a.ini", "b.ini")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(short), out)
        rest = out[len(short):]
        for text in ("--help", "--version", "--check [<file>]", "korvante(8)",
                     "korvante.ini(5)"):
            self.assertIn(text, rest)
        self.assertEqual(run("-H")[1], short, "-h stays as it was")

    def test_version_and_build_date(self):
        status, out, err = run("--version")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^KORVANTE %s, built [A-Z][a-z]{2} \d\d \d{4}\n$"
                         % re.escape(project_version()))

    def test_unknown_long_option_is_a_command_line_error(self):
        status, out, err = run("--chek", "x.ini")
        self.assertEqual(status, 255)
        self.assertEqual(out, "")
        self.assertEqual(err, "Invalid argument on commandline.\nUsage: %s [-h] | [-v] [-a] "
                              "[-d] [<korvante.ini>]\n" % os.path.basename(BINARY))


class Check(unittest.TestCase):
    """--check reads the configuration as a start would and opens nothing."""

    def test_every_shipped_configuration_passes(self):
        names = sorted(glob.glob(os.path.join(EXAMPLES, "*.ini")))
        self.assertTrue(names)
        before = sorted(os.listdir(EXAMPLES))
        for name in names:
            with self.subTest(os.path.basename(name)):
                status, out, err = run("--check", name, cwd=temp_dir(self))
                self.assertEqual(err, "")
                self.assertRegex(out, r"^%s: \d+ lines, 0 refused\r\n$" % re.escape(name))
                self.assertEqual(status, 0, out)
        self.assertEqual(sorted(os.listdir(EXAMPLES)), before, "nothing written beside them")

    def test_nothing_is_opened_written_or_sent(self):
        here = temp_dir(self)
        tnc = FakeTnc()
        self.addCleanup(tnc.close)
        log = os.path.join(here, "activity.log")
        write(log, "the running station's log\n")
        write(os.path.join(here, "heard.txt"), "K1ABC>APRS,WIDE2-1:>heard\n")
        write(os.path.join(here, "station.ini"), ini(
            "tnc: 1 kiss-tcp 127.0.0.1:%d" % tnc.port, "tnc: 2 replay heard.txt sent.txt",
            "logfile: activity.log", "tnclogfile: tnc.log", "unknown_thing: 1",
            "beacon: 0 1 APRS", "beacon.txt",
            # A start would try this device and say it is not there.
            "com_device: 1 %s" % os.path.join(here, "gps"), "serial: 10 1 com1 4800 APRS",
            "$GPRMC"))
        write(os.path.join(here, "beacon.txt"), "!5230.00N/00500.00E-\n")
        status, out, _ = run("--check", "-v", "station.ini", cwd=here)
        self.assertEqual(status, 1)
        self.assertIn("Unknown token: unknown_thing at line 10\r\n", out)
        self.assertNotIn("Serial port", out)
        self.assertTrue(out.endswith(" 15 lines, 1 refused\r\n"), out)
        with open(log) as f:
            self.assertEqual(f.read(), "the running station's log\n")
        self.assertEqual(sorted(os.listdir(here)),
                         ["activity.log", "beacon.txt", "heard.txt", "station.ini"])
        tnc.server.settimeout(0.2)
        with self.assertRaises(socket.timeout, msg="--check connected to the TNC"):
            tnc.server.accept()

    def test_refused_lines_fail_with_their_messages(self):
        here = temp_dir(self)
        cases = [
            ("unknown keyword", "no_such_keyword: 1", "Unknown token: no_such_keyword at line 7"),
            ("number out of range", "keep_time: 99999",
             "Value (99999) out of range on keep_time: at line 7"),
            ("port not declared", "digipeat: 3 WIDE2-1 1",
             "From-port out of range (1-1) on digipeat: at line 7"),
            ("bad tnc line", "tnc: 2 kiss-tcp nohost", "Wrong host:port (nohost) on tnc: at line 7"),
            ("indented keyword", "  keep_time: 10", "Can't understand \"  keep_time: 10\" at line 7"),
        ]
        for legend, line, message in cases:
            with self.subTest(legend):
                write(os.path.join(here, "bad.ini"),
                      ini("tnc: 1 replay heard.txt", line, "keep_time: 300"))
                status, out, err = run("--check", "bad.ini", cwd=here)
                self.assertEqual(status, 1, out)
                self.assertIn(message + "\r\n", out)
                self.assertTrue(out.endswith("bad.ini: 8 lines, 1 refused\r\n"), out)

    def test_what_would_stop_a_start(self):
        here = temp_dir(self)
        cases = [
            ("no file", None, 255, "", "missing.ini: No such file or directory\n"),
            ("no owner", "version: 2\ndigi_call: N0DIG\ndigi_dest: APKORV\ntnc: 1 replay x\n",
             255, "Missing digi_owner", "Missing/wrong mandatory settings in .ini file\n"),
            ("no radio port", ini(), 1, ": 5 lines, 0 refused", "no radio port declared"),
            ("a gap in the ports", ini("tnc: 2 replay heard.txt"), 1, ": 6 lines, 0 refused",
             "port 1 is not declared"),
        ]
        for legend, text, expected, in_out, in_err in cases:
            with self.subTest(legend):
                name = os.path.join(here, "missing.ini" if text is None else "station.ini")
                if text is not None:
                    write(name, text)
                status, out, err = run("--check", name, cwd=here)
                self.assertEqual(status, expected, out + err)
                self.assertIn(in_out, out)
                self.assertIn(in_err, err)

    def test_start_up_complaints_after_the_reading_fail_too(self):
        here = temp_dir(self)
        write(os.path.join(here, "station.ini"),
              ini("tnc: 1 replay heard.txt", "message_file: gone.txt"))
        status, out, _ = run("--check", "station.ini", cwd=here)
        self.assertEqual(status, 1)
        self.assertIn("Can't find message query/response file", out)


class Notify(unittest.TestCase):
    """The station tells systemd through NOTIFY_SOCKET."""

    def setUp(self):
        if not built_with_notify():
            self.skipTest("built without libsystemd")
        self.dir = temp_dir(self)
        self.path = os.path.join(self.dir, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.sock.close)
        self.sock.bind(self.path)

    def next_message(self, timeout=WAIT):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(4096).decode()
        except socket.timeout:
            return None

    def test_ready_keep_alives_and_stopping(self):
        tnc = FakeTnc()
        self.addCleanup(tnc.close)
        write(os.path.join(self.dir, "station.ini"),
              ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % tnc.port))
        env = dict(os.environ, NOTIFY_SOCKET=self.path, WATCHDOG_USEC="4000000")
        env.pop("WATCHDOG_PID", None)
        proc = subprocess.Popen([BINARY, "station.ini"], cwd=self.dir, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        tnc.accept()
        self.assertEqual(self.next_message(), "READY=1\nSTATUS=Running, 1 radio port")
        # Nothing else is due: only the keep-alive wakes the idle loop, every
        # 2 s (half of WATCHDOG_USEC) instead of once a minute.
        started = time.monotonic()
        for _ in range(2):
            self.assertEqual(self.next_message(timeout=5), "WATCHDOG=1")
        self.assertLess(time.monotonic() - started, 6.5)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.next_message(), "STOPPING=1\nSTATUS=Stopping")
        self.assertEqual(proc.wait(WAIT), 0)

    def test_the_status_names_a_lost_link_until_it_is_back(self):
        tnc = FakeTnc()
        self.addCleanup(tnc.close)
        write(os.path.join(self.dir, "station.ini"),
              ini("tnc: 1 kiss-tcp 127.0.0.1:%d" % tnc.port))
        env = dict(os.environ, NOTIFY_SOCKET=self.path)
        env.pop("WATCHDOG_USEC", None)
        proc = subprocess.Popen([BINARY, "station.ini"], cwd=self.dir, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        tnc.accept()
        self.assertEqual(self.next_message(), "READY=1\nSTATUS=Running, 1 radio port")
        tnc.drop_connection()
        self.assertEqual(self.next_message(), "STATUS=Running, 1 radio port; TNC port 1 "
                                              "(127.0.0.1:%d): connection lost" % tnc.port)
        tnc.accept()  # the retry comes within 5 s
        self.assertEqual(self.next_message(), "STATUS=Running, 1 radio port")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.next_message(), "STOPPING=1\nSTATUS=Stopping")
        self.assertEqual(proc.wait(WAIT), 0)

    def test_no_ready_when_start_up_fails(self):
        write(os.path.join(self.dir, "station.ini"), ini("tnc: 1 replay missing.txt"))
        env = dict(os.environ, NOTIFY_SOCKET=self.path)
        status, _, _ = run("station.ini", cwd=self.dir, env=env)
        self.assertEqual(status, 255)
        self.assertIsNone(self.next_message(timeout=0.2))


class Journal(unittest.TestCase):
    """With standard output the journal, console lines lose their CRs."""

    def start(self, journal):
        here = temp_dir(self)
        write(os.path.join(here, "heard.txt"), "K1ABC>APRS,WIDE2-1:>journal\n")
        write(os.path.join(here, "station.ini"),
              ini("tnc: 1 replay heard.txt sent.txt", "logfile: activity.log",
                  "digipeat: 1 WIDE2-1 1 swap2 DIGI_CALL,WIDE2"))
        console = os.path.join(here, "console.txt")
        with open(console, "wb") as out:
            st = os.fstat(out.fileno())
            env = dict(os.environ)
            env.pop("JOURNAL_STREAM", None)
            if journal == "same":
                env["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino)
            elif journal == "other":
                env["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino + 1)
            proc = subprocess.Popen([BINARY, "-v", "station.ini"], cwd=here, env=env,
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        sent = os.path.join(here, "sent.txt")
        deadline = time.monotonic() + WAIT
        while not os.path.exists(sent) and time.monotonic() < deadline:
            time.sleep(0.05)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(WAIT), 0)
        with open(console, "rb") as f, open(os.path.join(here, "activity.log"), "rb") as g:
            return f.read(), g.read()

    def test_console_lines_for_the_journal_the_log_keeps_its_bytes(self):
        cases = [("journal", "same", False), ("not the journal", None, True),
                 ("the journal of another stream", "other", True)]
        for legend, journal, crs in cases:
            with self.subTest(legend):
                console, log = self.start(journal)
                self.assertIn(b"KORVANTE running", console)
                self.assertIn(b">journal", console)
                self.assertEqual(b"\r" in console, crs, console[:400])
                self.assertIn(b"KORVANTE running, use ALT-X", log)
                self.assertIn(b"\r\n", log)


class UnitFile(unittest.TestCase):
    def test_the_unit_passes_systemd_analyze_verify(self):
        if not shutil.which("systemd-analyze"):
            self.skipTest("no systemd-analyze")
        here = temp_dir(self)
        with open(os.path.join(EXAMPLES, "korvante.service")) as f:
            unit = f.read()
        self.assertIn("ExecStart=/usr/local/bin/korvante /etc/korvante/korvante.ini\n", unit)
        unit = unit.replace("/usr/local/bin/korvante", os.path.abspath(BINARY))
        # Documentation= runs man, which knows the pages only once installed.
        unit = re.sub(r"\nDocumentation=[^\n]*", "", unit)
        path = os.path.join(here, "korvante.service")
        write(path, unit)
        proc = subprocess.run(["systemd-analyze", "verify", path], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(proc.stderr, "")


class ManualPages(unittest.TestCase):
    def page(self, name):
        path = os.path.join(BUILD_DIR, "man", name)
        self.assertTrue(os.path.exists(path), "the build makes " + path)
        return path

    def render(self, path):
        if not shutil.which("man"):
            self.skipTest("no man")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
        proc = subprocess.run(["man", "-l", "-P", "cat", path], capture_output=True,
                              text=True, env=env, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc.stdout, proc.stderr

    def test_pages_render_without_warnings(self):
        for name, heading in (("korvante.8", "KORVANTE(8)"), ("korvante.ini.5", "KORVANTE.INI(5)")):
            with self.subTest(name):
                path = self.page(name)
                if shutil.which("groff"):
                    proc = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", path],
                                          capture_output=True, text=True, timeout=60)
                    self.assertEqual(proc.stderr, "")
                text, errors = self.render(path)
                self.assertEqual(errors, "")
                self.assertTrue(text.lstrip().startswith(heading), text[:200])
                for section in ("NAME", "DESCRIPTION", "SEE ALSO"):
                    self.assertIn("\n" + section + "\n", text)

    def test_the_program_page_names_every_option(self):
        text, _ = self.render(self.page("korvante.8"))
        for option in ("-v", "-a", "-d", "-h", "--help", "--version", "--check"):
            self.assertRegex(text, r"\n\s+%s\b" % re.escape(option))

    def test_the_file_page_documents_every_keyword_of_the_reader(self):
        text, _ = self.render(self.page("korvante.ini.5"))
        keywords = read_keywords()
        self.assertIn("digi_call", keywords)
        missing = [k for k in keywords if not re.search(r"\n\s+%s:" % re.escape(k), text)]
        self.assertEqual(missing, [], "keywords without an entry in docs/korvante.ini.5.md")


class Install(unittest.TestCase):
    """cmake --install (what make install runs) into a staging folder."""

    def install(self, destdir, prefix="/usr/local"):
        env = dict(os.environ, DESTDIR=destdir)
        proc = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                              capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        return proc.stdout

    def test_the_tree_and_a_service_that_can_start(self):
        dest = temp_dir(self)
        self.install(dest, "/usr")
        usr = os.path.join(dest, "usr")
        binary = os.path.join(usr, "bin", "korvante")
        self.assertTrue(os.access(binary, os.X_OK))
        for page in ("share/man/man8/korvante.8", "share/man/man5/korvante.ini.5"):
            self.assertTrue(os.path.isfile(os.path.join(usr, page)), page)
        for example in glob.glob(os.path.join(EXAMPLES, "*")):
            self.assertTrue(os.path.isfile(os.path.join(
                usr, "share/doc/korvante/examples", os.path.basename(example))), example)
        with open(os.path.join(usr, "lib/systemd/system/korvante.service")) as f:
            unit = f.read()
        self.assertIn("\nExecStart=/usr/bin/korvante /etc/korvante/korvante.ini\n", unit)
        self.assertIn("\nType=%s\n" % ("notify" if built_with_notify() else "simple"), unit)
        # The first configuration: the service's logs where it may write.
        conf = os.path.join(dest, "etc", "korvante", "korvante.ini")
        with open(conf) as f:
            text = f.read()
        self.assertIn("\nlogfile: /var/log/korvante/korvante.log\n", text)
        self.assertNotIn("/var/tmp/korvante.log", text)
        proc = subprocess.run([binary, "--check", conf], capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)

    def test_a_reinstall_keeps_the_operators_configuration(self):
        dest = temp_dir(self)
        self.install(dest)
        conf = os.path.join(dest, "etc", "korvante")
        write(os.path.join(conf, "korvante.ini"), "; mine\n")
        os.remove(os.path.join(conf, "status.txt"))
        self.install(dest)
        with open(os.path.join(conf, "korvante.ini")) as f:
            self.assertEqual(f.read(), "; mine\n")
        self.assertTrue(os.path.isfile(os.path.join(conf, "status.txt")), "a missing one comes back")

    def test_installed_unit_verifies(self):
        if not shutil.which("systemd-analyze") or not shutil.which("man"):
            self.skipTest("no systemd-analyze or man")
        dest = temp_dir(self)
        self.install(dest)
        root = os.path.join(dest, "usr", "local")
        path = os.path.join(root, "lib/systemd/system/korvante.service")
        with open(path) as f:
            unit = f.read().replace("/usr/local/bin/korvante", os.path.join(root, "bin/korvante"))
        write(path, unit)
        env = dict(os.environ, MANPATH=os.path.join(root, "share/man"))
        proc = subprocess.run(["systemd-analyze", "verify", path], capture_output=True,
                              text=True, env=env, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)


if __name__ == "__main__":
    unittest.main()
