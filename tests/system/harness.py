"""Runs the built korvante binary against a fake KISS TCP TNC or replay files.

Ports are chosen at run time; waits end as soon as the awaited text shows up.
"""
import os
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import ax25

BINARY = os.environ.get("KORVANTE_BINARY", "korvante")
SOURCE_DIR = os.environ.get("KORVANTE_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))
WAIT = 10.0  # the longest any awaited thing may take


class FakeTnc:
    """A KISS-over-TCP server on a loopback port chosen by the kernel."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.conn = None
        self.decoder = ax25.KissDecoder()

    def accept(self, timeout=WAIT):
        self.server.settimeout(timeout)
        self.conn, _ = self.server.accept()
        self.conn.setblocking(False)
        self.decoder = ax25.KissDecoder()

    def send_raw(self, data):
        self.conn.sendall(data)

    def send(self, monitor, kiss_port=0, **kw):
        self.send_raw(ax25.kiss_encode(ax25.encode(monitor, **kw), kiss_port))

    def _pump(self, timeout):
        ready, _, _ = select.select([self.conn], [], [], timeout)
        if ready:
            data = self.conn.recv(65536)
            if not data:
                raise ConnectionError("korvante closed the connection")
            self.decoder.feed(data)

    def receive(self, timeout=WAIT):
        """Next frame sent by korvante as (kiss_port, monitor form), or None."""
        deadline = time.monotonic() + timeout
        while not self.decoder.frames:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self._pump(left)
        kiss_port, frame = self.decoder.frames.pop(0)
        return kiss_port, ax25.decode(frame)

    def drop_connection(self):
        self.conn.close()
        self.conn = None

    def close(self):
        if self.conn:
            self.conn.close()
        self.server.close()


class Korvante:
    """The program under test, its console collected as it runs."""

    def __init__(self, ini_text, args=("-v",), directory=None, name="test.ini", env=None):
        self.dir = directory or tempfile.mkdtemp(prefix="korvante-sys-")
        self.ini = os.path.join(self.dir, name)
        with open(self.ini, "w") as f:
            f.write(ini_text)
        self.proc = subprocess.Popen([BINARY, *args, self.ini], cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.out = bytearray()
        self.err = bytearray()
        self.lock = threading.Condition()
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.out)),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.err))]
        for r in self.readers:
            r.daemon = True
            r.start()

    def _read(self, stream, sink):
        for chunk in iter(lambda: stream.read1(65536), b""):
            with self.lock:
                sink.extend(chunk)
                self.lock.notify_all()

    def stdout(self):
        with self.lock:
            return self.out.decode("latin-1")

    def stderr(self):
        with self.lock:
            return self.err.decode("latin-1")

    def wait_for(self, text, start=0, timeout=WAIT):
        """Wait until `text` appears in stdout after offset `start`; its end offset."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                at = self.out.decode("latin-1").find(text, start)
                if at >= 0:
                    return at + len(text)
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._readers_alive()):
                    raise AssertionError("%r not seen; console was:\n%s"
                                         % (text, self.out.decode("latin-1")[-4000:]))
                self.lock.wait(min(left, 0.1))

    def _readers_alive(self):
        return any(r.is_alive() for r in self.readers)

    def running(self):
        return self.wait_for("-" * 78 + "\r\n")

    def finish(self, timeout=WAIT):
        """Wait for the program to end by itself; its exit status."""
        status = self.proc.wait(timeout)
        for r in self.readers:
            r.join(timeout)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return status

    def stop(self, sig=15):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.finish()


def temp_dir(case):
    """A folder for one test, removed after it."""
    directory = tempfile.mkdtemp(prefix="korvante-sys-")
    case.addCleanup(shutil.rmtree, directory, True)
    return directory


def example(name, tnc_port):
    """An example configuration with its KISS TCP port moved to `tnc_port`
    and its log files left out."""
    with open(os.path.join(SOURCE_DIR, "examples", name)) as f:
        text = f.read()
    text = text.replace("127.0.0.1:8001", "127.0.0.1:%d" % tnc_port)
    return "".join(line for line in text.splitlines(True)
                   if not line.startswith(("logfile:", "tnclogfile:")))


def ini(*lines, call="N0DIG"):
    """A configuration with the mandatory settings and the given lines."""
    return "\n".join(["version: 2", "digi_call: " + call, "digi_dest: APKORV",
                      "digi_owner: N0CALL", "kenwood_mode: 0", *lines]) + "\n"


class TncCase(unittest.TestCase):
    """A fake TNC per test and helpers in the style txrx / should_drop."""

    ports = 1

    def setUp(self):
        self.tnc = FakeTnc()
        self.addCleanup(self.tnc.close)
        self.dir = temp_dir(self)

    def start(self, *lines, args=("-v",), kiss_ports=None, directory=None, env=None):
        kiss_ports = kiss_ports or range(self.ports)
        tnc_lines = ["tnc: %d kiss-tcp 127.0.0.1:%d %d" % (i + 1, self.tnc.port, k)
                     for i, k in enumerate(kiss_ports)]
        self.k = Korvante(ini(*tnc_lines, *lines), args=args, directory=directory or self.dir,
                          env=env)
        self.addCleanup(self.k.stop)
        self.tnc.accept()
        self.k.running()
        return self.k

    def txrx(self, sent, *expected, kiss_port=0):
        """Send `sent`; expect exactly the `expected` (kiss_port, monitor) copies."""
        self.tnc.send(sent, kiss_port)
        got = [self.tnc.receive() for _ in expected]
        self.assertEqual(got, list(expected), sent)

    def should_drop(self, sent, kiss_port=0, probe=None):
        """Send `sent`, then a frame that must pass: only the probe comes back."""
        self.tnc.send(sent, kiss_port)
        probe = probe or "N9PRB>APRS,WIDE2-1:>probe %f" % time.monotonic()
        self.tnc.send(probe, 0)
        got = self.tnc.receive()
        self.assertIsNotNone(got, "the probe frame did not come back")
        self.assertIn(probe.split(":", 1)[1], got[1], "%s was repeated: %s" % (sent, got))
