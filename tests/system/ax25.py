"""AX.25 UI frames and KISS framing for the system tests, in monitor form.

    N0CALL>APRS,RELAY*,WIDE2-1:info   every entry up to the last "*" is used
Bytes outside 0x20..0x7E in the information are written <0xNN>.
"""
import re

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD


def _address(call, flags, last):
    base, _, ssid = call.partition("-")
    octets = bytearray((ord(c) << 1) & 0xFE for c in base[:6].ljust(6))
    octets.append(flags | (int(ssid or 0) << 1) | (1 if last else 0))
    return bytes(octets)


def info_bytes(text):
    return re.sub(rb"<0x([0-9A-Fa-f]{2})>", lambda m: bytes([int(m.group(1), 16)]),
                  text.encode("latin-1"))


def info_text(data):
    return "".join(chr(b) if 0x20 <= b <= 0x7E else "<0x%02X>" % b for b in data)


def encode(monitor, control=0x03, pid=0xF0):
    """Monitor form -> raw AX.25 frame (no flags, no FCS)."""
    header, _, info = monitor.partition(":")
    source, _, rest = header.partition(">")
    fields = rest.split(",")
    dest, digis = fields[0], fields[1:]
    last_star = max((i for i, d in enumerate(digis) if d.endswith("*")), default=-1)
    frame = _address(dest, 0xE0, False) + _address(source, 0x60, not digis)
    for i, digi in enumerate(digis):
        frame += _address(digi.rstrip("*"), 0xE0 if i <= last_star else 0x60, i == len(digis) - 1)
    frame += bytes([control])
    if pid is not None:
        frame += bytes([pid]) + info_bytes(info)
    return frame


def _call(octets):
    base = "".join(chr(b >> 1) for b in octets[:6]).strip()
    ssid = (octets[6] >> 1) & 0x0F
    return base + ("-%d" % ssid if ssid else "")


def decode(frame):
    """Raw AX.25 frame -> monitor form (one "*" after the last used entry)."""
    pos, calls, used = 14, [], []
    last = frame[13] & 1
    while not last:
        calls.append(_call(frame[pos:pos + 7]))
        used.append(bool(frame[pos + 6] & 0x80))
        last = frame[pos + 6] & 1
        pos += 7
    last_used = max((i for i, u in enumerate(used) if u), default=-1)
    path = "".join("," + c + ("*" if i == last_used else "") for i, c in enumerate(calls))
    info = frame[pos + 2:]
    return "%s>%s%s:%s" % (_call(frame[7:14]), _call(frame[0:7]), path, info_text(info))


def kiss_encode(frame, kiss_port=0):
    body = bytearray([kiss_port << 4])
    body += frame
    escaped = bytearray()
    for b in body:
        if b == FEND:
            escaped += bytes([FESC, TFEND])
        elif b == FESC:
            escaped += bytes([FESC, TFESC])
        else:
            escaped.append(b)
    return bytes([FEND]) + bytes(escaped) + bytes([FEND])


class KissDecoder:
    """Feed bytes; collects (kiss_port, frame) of complete data frames."""

    def __init__(self):
        self.buffer = bytearray()
        self.frames = []

    def feed(self, data):
        for b in data:
            if b == FEND:
                if self.buffer:
                    self._finish()
                self.buffer = bytearray()
            else:
                self.buffer.append(b)

    def _finish(self):
        raw = bytes(self.buffer).replace(bytes([FESC, TFEND]), bytes([FEND])) \
                                 .replace(bytes([FESC, TFESC]), bytes([FESC]))
        if raw and raw[0] & 0x0F == 0:
            self.frames.append((raw[0] >> 4, raw[1:]))
