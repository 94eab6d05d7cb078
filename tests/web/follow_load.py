#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Many followers of one station, bounded and on loopback only.

The real program (under its own X server, as in follow_page.py) shares nolvar-sim's flight
through mosquitto on the packaged configuration; a subscriber on the station's listener
(mosquitto_sub) is the reference. The station runs for a while with no follower, then with
FOLLOWERS of them over WebSockets (tests/web/followers.js, MQTT.js in Node, in two
processes), each subscribed as the page is. Reports for both stretches the station's CPU
time per line and the bytes it sent per line (from its socket), and with the followers the
delay from the station's receipt of a line, and from the reference's receipt, to each
follower. Fails when a follower missed a telemetry message, or when the station sent
noticeably more per line with followers than without (as if it sent to each of them).
The CPU times and delays are reported, not judged: the machine is shared.

Usage: follow_load.py NOLVAR NOLVAR_SIM PAGE_DIR NODE_MODULES
           [--followers N] [--speed N] [--seconds S]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TOP, "bench"))

import follow_page  # noqa: E402
from follow_page import PREFIX, rig  # noqa: E402
from flight_rehearsal import Failure, note, wait_for  # noqa: E402
from measuring import cpu_seconds  # noqa: E402

SWARMS = 2  # follower processes: one Node thread for 300 would measure itself
BYTES_RATIO_LIMIT = 1.25  # history grows a little; a copy per follower would be 300 times


def station_bytes_sent(pid, station_port):
    """Bytes the station's process sent on its connection to the broker."""
    out = subprocess.run(["ss", "-tinpH", f"dport = :{station_port}"], capture_output=True,
                         text=True, check=True).stdout.splitlines()
    for socket_line, info in zip(out, out[1:]):
        if f"pid={pid}," in socket_line:
            for field in info.split():
                if field.startswith("bytes_sent:"):
                    return int(field.split(":")[1])
    raise Failure(f"no connection of the station (pid {pid}) to port {station_port}:\n"
                  + "\n".join(out))


class Reference:
    """mosquitto_sub on the station's listener: every telemetry with its arrival time."""

    def __init__(self, processes, station_port):
        self.path = os.path.join(processes.workdir, "reference.txt")
        processes.start("reference", ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(station_port),
                                      "-t", f"{PREFIX}/telemetry", "-F", "%U %p"],
                        stdout=open(self.path, "wb"))

    def arrivals(self):
        """{line number: arrival in ms since 1970}, retained ones left out."""
        found = {}
        with open(self.path, encoding="utf-8", errors="replace") as file:
            for text in file:
                stamp, _, payload = text.partition(" ")
                try:
                    found[json.loads(payload)["line"]] = float(stamp) * 1000
                except (ValueError, KeyError):
                    pass  # a line still being written
        return found


def stretch(station, station_port, reference, seconds):
    """The station's cost over a stretch of time: lines, CPU seconds, bytes sent, and the
    telemetry the reference got meanwhile."""
    before = set(reference.arrivals())
    cpu0, bytes0 = cpu_seconds(station.pid)[0], station_bytes_sent(station.pid, station_port)
    time.sleep(seconds)  # a measuring stretch, not a wait for something
    cpu1, bytes1 = cpu_seconds(station.pid)[0], station_bytes_sent(station.pid, station_port)
    # The telemetry that the followers have surely had time to get: up to a second ago.
    arrivals = reference.arrivals()
    settled = time.time() * 1000 - 1000
    got = {line: at for line, at in arrivals.items() if line not in before and at < settled}
    lines = max(arrivals) - max(before) if before and arrivals else 0
    if lines <= 0:
        raise Failure("the station shared no line in the stretch")
    return {"lines": lines, "cpu_us_per_line": (cpu1 - cpu0) * 1e6 / lines,
            "bytes_per_line": (bytes1 - bytes0) / lines, "telemetry": got}


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def load(pyatspi, processes, arguments, workdir):
    station_port, web_port = follow_page.start_broker(processes, workdir, arguments.page_dir)
    link = os.path.join(workdir, "cutter")
    sim = processes.start("nolvar-sim", [arguments.simulator, "--link", link, "--seed", "7",
                                         "--speed", str(arguments.speed), "--quiet"],
                          stdout=subprocess.PIPE)
    rig.read_line(sim.stdout, rig.START_TIMEOUT, "nolvar-sim to announce its link")
    follow_page.start_station(pyatspi, processes, arguments.nolvar, link, station_port)
    station = next(process for name, process in processes.started if name == "nolvar")
    reference = Reference(processes, station_port)
    wait_for("telemetry at the reference subscriber", rig.START_TIMEOUT,
             lambda: len(reference.arrivals()) > 2)

    alone = stretch(station, station_port, reference, arguments.seconds)
    note(f"no follower: {alone['lines']} lines")

    env = dict(processes.env, NODE_PATH=arguments.node_modules)
    swarms = []
    for n in range(SWARMS):
        count = arguments.followers // SWARMS + (n < arguments.followers % SWARMS)
        swarm = subprocess.Popen(
            ["node", os.path.join(HERE, "followers.js"), f"ws://127.0.0.1:{web_port}", PREFIX,
             str(count)], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=open(os.path.join(workdir, "followers.log"), "ab"),
            preexec_fn=rig._die_with_parent)
        processes.started.append((f"followers {n}", swarm))
        swarms.append(swarm)
    ready = sum(json.loads(rig.read_line(swarm.stdout, 60, "the followers to subscribe"))["ready"]
                for swarm in swarms)
    note(f"{ready} followers subscribed over WebSockets")

    followed = stretch(station, station_port, reference, arguments.seconds)
    expected = followed["telemetry"]
    reports = []
    for swarm in swarms:
        swarm.stdin.write((json.dumps({"reference": expected}) + "\n").encode())
        swarm.stdin.flush()
        reports.append(json.loads(rig.read_line(swarm.stdout, 60, "the followers' report")))
    complete = sum(r["complete"] for r in reports)
    missing = sum(r["missing"] for r in reports)
    from_station = [d for r in reports for d in r["fromStation"]]
    from_broker = [d for r in reports for d in r["fromBroker"]]

    print(f"\nfollowers over WebSockets: {ready}; station at --speed {arguments.speed}, "
          f"{arguments.seconds:.0f} s per stretch")
    print(f"{'':16}{'lines':>8}{'lines/s':>9}{'CPU us/line':>13}{'bytes/line':>12}")
    for name, run in (("no follower", alone), (f"{ready} followers", followed)):
        print(f"{name:16}{run['lines']:8d}{run['lines'] / arguments.seconds:9.1f}"
              f"{run['cpu_us_per_line']:13.1f}{run['bytes_per_line']:12.1f}")
    cpu_ratio = followed["cpu_us_per_line"] / alone["cpu_us_per_line"]
    bytes_ratio = followed["bytes_per_line"] / alone["bytes_per_line"]
    print(f"with over without followers: CPU per line x{cpu_ratio:.2f}, "
          f"bytes per line x{bytes_ratio:.2f}")
    print(f"telemetry messages: {len(expected)} per follower, {len(from_station)} received, "
          f"{missing} missed; followers that got every one: {complete} of {ready}")
    if from_station:
        print(f"delay to the followers, median / p99 / max in ms: from the station's receipt "
              f"of the line {statistics.median(from_station):.0f} / "
              f"{percentile(from_station, 0.99):.0f} / {max(from_station):.0f}; from the "
              f"reference subscriber's receipt (broker to follower) "
              f"{statistics.median(from_broker):.0f} / {percentile(from_broker, 0.99):.0f} / "
              f"{max(from_broker):.0f}\n")

    if not expected:
        raise Failure("no telemetry in the stretch with followers")
    if complete != ready or missing:
        raise Failure(f"{ready - complete} followers missed {missing} telemetry messages")
    if bytes_ratio > BYTES_RATIO_LIMIT:
        raise Failure(f"the station sent {bytes_ratio:.2f} times the bytes per line with "
                      "followers: it must send each message once, whoever follows")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("nolvar")
    parser.add_argument("simulator")
    parser.add_argument("page_dir")
    parser.add_argument("node_modules")
    parser.add_argument("--followers", type=int, default=300)
    parser.add_argument("--speed", type=float, default=8,
                        help="the simulator's pace: 8 gives 40 lines a second")
    parser.add_argument("--seconds", type=float, default=12, help="length of each stretch")
    arguments = parser.parse_args(argv[1:])
    for name in ("nolvar", "simulator", "page_dir", "node_modules"):
        setattr(arguments, name, os.path.abspath(getattr(arguments, name)))
    return follow_page.run_session("follow_load", load, arguments)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
