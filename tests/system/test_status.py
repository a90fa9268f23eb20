"""The status page of the built program: the page in a headless browser,
its JSON, and clients that misbehave while the station goes on repeating."""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from harness import WAIT, TncCase

RULES = ("digipeat: 1 WIDE2-2 1 swap DIGI_CALL,WIDE2-1", "digipeat: 1 WIDE2-1 1 swap DIGI_CALL")
# The station at 52 30.00 N 5 00.00 E; K1ABC is 130.4 km away at 213 degrees.
POSITION = ("digi_pos: 5230.00N 00500.00E", "dx_level: 1 0-1000 24", "dx_times: 1,24,all")
HEARD = "K1ABC>APRS,WIDE2-2:!5130.00N/00400.00E>status test"  # heard directly
REPEATED = "K1ABC>APRS,N0DIG*,WIDE2-1:!5130.00N/00400.00E>status test"
IDLE_CLOSE = 10  # seconds of silence after which the server closes a connection
BROWSER_WAIT = 90


def http(port, path, method="GET", body=None):
    """(status, headers, body) of one request."""
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method,
                                     data=body)
    try:
        with urllib.request.urlopen(request, timeout=WAIT) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def raw_exchange(port, data, timeout=WAIT):
    """Send `data` on a new connection; everything the server answers until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        try:
            conn.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused before all of it was taken
        answer = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                chunk = conn.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            answer += chunk
        return answer


class StatusPage(TncCase):

    def setUp(self):
        super().setUp()
        self.start("http_status: 127.0.0.1:0", *POSITION, *RULES)
        found = re.search(r"Status page at http://127\.0\.0\.1:(\d+)/", self.k.stdout())
        self.assertIsNotNone(found, self.k.stdout())
        self.port = int(found.group(1))
        self.txrx(HEARD, (0, REPEATED))

    def assert_still_repeating(self, legend):
        probe = "K2XYZ>APRS,WIDE2-1:>%s %f" % (legend, time.monotonic())
        self.tnc.send(probe)
        got = self.tnc.receive()
        self.assertIsNotNone(got, "no frame repeated while %s" % legend)
        self.assertEqual(got[1], probe.replace("WIDE2-1", "N0DIG*"))

    def test_page_in_a_browser(self):
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        if not browser:
            self.skipTest("chromium is not installed: the page is not checked in a browser")
        profile = tempfile.mkdtemp(prefix="korvante-browser-")
        self.addCleanup(shutil.rmtree, profile, True)
        dom = subprocess.run(
            [browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--user-data-dir=" + profile, "--dump-dom", "http://127.0.0.1:%d/" % self.port],
            capture_output=True, timeout=BROWSER_WAIT, text=True, errors="replace")
        self.assertIn("K1ABC", dom.stdout, dom.stderr[-2000:])
        self.assertIn("<svg", dom.stdout)
        # The browser's own serialization: elements closed, entities as characters.
        self.assertRegex(dom.stdout, r'<g class="station"><circle[^>]*></circle>'
                                     r'<title>K1ABC 130\.4 km 213\u00b0</title>')
        self.assertIn("<td>K1ABC</td>", dom.stdout)
        self.assert_still_repeating("the browser read the page")

    def test_json(self):
        status, headers, body = http(self.port, "/status.json")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json")
        data = json.loads(body)
        self.assertEqual(data["station"], "N0DIG")
        heard = [h for h in data["heard"] if h["call"] == "K1ABC"]
        self.assertEqual(len(heard), 1, data["heard"])
        self.assertEqual((heard[0]["port"], heard[0]["distance"], heard[0]["bearing"]),
                         (1, 130.4, 213))
        port = data["ports"][0]
        self.assertEqual((port["port"], port["link"], port["binding"]), (1, "up", "kiss-tcp"))
        self.assertEqual((port["heard"], port["repeated"]), (1, 1))
        self.assertEqual(data["dx"][0]["call"], "K1ABC")
        frames = [(f["direction"], f["frame"]) for f in data["frames"]]
        self.assertIn(("heard", HEARD), frames)
        self.assertIn(("sent", REPEATED), frames)
        self.assertGreaterEqual(data["uptime_seconds"], 0)

    def test_drops_are_counted_by_reason(self):
        self.should_drop("K1ABC>APRS,N9AAA*,WIDE2-2:!5130.00N/00400.00E>status test")
        self.should_drop("K3ABC>APRS,WIDE7-7:>too far")
        data = json.loads(http(self.port, "/status.json")[2])
        dropped = data["ports"][0]["dropped"]
        self.assertEqual((dropped["duplicate"], dropped["no_rule"]), (1, 1))

    def test_read_only_methods_and_paths(self):
        cases = [
            ("page", "GET", "/", None, 200),
            ("head of the page", "HEAD", "/", None, 200),
            ("head of the json", "HEAD", "/status.json", None, 200),
            ("post", "POST", "/", b"x=1", 405),
            ("put", "PUT", "/status.json", b"{}", 405),
            ("delete", "DELETE", "/", None, 405),
            ("other path", "GET", "/config", None, 404),
            ("path beyond the json", "GET", "/status.json/x", None, 404),
        ]
        for legend, method, path, body, expected in cases:
            with self.subTest(legend):
                status, headers, _ = http(self.port, path, method, body)
                self.assertEqual(status, expected)
                if expected == 405:
                    self.assertEqual(headers["Allow"], "GET, HEAD")
        self.assertEqual(json.loads(http(self.port, "/status.json")[2])["ports"][0]["heard"], 1)

    def test_hostile_frame_is_inert(self):
        hostile = "K4BAD>APRS:<script>alert(1)</script>\"&"
        self.tnc.send(hostile)
        self.assert_still_repeating("a hostile frame was heard")
        page = http(self.port, "/")[2].decode("ascii")
        self.assertNotIn("<script", page)
        self.assertIn("K4BAD&gt;APRS:&lt;script&gt;alert(1)&lt;/script&gt;&quot;&amp;", page)
        frames = [f["frame"] for f in json.loads(http(self.port, "/status.json")[2])["frames"]]
        self.assertIn(hostile, frames)

    def test_misbehaving_clients_neither_crash_nor_stall(self):
        malformed = [
            ("garbage bytes", b"\x16\x03\x01\x00\xff\xfe garbage\r\n\r\n"),
            ("huge header", b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 200000 + b"\r\n\r\n"),
            ("request line of 1 MB", b"GET /" + b"a" * (1 << 20) + b" HTTP/1.1\r\n\r\n"),
            ("no method", b" / HTTP/1.1\r\n\r\n"),
        ]
        for legend, data in malformed:
            with self.subTest(legend):
                answer = raw_exchange(self.port, data)
                # An error status, or the connection closed without a word.
                self.assertRegex(answer.split(b"\r\n", 1)[0], rb"^(HTTP/1\.1 4\d\d |$)")
                self.assert_still_repeating(legend)

        silent = socket.create_connection(("127.0.0.1", self.port))
        self.addCleanup(silent.close)
        slow = socket.create_connection(("127.0.0.1", self.port))
        self.addCleanup(slow.close)
        stop = threading.Event()

        def trickle():
            for byte in b"GET / HTTP/1.1\r\nX-Slow: " + b"s" * 60:
                if stop.wait(1.0):
                    return
                try:
                    slow.send(bytes([byte]))
                except OSError:
                    return

        writer = threading.Thread(target=trickle, daemon=True)
        writer.start()
        self.addCleanup(stop.set)
        # While both hold their connections: frames are repeated, the page is served.
        for i in range(4):
            self.assert_still_repeating("slow clients hold connections (%d)" % i)
            self.assertEqual(http(self.port, "/status.json")[0], 200)
            time.sleep(1)
        # The silent one is closed once it has said nothing for long enough.
        silent.settimeout(IDLE_CLOSE + WAIT)
        self.assertEqual(silent.recv(1), b"")
        stop.set()
        writer.join(WAIT)
        self.assert_still_repeating("the slow clients are gone")
        self.assertIsNone(self.k.proc.poll())


class PortInUse(TncCase):

    def test_reported_and_station_runs_on(self):
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        self.start("http_status: %d" % port, *RULES)
        self.assertIn("Can't start the status page on 127.0.0.1:%d: " % port, self.k.stdout())
        self.assertIn(", running without it\r\n", self.k.stdout())
        self.txrx("K1ABC>APRS,WIDE2-1:>still here", (0, "K1ABC>APRS,N0DIG*:>still here"))


class OffByDefault(TncCase):

    def test_no_page_without_the_keyword(self):
        self.start(*RULES)
        self.assertNotIn("Status page", self.k.stdout())
        self.txrx("K1ABC>APRS,WIDE2-1:>no page", (0, "K1ABC>APRS,N0DIG*:>no page"))


if __name__ == "__main__":
    unittest.main()
