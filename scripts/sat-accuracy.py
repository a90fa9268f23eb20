#!/usr/bin/python3
"""How far the station's orbit model drifts from SGP4.

Runs the station's model (the korvante-sat-positions helper, built with the
project) and SGP4 (Debian's python3-sgp4, used only here) on the same
element sets and prints a Markdown table: the Earth-fixed position error
over one revolution one day and seven days after each set's epoch, and the
error of the next rise times seen from one station.

  scripts/sat-accuracy.py [--helper build/tools/korvante-sat-positions]
                          [--tle tests/data/tle/amateur-2018-05.tle]
                          [--station 52.0 5.0 10] [--passes 5] [SAT ...]

SAT names catalogue numbers of the element file (default: a few low-earth
orbits). The rise search of SGP4 steps 20 s and refines to 0.1 s; a rise
is the moment the elevation crosses 0 degrees (no refraction, as in the
station).
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

sys.path.append("/usr/lib/python3/dist-packages")  # Debian's package under another interpreter
try:
    from sgp4.api import Satrec, WGS72
except ImportError:
    sys.exit("python3-sgp4 is missing (scripts/install-deps.sh installs it)")

DEFAULT_SATS = ["07530", "14781", "24278", "25544", "26931", "27607"]
SECONDS_PER_DAY = 86400.0
EPOCH_1970_JD = 2440587.5
R_EQUATOR = 6378.16  # the station's Earth, so both sides place the observer alike
FLATTENING = 0.00335289186924


def read_sets(path):
    lines = [l.rstrip("\r\n") for l in open(path, encoding="ascii")]
    sets = {}
    for i in range(len(lines) - 2):
        if lines[i + 1].startswith("1 ") and lines[i + 2].startswith("2 "):
            sets[lines[i + 1][2:7]] = (lines[i].strip(), lines[i + 1], lines[i + 2])
    return sets


def gmst(jd_ut1):
    """Greenwich mean sidereal angle, radians (IAU 1982)."""
    t = (jd_ut1 - 2451545.0) / 36525.0
    seconds = 67310.54841 + (876600.0 * 3600 + 8640184.812866) * t + 0.093104 * t * t - 6.2e-6 * t ** 3
    return math.radians((seconds % 86400.0) / 240.0)


def sgp4_ecef(sat, unix):
    jd = EPOCH_1970_JD + unix / SECONDS_PER_DAY
    whole = math.floor(jd)
    error, r, _ = sat.sgp4(whole, jd - whole)
    if error != 0:
        return None
    g = gmst(jd)
    x = r[0] * math.cos(g) + r[1] * math.sin(g)
    y = -r[0] * math.sin(g) + r[1] * math.cos(g)
    return (x, y, r[2])


def station_ecef(lat, lon, alt_m):
    phi, lam = math.radians(lat), math.radians(lon)
    e2 = FLATTENING * (2 - FLATTENING)
    n = R_EQUATOR / math.sqrt(1 - e2 * math.sin(phi) ** 2)
    h = alt_m / 1000.0
    return ((n + h) * math.cos(phi) * math.cos(lam), (n + h) * math.cos(phi) * math.sin(lam),
            (n * (1 - e2) + h) * math.sin(phi))


def elevation(sat_pos, station, lat, lon):
    dx = [s - o for s, o in zip(sat_pos, station)]
    phi, lam = math.radians(lat), math.radians(lon)
    up = (math.cos(phi) * math.cos(lam) * dx[0] + math.cos(phi) * math.sin(lam) * dx[1] +
          math.sin(phi) * dx[2])
    return math.degrees(math.asin(up / math.sqrt(sum(d * d for d in dx))))


def sgp4_rises(sat, start, count, station, lat, lon):
    """The next `count` rises after `start` (unix seconds); the first only
    if the satellite is down at `start`."""
    rises = []
    t = start
    el = elevation(sgp4_ecef(sat, t), station, lat, lon)
    limit = start + 30 * SECONDS_PER_DAY
    while len(rises) < count and t < limit:
        step = 20.0
        next_el = elevation(sgp4_ecef(sat, t + step), station, lat, lon)
        if el < 0 <= next_el:
            lo, hi = t, t + step
            while hi - lo > 0.1:
                mid = (lo + hi) / 2
                if elevation(sgp4_ecef(sat, mid), station, lat, lon) < 0:
                    lo = mid
                else:
                    hi = mid
            rises.append(hi)
        t, el = t + step, next_el
    return rises


def model_ecef(lat, lon_east, height):
    # The model's sub-satellite latitude is geocentric; its radius R0 + height.
    r = R_EQUATOR + height
    phi, lam = math.radians(lat), math.radians(lon_east)
    return (r * math.cos(phi) * math.cos(lam), r * math.cos(phi) * math.sin(lam), r * math.sin(phi))


class Model:
    def __init__(self, helper, database, lat, lon, alt):
        self.proc = subprocess.Popen([helper, database, str(lat), str(lon), str(alt)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().split()

    def position(self, des, unix):
        answer = self.ask("pos %s %d" % (des, unix))
        return model_ecef(float(answer[3]), float(answer[4]), float(answer[5]))

    def aos(self, des, unix):
        answer = self.ask("aos %s %d" % (des, unix))
        return None if answer[3] == "none" else int(answer[3])

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def epoch_unix(sat):
    return (sat.jdsatepoch + sat.jdsatepochF - EPOCH_1970_JD) * SECONDS_PER_DAY


def position_errors(model, des, sat, start):
    period = SECONDS_PER_DAY / (sat.no_kozai * 1440 / (2 * math.pi))
    errors = []
    for k in range(60):
        t = int(start + k * period / 60)
        ref = sgp4_ecef(sat, t)
        if ref is None:
            continue
        errors.append(math.dist(model.position(des, t), ref))
    return max(errors) if errors else float("nan"), (sum(errors) / len(errors)) if errors else float("nan")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--helper", default=os.path.join(root, "build", "tools", "korvante-sat-positions"))
    parser.add_argument("--tle", default=os.path.join(root, "tests", "data", "tle", "amateur-2018-05.tle"))
    parser.add_argument("--station", nargs=3, type=float, default=[52.0, 5.0, 10.0],
                        metavar=("LAT", "LON", "ALT_M"))
    parser.add_argument("--passes", type=int, default=5)
    parser.add_argument("sats", nargs="*", default=DEFAULT_SATS)
    args = parser.parse_args()
    lat, lon, alt = args.station

    sets = read_sets(args.tle)
    chosen = [c for c in args.sats if c in sets]
    with tempfile.TemporaryDirectory() as folder:
        database = os.path.join(folder, "accuracy.sat")
        with open(database, "w", encoding="ascii") as out:
            for n, catnum in enumerate(chosen):
                name = sets[catnum][0][:24]
                out.write("%-24sS%03d 000.000 000.000 \n%s\n%s\n" % (name, n, sets[catnum][1], sets[catnum][2]))
        model = Model(args.helper, database, lat, lon, int(alt))
        station = station_ecef(lat, lon, alt)
        print("Station %.2f %.2f, %d m; element file %s\n" % (lat, lon, alt, os.path.basename(args.tle)))
        print("| satellite | catalogue | height km | position error 1 day, max / mean km | "
              "7 days, max / mean km | rise time error over %d passes, max / mean s |" % args.passes)
        print("|---|---|---|---|---|---|")
        for n, catnum in enumerate(chosen):
            des = "S%03d" % n
            sat = Satrec.twoline2rv(sets[catnum][1], sets[catnum][2], WGS72)
            epoch = epoch_unix(sat)
            ref = sgp4_ecef(sat, epoch)
            height = math.sqrt(sum(c * c for c in ref)) - R_EQUATOR if ref else float("nan")
            one = position_errors(model, des, sat, epoch + SECONDS_PER_DAY)
            seven = position_errors(model, des, sat, epoch + 7 * SECONDS_PER_DAY)
            start = epoch + SECONDS_PER_DAY
            aos_errors = []
            for rise in sgp4_rises(sat, start, args.passes, station, lat, lon):
                # Ask from a minute after the previous rise's window, while the satellite is down.
                ask_from = int(rise - 600)
                while elevation(sgp4_ecef(sat, ask_from), station, lat, lon) >= 0:
                    ask_from -= 60
                mine = model.aos(des, ask_from)
                if mine is not None:
                    aos_errors.append(abs(mine - rise))
            aos = ("%.0f / %.0f" % (max(aos_errors), sum(aos_errors) / len(aos_errors))
                   if aos_errors else "no rise found")
            print("| %s | %s | %.0f | %.1f / %.1f | %.1f / %.1f | %s |" %
                  (sets[catnum][0], catnum, height, one[0], one[1], seven[0], seven[1], aos))
        model.close()


if __name__ == "__main__":
    main()
