#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A logout, a shutdown or a kill: the real nolvar program, recording and sharing over MQTT,
ended by SIGTERM, SIGINT and SIGHUP.

For each signal, runs nolvar in its own X server with --record and --mqtt against a real
mosquitto broker on loopback, confirms its port setup dialog through the accessibility
interface (as flight_rehearsal.py does), plays the device on a pseudo-terminal the test holds
itself, and sends the signal once the log holds every line sent. nolvar must end as when its
window is closed: status 0, a complete flight log (no torn line, every line sent, then
recording_stopped "program ended"), and "offline" for the MQTT followers, said by nolvar
itself before a clean disconnect rather than by the broker's last will.

Usage: flight_log_signals.py NOLVAR
"""

import os
import pwd
import signal
import socket
import subprocess
import sys
import time

import flight_log_kill as kill_test
import flight_rehearsal as rehearsal
from flight_rehearsal import Failure, note, wait_for

LINES = 20  # supply lines the device sends before the signal
LINE_EVERY = 0.05
END_TIMEOUT = 20.0  # from the signal to the end of the program


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_broker(processes, workdir, name):
    """A mosquitto broker on a free loopback port, logging every connection to a file;
    returns (port, log path)."""
    port = free_port()
    config = os.path.join(workdir, "mosquitto.conf")
    log = os.path.join(workdir, "mosquitto.log")
    with open(config, "w", encoding="ascii") as file:
        file.write(f"listener {port} 127.0.0.1\npersistence false\nallow_anonymous true\n"
                   f"user {pwd.getpwuid(os.getuid()).pw_name}\n"
                   f"log_dest file {log}\nlog_type all\nconnection_messages true\n")
    processes.start(name, ["mosquitto", "-c", config], stdout=subprocess.DEVNULL)

    def listening():
        processes.check_running(name)
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", port)) == 0

    wait_for("mosquitto to listen", rehearsal.START_TIMEOUT, listening)
    return port, log


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read()


def end_by(pyatspi, processes, nolvar, workdir, signum):
    name = signal.Signals(signum).name
    here = os.path.join(workdir, name)
    os.mkdir(here)
    program = f"nolvar-{name}"  # the names of this run's processes and logs
    port, broker_log = start_broker(processes, here, f"mosquitto-{name}")
    followed = os.path.join(here, "followed.txt")
    prefix = f"e2e/{name}"
    with open(followed, "wb") as out:
        processes.start(f"follower-{name}", ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port),
                                     "-t", prefix + "/status", "-v"], stdout=out)

    master, slave, link = kill_test.open_device()
    flights = os.path.join(here, "flights")
    process = processes.start(
        program,
        [nolvar, "--record", flights, "--port", link, "--mqtt", f"mqtt://127.0.0.1:{port}",
         "--mqtt-topic", prefix],
        stdout=subprocess.DEVNULL)
    try:
        application, dialog, _ = rehearsal.setup_dialog(pyatspi, processes, program)
        rehearsal.press(rehearsal.find_child(dialog, "push button", "OK"))
        logs = wait_for("a flight log in the record folder", rehearsal.START_TIMEOUT,
                        lambda: os.path.isdir(flights) and os.listdir(flights))
        log = os.path.join(flights, logs[0])

        sent = [f"ADC {1000 + i} 2000 3000" for i in range(LINES)]
        for line in sent:
            os.write(master, line.encode("ascii") + b"\r\n")
            time.sleep(LINE_EVERY)
        wait_for("the last line in the flight log", rehearsal.START_TIMEOUT,
                 lambda: f'"line":"{sent[-1]}"' in read_text(log))
        processes.check_running(program)
        os.kill(process.pid, signum)
        try:
            status = process.wait(timeout=END_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"nolvar did not end within {END_TIMEOUT:.0f} s of {name}")
        if status != 0:
            raise Failure(f"nolvar ended by {name} with status {status}:\n"
                          + processes.log(program))
    finally:
        os.close(master)
        os.close(slave)
        rehearsal.remove_port_lock(link)

    with open(log, "rb") as file:
        if not file.read().endswith(b"\n"):
            raise Failure(f"{name}: the log's last line is torn")
    events = kill_test.read_log(log)
    lines = [e["line"] for e in events if e.get("event") == "line"]
    if lines != sent:
        raise Failure(f"{name}: the log holds the lines {lines[:3]!r}... ({len(lines)}), "
                      f"not the {len(sent)} sent")
    if events[-1].get("event") != "recording_stopped" or \
            events[-1].get("reason") != "program ended":
        raise Failure(f"{name}: the log ends with {events[-1]!r}")

    # The follower sees the station go offline; the broker saw nolvar disconnect itself,
    # so the "offline" is nolvar's own and not its last will.
    client = f"nolvar-{socket.gethostname()}-{process.pid}"
    wait_for(f"{name}: 'offline' for the follower", rehearsal.START_TIMEOUT,
             lambda: read_text(followed).splitlines()[-1:] == [f"{prefix}/status offline"])
    ended = wait_for(f"{name}: nolvar's connection to end at the broker",
                     rehearsal.START_TIMEOUT,
                     lambda: [line for line in read_text(broker_log).splitlines()
                              if f"Client {client} " in line])
    if f"Received DISCONNECT from {client}" not in read_text(broker_log):
        raise Failure(f"{name}: nolvar did not disconnect from the broker itself: {ended!r}")
    note(f"{name}: status 0, {len(lines)} lines and recording_stopped in the log, "
         f"'offline' for the follower")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    nolvar = os.path.abspath(argv[1])

    def body(pyatspi, processes, workdir):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            end_by(pyatspi, processes, nolvar, workdir, signum)

    return rehearsal.run_session("flight_log_signals", body,
                                 tools=("mosquitto", "mosquitto_sub"))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
