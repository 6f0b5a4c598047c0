#!/usr/bin/env python3
"""The real program on the hardware library with a USB serial relay board at a 20 ms
gap between frames (serial_board.py on a pseudo-terminal), running a flashing light
show: every step switches all eight relays, eight frames that take the line about
190 ms, nearly the whole of the show's shortest step, 200 ms. The window must not wait for them: its
clock keeps ticking once a second, and the web page's answers stay prompt, while the
board keeps switching.

usage: serial_light_show.py TOLVANE HARDWARE_LIBRARY_DIR
"""
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tolvane_web import Page  # noqa: E402

SHOW_SECONDS = 6
# The clock timer ticks each second; a window held by a board's frames ticks late.
LONGEST_CLOCK_GAP_S = 1.08
# An answer of the page waits for the window's thread: one access, never a step's
# frames, which keep a window that waits for them busy nearly all the time (answers
# then take 95 ms in the middle, up to 190 ms). The bounds leave room for a slow or
# emulated machine (3 ms natively; up to 83 ms under QEMU).
MIDDLE_ANSWER_S = 0.04
LONGEST_ANSWER_S = 0.15


def fail(why):
    print("FAIL:", why)
    sys.exit(1)


def wait_for(condition, seconds=15, what="a condition"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if condition():
                return
        except OSError:
            pass
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def clock_events(page, arrivals, stop):
    """Appends the arrival time of each "clock" event of the page's event stream, read
    on a connection kept open as a browser keeps it (urllib's would be closed)."""
    jar = next(handler.cookiejar for handler in page.opener.handlers if hasattr(handler, "cookiejar"))
    connection = http.client.HTTPConnection(urlsplit(page.base).netloc)
    connection.request("GET", "/events", headers={"Cookie": "; ".join(c.name + "=" + c.value for c in jar)})
    stream = connection.getresponse()
    event = None
    while not stop.is_set():
        line = stream.readline().decode().strip()
        if line.startswith("event: "):
            event = line[7:]
        elif line.startswith("data: ") and event == "clock":
            arrivals.append(time.monotonic())


def main(tolvane, library_dir):
    work = tempfile.mkdtemp()
    os.chmod(work, 0o700)
    here = os.path.dirname(os.path.abspath(__file__))
    record = os.path.join(work, "record")
    board = subprocess.Popen([sys.executable, os.path.join(here, "serial_board.py"), os.path.join(work, "board"),
                              record])
    wait_for(lambda: os.path.islink(os.path.join(work, "board")), what="the board")
    with open(os.path.join(work, "ports.conf"), "w") as conf:
        conf.write("0x378 = serial %s channels=8 gap-ms=20\n" % os.path.join(work, "board"))
    port = free_port()
    environment = dict(os.environ, LD_LIBRARY_PATH=library_dir, TOLVANE_PORTS_CONF=os.path.join(work, "ports.conf"),
                       QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=work)
    program = subprocess.Popen([tolvane, "--headless", "--web", "127.0.0.1:%d" % port], env=environment,
                               stderr=open(os.path.join(work, "tolvane.err"), "w"))
    stop = threading.Event()
    try:
        link = os.path.join(work, "tolvane", "web-%d.url" % port)
        wait_for(lambda: os.path.exists(link), what="the web page")
        page = Page(link)
        for method, path, body in [("POST", "/api/mode", {"mode": "light_show"}),
                                   ("PUT", "/api/light-show", {"pattern": "flashing", "delay": 200}),
                                   ("POST", "/api/light-show/start", {})]:
            status, answer = page.send(method, path, json.dumps(body))
            if status != 200:
                fail("%s %s: %d %s" % (method, path, status, answer))

        arrivals = []
        threading.Thread(target=clock_events, args=(page, arrivals, stop), daemon=True).start()
        answers = []
        started = time.monotonic()
        while time.monotonic() - started < SHOW_SECONDS:
            sent = time.monotonic()
            status, _ = page.send("GET", "/api/state")
            answers.append(time.monotonic() - sent)
            if status != 200:
                fail("state: %d" % status)
            time.sleep(0.05)
        gaps = [later - earlier for earlier, later in zip(arrivals, arrivals[1:])]
        with open(record) as lines:
            switched = sum(1 for line in lines if line.startswith("relays"))
        print("clock gaps: %s s; longest answer %.1f ms of %d; board changes %d"
              % (", ".join("%.3f" % gap for gap in gaps), max(answers) * 1000, len(answers), switched))
        if len(gaps) < SHOW_SECONDS - 2:
            fail("the clock ticked %d times in %d s" % (len(arrivals), SHOW_SECONDS))
        if max(gaps) > LONGEST_CLOCK_GAP_S:
            fail("the clock stood still for %.3f s" % max(gaps))
        middle = sorted(answers)[len(answers) // 2]
        if middle > MIDDLE_ANSWER_S or max(answers) > LONGEST_ANSWER_S:
            fail("answers took %.1f ms in the middle, %.1f ms at most: the window waited for the board"
                 % (middle * 1000, max(answers) * 1000))
        if switched < 8 * SHOW_SECONDS:
            fail("the board switched only %d times" % switched)
        print("PASS: the clock ticks and the page answers while the board's frames go out")
    finally:
        stop.set()
        program.send_signal(signal.SIGTERM)
        program.wait(10)
        board.terminate()
        board.wait(10)


if __name__ == "__main__":
    main(*sys.argv[1:3])
