#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The flight watch in a whole flight: the real nolvar program against the real nolvar-sim.

The simulated balloon bursts early, at 5000 m, while its battery runs down towards 6.0 V,
played twenty times as fast as it flies. nolvar records the flight; the test confirms the port
setup dialog through the accessibility interface (as flight_rehearsal.py does), reads the
status bar's alarm indicator there, and once the descent has been told ends nolvar with
SIGTERM, as a logout would. The flight log must then hold exactly the alarms that flight
calls for, the battery and the unexpected descent, raised in that order, and no other.

Usage: flight_watch.py NOLVAR NOLVAR_SIM
"""

import glob
import json
import os
import signal
import subprocess
import sys

import flight_rehearsal as rig
from flight_rehearsal import Failure, note, wait_for

FLIGHT = ("--speed", "20", "--burst-alt", "5000", "--battery", "7.4", "--battery-end", "6.0",
          "--timer-hz", "1", "--ucmax-hz", "1")
FLIGHT_TIMEOUT = 150.0  # climb 50 s, then the descent told within some 20 s, on a busy machine
EXPECTED = [("battery_low", "raised"), ("unexpected_descent", "raised")]


def status_bar_texts(window):
    """The texts of the status bar's labels."""
    window.clearCache()
    return [node.name for path, node in rig.walk(window)
            if node.getRoleName() == "label" and rig._in_status_bar(window, path)]


def alarm_events(folder):
    """The alarm events of the one flight log in folder, as (kind, state, text)."""
    logs = glob.glob(os.path.join(folder, "*.nolvarlog"))
    if len(logs) != 1:
        raise Failure(f"expected one flight log in {folder}, found {logs}")
    events = []
    with open(logs[0], encoding="utf-8") as log:
        lines = log.read().splitlines()
    if not lines or json.loads(lines[-1]).get("event") != "recording_stopped":
        raise Failure(f"the log does not end with recording_stopped: {lines[-1:]}")
    for line in lines:
        event = json.loads(line)
        if event.get("event") == "alarm":
            events.append((event["kind"], event["state"], event["text"]))
    return events


def fly(pyatspi, processes, nolvar, simulator, workdir):
    link = os.path.join(workdir, "cutter")
    folder = os.path.join(workdir, "flights")
    rig.start_simulator(processes, simulator, link, FLIGHT)
    program = processes.start("nolvar", [nolvar, "--port", link, "--record", folder],
                              stdout=subprocess.DEVNULL)

    _, dialog, window = rig.setup_dialog(pyatspi, processes)
    rig.press(rig.find_child(dialog, "push button", "OK"))

    def descent_told():
        processes.check_running("nolvar")
        texts = status_bar_texts(window)
        return texts if "2 alarms: unexpected descent" in texts else None

    texts = wait_for("the unexpected descent in the status bar", FLIGHT_TIMEOUT, descent_told)
    note(f"status bar: {texts}")

    program.send_signal(signal.SIGTERM)
    status = program.wait(timeout=rig.START_TIMEOUT)
    if status != 0:
        raise Failure(f"nolvar ended with status {status} on SIGTERM")
    events = alarm_events(folder)
    for kind, state, text in events:
        note(f"alarm {kind} {state}: {text}")
    raised = [(kind, state) for kind, state, _ in events if state == "raised"]
    if raised != EXPECTED:
        raise Failure(f"the alarms raised were {raised}, expected {EXPECTED}")
    others = [event for event in events if event[1] != "raised"]
    if others:
        raise Failure(f"alarms changed beyond their raising: {others}")


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    nolvar, simulator = (os.path.abspath(path) for path in argv[1:])

    def configure(env, workdir):
        # The alarms' settings of a fresh machine, whatever this user keeps.
        env["XDG_CONFIG_HOME"] = os.path.join(workdir, "config")

    return rig.run_session("flight_watch", lambda pyatspi, processes, workdir: fly(
        pyatspi, processes, nolvar, simulator, workdir), configure=configure)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
