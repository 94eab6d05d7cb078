#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A recording killed mid-flight: the real nolvar program with --record, killed with SIGKILL.

Runs nolvar in its own X server, confirms its port setup dialog through the accessibility
interface (as flight_rehearsal.py does), and plays the device on a pseudo-terminal that the
test holds itself: a supply line every 50 ms, with the ascent cutter fired from the menu
half-way. Then it kills nolvar with SIGKILL and reads the flight log it left: the header,
the received bytes in the order the device sent them, everything the program had read by
one second before the kill (by the program's own receive times in the log, and by what it
left unread on the device), and the command, all there; at most the last line torn.
nolvar-replay reads the same log back.

Usage: flight_log_kill.py NOLVAR NOLVAR_REPLAY
"""

import csv
import datetime
import io
import json
import os
import pty
import signal
import subprocess
import sys
import time
import tty

import flight_rehearsal as rehearsal
from flight_rehearsal import Failure, note, wait_for

LINE_EVERY = 0.05  # seconds between the device's lines
BEFORE_FIRE = 1.0  # seconds of lines before the command, and after it
AFTER_FIRE = 2.0
DURABLE_AFTER = 1.0  # what the log must hold: everything received this long before the kill


def open_device():
    """A pseudo-terminal held by the test: returns (master fd, slave fd, slave path)."""
    master, slave = pty.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


def unread_bytes(slave):
    """What nobody read from the device: a read that finds nothing makes the kernel first
    hand over what it still holds on its way, so this is all of it."""
    os.set_blocking(slave, False)
    unread = b""
    while True:
        try:
            chunk = os.read(slave, 4096)
        except BlockingIOError:
            return unread
        if not chunk:
            return unread
        unread += chunk


def epoch_seconds(iso_time):
    """The log's "2026-12-15T10:15:02.123Z" as seconds since the epoch."""
    return datetime.datetime.strptime(iso_time, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()


def read_log(path):
    """The events of a flight log; a torn last line is left out, anything else damaged fails."""
    with open(path, "rb") as file:
        lines = file.read().split(b"\n")
    events = []
    for number, line in enumerate(lines, start=1):
        if not line:
            continue
        try:
            events.append(json.loads(line.decode("utf-8")))
        except ValueError:
            if number != len(lines):
                raise Failure(f"line {number} of the log is damaged: {line[:80]!r}")
            note(f"the last line is torn ({len(line)} bytes)")
    return events


def fly(pyatspi, processes, nolvar, replay, workdir):
    master, slave, link = open_device()
    flights = os.path.join(workdir, "flights")
    process = processes.start("nolvar", [nolvar, "--record", flights, "--port", link],
                              stdout=subprocess.DEVNULL)
    try:
        application, dialog, window = rehearsal.setup_dialog(pyatspi, processes)
        rehearsal.press(rehearsal.find_child(dialog, "push button", "OK"))
        wait_for("the Setup dialog to close", rehearsal.START_TIMEOUT,
                 lambda: rehearsal.find_child(application, "dialog", "Setup") is None)
        logs = wait_for("a flight log in the record folder", rehearsal.START_TIMEOUT,
                        lambda: os.path.isdir(flights) and os.listdir(flights))
        if len(logs) != 1 or not logs[0].endswith("Z.nolvarlog"):
            raise Failure(f"the record folder holds {logs!r}")
        log = os.path.join(flights, logs[0])
        note(f"recording into {logs[0]}")

        sent = []  # the lines, in order
        commands = b""

        def send_for(seconds):
            nonlocal commands
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                line = f"ADC {1000 + len(sent)} 2000 3000"
                os.write(master, line.encode("ascii") + b"\r\n")
                sent.append(line)
                try:
                    commands += os.read(master, 4096)
                except BlockingIOError:
                    pass
                time.sleep(LINE_EVERY)

        send_for(BEFORE_FIRE)
        rehearsal.press(rehearsal.menu_item(window, "fire cutter", "fire ascent cutter"))
        send_for(AFTER_FIRE)
        processes.check_running("nolvar")
        killed_at = time.time()  # the clock the program's receive times come from
        os.kill(process.pid, signal.SIGKILL)
        process.wait()
        unread = unread_bytes(slave)
        note(f"killed nolvar after {len(sent)} lines, {len(unread)} bytes of them unread")
        if b"FIREascent\r" not in commands:
            raise Failure(f"the device did not get FIREascent: {commands!r}")
    finally:
        os.close(master)
        os.close(slave)
        rehearsal.remove_port_lock(link)

    events = read_log(log)
    header = events[0]
    if header.get("format") != "nolvar-flight-log" or header.get("port") != link:
        raise Failure(f"not the header expected: {header!r}")
    batches = [e for e in events if e["event"] == "received"]
    logged = "".join(e["bytes"] for e in batches).encode("latin-1")
    sent_bytes = "".join(line + "\r\n" for line in sent).encode("ascii")
    if not sent_bytes.endswith(unread):
        raise Failure(f"the device holds bytes it was never sent: {unread[:80]!r}")
    read = sent_bytes[: len(sent_bytes) - len(unread)]  # what the program took
    if not read.startswith(logged):
        raise Failure("the received bytes of the log are not what the device sent, in order")
    # What the program read after its last logged batch, it read after that batch's
    # receive time: that must lie within the last second before the kill, or the log kept
    # less than it promises. Lines come every 50 ms, so a program that reads them has a
    # batch in every second.
    last_receipt = epoch_seconds(batches[-1]["time"]) if batches else float("-inf")
    lag = killed_at - last_receipt
    if len(read) > len(logged) and lag > DURABLE_AFTER:
        raise Failure(f"the log ends {lag:.2f} s before the kill, but the program had read "
                      f"{len(read) - len(logged)} more bytes: {read[len(logged):][:80]!r}")
    durable = logged.decode("ascii").split("\r\n")[:-1]
    note(f"the log holds {len(durable)} of the {len(sent)} lines sent, {len(read)} of "
         f"{len(sent_bytes)} bytes read by the program; its last batch was received "
         f"{lag * 1000:.0f} ms before the kill")
    commands = [e for e in events if e["event"] == "command"]
    if [(e["bytes"], e["outcome"]) for e in commands] != [("FIREascent\r", "written")]:
        raise Failure(f"the commands logged: {commands!r}")
    if any(e["event"] == "recording_stopped" for e in events):
        raise Failure("a killed program cannot have ended its log")

    # The log reads back with the replay tool, torn end or not.
    result = subprocess.run([replay, "--csv", log], capture_output=True, timeout=60)
    if result.returncode not in (0, 1):
        raise Failure(f"nolvar-replay failed: {result.stderr!r}")
    rows = list(csv.DictReader(io.StringIO(result.stdout.decode("utf-8"), newline="")))
    lines = [row["line"] for row in rows]
    if lines[: len(durable)] != durable:
        raise Failure(f"nolvar-replay --csv gives other lines: {lines[:3]!r} ...")
    if abs(float(rows[0]["battery_V"]) - (1000 - 180) * 10.024 / 4096) > 1e-12:
        raise Failure(f"battery_V of the first row: {rows[0]['battery_V']!r}")


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    nolvar, replay = (os.path.abspath(path) for path in argv[1:])
    return rehearsal.run_session("flight_log_kill", lambda pyatspi, processes, workdir: fly(
        pyatspi, processes, nolvar, replay, workdir))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
