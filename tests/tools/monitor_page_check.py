#!/usr/bin/env python3
"""The monitor page in a real headless Chromium, against nuvix-server with
real clients (the nuvix tool): the page loads without a console message,
its client table shows the test's clients, and its rate chart moves between
two screenshots taken seconds apart while messages flow.

Usage: monitor_page_check.py NUVIX_SERVER NUVIX
Exit 0 when it passes, 1 when it fails, 77 (skipped) without chromium.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

SKIP = 77
SERIES_COLOURS = {(0x2B, 0x6C, 0xB0), (0x2F, 0x9E, 0x44)}  # in /s and out /s on the page


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def find_chromium():
    for name in ("/usr/bin/chromium", "chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG as (width, height, rows of bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is not a PNG")
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6) or body[12] != 0:
                fail("unexpected PNG layout in " + path)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(line)
        previous = line
    return width, height, channels, rows


def series_pixels(path):
    """Where the picture holds the exact colours of the chart's rate lines."""
    width, height, channels, rows = read_png(path)
    found = set()
    for y, row in enumerate(rows):
        for x in range(width):
            if tuple(row[x * channels:x * channels + 3]) in SERIES_COLOURS:
                found.add((x, y))
    return found


class Run:
    def __init__(self, server, nuvix):
        self.server, self.nuvix = server, nuvix
        self.work = tempfile.mkdtemp(prefix="nuvix-monitor-page-")
        self.processes = []
        self.publishing = True

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, **kwargs)
        self.processes.append(process)
        return process

    def close(self):
        self.publishing = False
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(self.work, ignore_errors=True)

    def start_server(self):
        users = os.path.join(self.work, "users")
        with open(users, "w") as f:
            f.write("alice:alice-secret\nbob:bob-secret\ncarol:carol-secret\n")
        os.chmod(users, 0o600)
        out = open(os.path.join(self.work, "server.out"), "w")
        err = open(os.path.join(self.work, "server.err"), "w")
        self.start([self.server, "--port", "0", "--monitor", "0", "--users", users], stdout=out, stderr=err)
        for _ in range(500):
            with open(out.name) as f:
                text = f.read()
            if "monitor on " in text:
                lines = dict(line.rsplit(" ", 1) for line in text.splitlines())
                return int(lines["listening on"]), int(lines["monitor on"])
            time.sleep(0.01)
        fail("the server did not start: " + open(err.name).read())

    def client(self, user, *arguments, **kwargs):
        environment = dict(os.environ, NUVIX_PASSWORD=user + "-secret")
        return self.start([self.nuvix, arguments[0], "-p", str(self.port), "-u", user] + list(arguments[1:]),
                          env=environment, stderr=subprocess.DEVNULL, **kwargs)

    def publish(self, publisher):
        """Bursts of a changing size every tenth of a second, so the rates move."""
        n = 0
        while self.publishing:
            n += 1
            try:
                publisher.stdin.write(("m%d\n" % n).encode() * (1 + n % 40))
                publisher.stdin.flush()
            except (BrokenPipeError, ValueError):
                return
            time.sleep(0.1)

    def status(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/status" % self.monitor, timeout=10) as reply:
            return json.load(reply)

    def chromium(self, browser, *arguments):
        profile = tempfile.mkdtemp(prefix="profile-", dir=self.work)
        argv = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0", "--hide-scrollbars",
                "--window-size=1000,700", "--virtual-time-budget=3000"]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        argv += list(arguments) + ["http://127.0.0.1:%d/" % self.monitor]
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, cwd=self.work)
        console = [line for line in done.stderr.decode(errors="replace").splitlines() if ":CONSOLE" in line]
        if console:
            fail("the page wrote to the console:\n" + "\n".join(console))
        if done.returncode != 0:
            fail("chromium ended with %d: %s" % (done.returncode, done.stderr.decode(errors="replace")[-2000:]))
        return done.stdout.decode(errors="replace")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    browser = find_chromium()
    if browser is None:
        print("skipped: chromium is not installed (scripts/install-deps browser installs it)")
        return SKIP
    run = Run(sys.argv[1], sys.argv[2])
    try:
        run.port, run.monitor = run.start_server()
        run.client("alice", "sub", "-c", "AB", stdout=subprocess.DEVNULL)
        run.client("bob", "sub", "-c", "AB", stdout=subprocess.DEVNULL)
        publisher = run.client("carol", "pub", "-c", "AB", "-l", stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        threading.Thread(target=run.publish, args=(publisher,), daemon=True).start()
        for _ in range(500):
            status = run.status()
            if status["clients_logged_in"] == 3 and status["counters"]["messages_out"] > 0:
                break
            time.sleep(0.02)
        else:
            fail("the clients did not all log in: " + json.dumps(status))
        time.sleep(2.5)  # a few samples of the rates before the first look

        dom = run.chromium(browser, "--dump-dom")
        body = dom[dom.find('<tbody id="rows">'):]
        body = body[:body.find("</tbody>")]
        for client in run.status()["clients"]:
            for shown in (client["address"], client["user"]):
                if "<td>%s</td>" % shown not in body:
                    fail("the client table lacks %s: %s" % (shown, body))

        first = os.path.join(run.work, "first.png")
        second = os.path.join(run.work, "second.png")
        run.chromium(browser, "--screenshot=" + first)
        time.sleep(3)
        run.chromium(browser, "--screenshot=" + second)
        before, after = series_pixels(first), series_pixels(second)
        # The legend shows the two colours too; a drawn rate line adds far more.
        if len(before) < 100 or len(after) < 100:
            fail("the chart shows no rate lines (%d and %d pixels)" % (len(before), len(after)))
        moved = len(before ^ after)
        if moved < 20:
            fail("the chart did not move between the screenshots (%d pixels differ)" % moved)
        print("OK: the table lists %d clients; %d chart pixels moved in 3 s" % (len(run.status()["clients"]), moved))
        return 0
    finally:
        run.close()


if __name__ == "__main__":
    sys.exit(main())
