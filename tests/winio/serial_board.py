#!/usr/bin/env python3
"""A USB serial relay board on a pseudo-terminal, for the real program to drive.

usage: serial_board.py LINK RECORD [answers]

LINK becomes a symbolic link to the terminal (replaced if there), as
/dev/serial/by-path names point at /dev/ttyUSBn. The board takes the frames
A0 n s c (a bad checksum is ignored, as the boards do) and appends its relays to
RECORD after every change ("relays 0x05"). With 'answers' it answers the status
request FF with a line per relay ("CH1: OFF"); SIGUSR1 makes it stop answering, or
answer again, while it stays plugged in, as a board whose controller hangs. It ends
on SIGTERM, closing the terminal as an unplugged board does.
"""
import os
import select
import signal
import sys

link, record = sys.argv[1], sys.argv[2]
answers = len(sys.argv) > 3 and sys.argv[3] == "answers"
master, slave = os.openpty()
temporary = link + ".new"
os.symlink(os.ttyname(slave), temporary)
os.replace(temporary, link)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))


def toggle_answers(*_):
    global answers
    answers = not answers
    log("answers" if answers else "quiet")


signal.signal(signal.SIGUSR1, toggle_answers)

relays = 0
pending = b""


def log(text):
    with open(record, "a") as file:
        file.write(text + "\n")


def take(byte_string):
    global relays, pending
    pending += byte_string
    while pending:
        if pending[0] == 0xFF:
            pending = pending[1:]
            if answers:
                lines = "".join(f"CH{n}: {'ON' if relays >> (n - 1) & 1 else 'OFF'}\r\n" for n in range(1, 9))
                os.write(master, lines.encode())
            continue
        if pending[0] != 0xA0:
            pending = pending[1:]
            continue
        if len(pending) < 4:
            return
        _, number, state, check = pending[:4]
        pending = pending[4:]
        if check != (0xA0 + number + state) & 0xFF or not 1 <= number <= 8 or state > 1:
            continue
        changed = (relays & ~(1 << number - 1)) | (state << number - 1)
        if changed != relays:
            relays = changed
            log(f"relays 0x{relays:02x}")


log("plugged in")
while True:
    readable, _, _ = select.select([master], [], [])
    try:
        take(os.read(master, 256))
    except OSError:  # nobody has the terminal open: wait for the next open
        select.select([], [], [], 0.05)
