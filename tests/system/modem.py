"""direwolf as a real software modem for the system tests.

Its receive audio comes from a pipe on its standard input and its transmit
audio goes to a raw sample file in its folder (examples/direwolf.conf), so
no sound card is needed; gen_packets makes the audio it hears and atest
decodes the audio it sent.
"""
import os
import random
import re
import shutil
import socket
import subprocess
import threading
import time
import wave

from harness import SOURCE_DIR, WAIT

TOOLS = ("direwolf", "gen_packets", "atest")
RATE = 44100  # samples per second of every audio stream here (ARATE)
SAMPLE_BYTES = 2  # 16-bit mono
TX_FILE = "tx.raw"  # the transmit audio, named by the example's ADEVICE line
ANSI = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")
DECODED = re.compile(r"^\[\d+\] (.+)$", re.M)  # atest: "[0] SRC>DST,PATH:info"


def missing_tools():
    """The modem's programs that are not installed."""
    return [t for t in TOOLS if shutil.which(t) is None]


def silence(seconds):
    return b"\0" * (int(RATE * seconds) * SAMPLE_BYTES)


def _run(args, directory, stdin=None):
    done = subprocess.run(args, cwd=directory, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=WAIT, check=False)
    return done.returncode, ANSI.sub("", done.stdout.decode("latin-1"))


def afsk(frames, directory):
    """AFSK 1200 audio (raw samples) of the frames in monitor form, made by gen_packets.

    One run a frame: gen_packets keeps a line's newline in the frame's text.
    """
    wav = os.path.join(directory, "heard.wav")
    audio = bytearray()
    for frame in frames:
        status, out = _run(["gen_packets", "-r", str(RATE), "-o", wav, "-"], directory,
                           frame.encode("latin-1"))
        if status != 0:
            raise AssertionError("gen_packets failed:\n" + out)
        with wave.open(wav) as w:
            if (w.getframerate(), w.getnchannels(), w.getsampwidth()) != (RATE, 1, SAMPLE_BYTES):
                raise AssertionError("gen_packets made %r" % (w.getparams(),))
            audio += w.readframes(w.getnframes()) + silence(0.1)
    return bytes(audio)


def decode(samples, directory):
    """The frames atest finds in raw samples, in monitor form."""
    wav = os.path.join(directory, "sent.wav")
    with wave.open(wav, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(SAMPLE_BYTES)
        w.setframerate(RATE)
        w.writeframes(samples)
    _, out = _run(["atest", wav], directory)
    return DECODED.findall(out)


def _port_range():
    """Where to look for a port: direwolf takes 1024..49151 for KISSPORT, and
    below the kernel's own range no connection's local port gets in the way."""
    low, high = 10000, 49152
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first = int(f.read().split()[0])
        if first > low + 1000:
            high = min(high, first)
    except (OSError, ValueError, IndexError):
        pass
    return low, high


def free_port():
    """A TCP port free just now, chosen at random in _port_range() (the
    kernel's choice of port 0 may be beyond what direwolf takes)."""
    low, high = _port_range()
    for _ in range(100):
        port = random.randrange(low, high)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("", port))
            except OSError:
                continue
        return port
    raise AssertionError("no free TCP port in %d..%d" % (low, high - 1))


class SoftModem:
    """direwolf on examples/direwolf.conf with its KISS TCP port chosen at run time."""

    READY = "Ready to accept KISS TCP client application 0 on port %d ..."
    TAKEN = "Try using a different port number with KISSPORT"
    REFUSED = "Invalid port number for KISS"
    TRIES = 5  # another program may take the chosen port before direwolf binds it

    def __init__(self, directory):
        self.dir = directory
        self.proc = None
        for _ in range(self.TRIES):
            self.port = free_port()
            self._start()
            ready = self.READY % self.port
            if self._wait_any(ready, self.TAKEN, self.REFUSED) == ready:
                return
            self.stop()
        raise AssertionError("direwolf found no free KISS port:\n" + self.console())

    def _start(self):
        with open(os.path.join(SOURCE_DIR, "examples", "direwolf.conf")) as f:
            conf = f.read()
        conf, n = re.subn(r"^KISSPORT .*$", "KISSPORT %d" % self.port, conf, flags=re.M)
        assert n == 1, "examples/direwolf.conf has no KISSPORT line"
        path = os.path.join(self.dir, "direwolf.conf")
        with open(path, "w") as f:
            f.write(conf)
        self.out = bytearray()
        self.lock = threading.Condition()
        self.proc = subprocess.Popen(["direwolf", "-t", "0", "-c", path], cwd=self.dir,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for chunk in iter(lambda: self.proc.stdout.read1(65536), b""):
            with self.lock:
                self.out.extend(chunk)
                self.lock.notify_all()
        with self.lock:
            self.lock.notify_all()

    def console(self):
        with self.lock:
            return self.out.decode("latin-1")

    def _wait_any(self, *texts, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                text = self.out.decode("latin-1")
                for t in texts:
                    if t in text:
                        return t
                left = deadline - time.monotonic()
                if left <= 0 or not self.reader.is_alive():
                    raise AssertionError("direwolf did not show %r; its console was:\n%s"
                                         % (texts, text[-4000:]))
                self.lock.wait(min(left, 0.1))

    def wait_for(self, text, timeout=WAIT):
        self._wait_any(text, timeout=timeout)

    def hear(self, samples):
        """Play audio into the receiver; silence after it lets the demodulator finish."""
        self.proc.stdin.write(samples + silence(0.5))
        self.proc.stdin.flush()

    def sent(self):
        """The transmit audio so far."""
        try:
            with open(os.path.join(self.dir, TX_FILE), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return b""
        return data[:len(data) - len(data) % SAMPLE_BYTES]

    def wait_sent(self, expected, timeout=WAIT):
        """Decode the transmit audio until every expected frame is in it; all decoded."""
        deadline = time.monotonic() + timeout
        while True:
            frames = decode(self.sent(), self.dir)
            if all(e in frames for e in expected):
                return frames
            if time.monotonic() >= deadline:
                raise AssertionError("not sent by the modem: %r\ndecoded: %r\ndirewolf:\n%s"
                                     % ([e for e in expected if e not in frames], frames,
                                        self.console()[-4000:]))
            time.sleep(0.05)

    def stop(self):
        """End of its input ends direwolf; a stuck one is killed."""
        if self.proc is None:
            return
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(WAIT)
        self.proc.stdout.close()
        self.proc = None
