#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A whole flight with everything on, at speed, with faults on the way.

nolvar-sim flies its long profile (ascent, float, cut, descent, landing), scaled to --hours
of device time and played --speed times as fast. nolvar runs in its own X server (as the
end-to-end tests run it, driven and read through the accessibility interface) with
--record into a small folder of its own, --plots and --mqtt to a local mosquitto that
serves the follower page; the page is open in headless chromium and a subscriber
(mosquitto_sub) keeps every message with its arrival time. On the way: three unplugs, one
broker kill and restart, one fire command from the menu and, at two thirds of the flight,
a recording folder that fills up. The program's RSS and CPU time are sampled every 10 s of
flight time. At the end whole_flight_report.py checks everything against the simulator's
record of what it sent and writes the report (JSON and a PNG plot).

Usage: whole_flight.py --nolvar P --sim P --replay P --page DIR --node-modules DIR
                       [--hours H] [--speed S] [--out DIR] [--sanitized]
                       [--cost-not-judged]

Exits 0 when every acceptance item passes. Every process it starts is ended, and the
recording folder's file system unmounted, whether it passes or fails.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "web"))

import flight_rehearsal as rig  # noqa: E402
import follow_page  # noqa: E402
import whole_flight_report as report  # noqa: E402
from flight_rehearsal import Failure, note, wait_for  # noqa: E402

CLONE_NEWNS = 0x00020000
MS_REC = 16384
MS_PRIVATE = 1 << 18
MNT_DETACH = 2
FLIGHT_SAMPLE_S = 10.0  # flight seconds between two samples of the program
LONG_PROFILE_H = 6.0  # the simulator's long profile, which --hours scales
_libc = ctypes.CDLL(None, use_errno=True)


class Plan:
    """When each fault comes, in real seconds from the simulator's start (T: the run)."""

    def __init__(self, hours, speed):
        self.hours = hours
        self.speed = speed
        self.run_s = hours * 3600.0 / speed
        t = self.run_s
        self.unplug_for = min(20.0, max(2.0, t / 60.0))
        self.unplug_after = 0.1 * t
        # The third unplug begins at two thirds, when the folder fills; no fourth.
        self.unplug_every = (2.0 * t / 3.0 - self.unplug_after) / 2.0 - self.unplug_for
        self.broker_kill = 0.5 * t
        self.broker_down = max(2.0, t / 60.0)
        self.disk_fill = 2.0 * t / 3.0 + self.unplug_for / 2.0
        self.fire = 0.75 * t  # during the float, which would end at 0.84
        scale = LONG_PROFILE_H / hours
        # The battery falls below the alarm's 7 V at about 30% of the flight (the pump's
        # 0.25 V/h included): a low battery is part of every rehearsal.
        self.battery_drain = max(0.0, 0.4 / (0.3 * hours) - 0.25)
        self.sim_options = ["--profile", "long", "--speed", f"{speed:g}", "--seed", "20",
                            "--charging", "--battery-drain", f"{self.battery_drain:.4f}",
                            "--unplug-after", f"{self.unplug_after:.3f}",
                            "--unplug-for", f"{self.unplug_for:.3f}",
                            "--unplug-every", f"{self.unplug_every:.3f}",
                            "--unplug-times", "3"]
        if hours != LONG_PROFILE_H:
            self.sim_options += ["--ascent-rate", f"{5.0 * scale:g}",
                                 "--descent-rate", f"{5.0 * scale:g}",
                                 "--float-for", f"{3.5 * 3600.0 / scale:g}",
                                 "--duration", f"{t:.3f}"]

    def as_dict(self):
        return {k: v for k, v in vars(self).items() if k != "sim_options"} | {
            "sim_options": self.sim_options}


class Subscriber:
    """mosquitto_sub on the station's topics, every message kept with its arrival time."""

    def __init__(self, processes, port, prefix):
        self.messages = []  # (unix time, topic, payload)
        self.subscribed = []  # unix times of the broker's SUBACKs
        self.process = processes.start(
            "subscriber", ["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-d",
                           "-t", f"{prefix}/#", "-F", "%U %t %p", "-k", "5"],
            stdout=subprocess.PIPE)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for raw in self.process.stdout:
            now = time.time()
            text = raw.decode("utf-8", errors="replace").rstrip("\n")
            if text.startswith("Client") and "received SUBACK" in text:
                self.subscribed.append(now)
            elif text[:1].isdigit():
                stamp, topic, payload = (text.split(" ", 2) + ["", ""])[:3]
                self.messages.append((float(stamp), topic, payload))


def set_up_folder(folder, size_bytes):
    """A tmpfs of that size on folder for the recordings, in a mount namespace of this
    process's own, so that the kernel unmounts it when the last process in it ends, even on
    SIGKILL. Returns whether it is bounded: without root it is a plain folder."""
    if os.geteuid() != 0:
        return False
    if _libc.unshare(CLONE_NEWNS) != 0:
        raise Failure(f"unshare: {os.strerror(ctypes.get_errno())}")
    if _libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        raise Failure(f"mount --make-rprivate /: {os.strerror(ctypes.get_errno())}")
    options = f"size={size_bytes},mode=0700".encode()
    if _libc.mount(b"tmpfs", folder.encode(), b"tmpfs", 0, options) != 0:
        raise Failure(f"mount tmpfs: {os.strerror(ctypes.get_errno())}")
    return True


def unmount(folder):
    if os.path.ismount(folder):
        _libc.umount2(folder.encode(), MNT_DETACH)


def fill(folder):
    """Fills the folder's file system to the last byte; returns the bytes written."""
    written = 0
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as filler:
        for chunk in (1 << 20, 4096, 1):
            block = b"\0" * chunk
            try:
                while True:
                    written += filler.write(block)
            except OSError:
                pass
    return written


def cpu_and_rss(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii") as file:
        fields = file.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    rss_kb = 0
    with open(f"/proc/{pid}/status", encoding="ascii") as file:
        for line in file:
            if line.startswith("VmRSS:"):
                rss_kb = int(line.split()[1])
    return ticks / os.sysconf("SC_CLK_TCK"), rss_kb * 1024


def alarm_rows(pyatspi):
    """The alarms window's rows as (alarm, state), the newest first."""
    application = rig.find_application(pyatspi, "nolvar")
    frames = [c for c in rig.children(application) if c.getRoleName() in ("frame", "filler")]
    window = next((c for c in frames if c.name == "nolvar - alarms"), None)
    if window is None:
        return None
    window.clearCache()
    cells = [node.name for _, node in rig.walk(window)
             if node.getRoleName() in ("table cell", "tree item")]
    return [tuple(cells[i:i + 2]) for i in range(0, len(cells) - 1, 2)]


def window_state(window):
    """Every label text of the main window (status bar included) and the list's rows."""
    window.clearCache()
    texts = [node.name for _, node in rig.walk(window) if node.getRoleName() == "label"]
    return {"labels": texts, "list": rig.list_items(window) or []}


def fly(pyatspi, processes, args, workdir, result):
    plan = Plan(args.hours, args.speed)
    result["plan"] = plan.as_dict()
    link = os.path.join(workdir, "cutter")
    sent_log = os.path.join(workdir, "sent.jsonl")
    folder, bounded = args.folder, args.bounded
    result["folder_bounded"] = bounded
    try:
        # The subscriber counts what the station sent, so the broker must not drop what it
        # holds for a subscriber that falls behind on a busy machine: its bound (1,000
        # messages by default, QoS 0 included) is a second of the station at 120 times its
        # pace. A bound of 0 would drop every QoS 0 message in this mosquitto.
        station_port, web_port = follow_page.start_broker(
            processes, workdir, args.page, settings=("max_queued_messages 10000000",))
        config = os.path.join(workdir, "mosquitto.conf")
        subscriber = Subscriber(processes, station_port, follow_page.PREFIX)
        wait_for("the subscriber's subscription", rig.START_TIMEOUT,
                 lambda: subscriber.subscribed)
        # The flight starts with the simulator, the program right after it.
        sim = processes.start("nolvar-sim", [args.sim, "--link", link, "--sent-log", sent_log,
                                             "--quiet", *plan.sim_options],
                              stdout=subprocess.PIPE)
        started = time.monotonic()
        rig.read_line(sim.stdout, rig.START_TIMEOUT, "nolvar-sim to announce its link")
        nolvar = processes.start(
            "nolvar", [args.nolvar, "--port", link, "--record", folder, "--plots", "--mqtt",
                       f"mqtt://127.0.0.1:{station_port}", "--mqtt-topic", follow_page.PREFIX],
            stdout=subprocess.DEVNULL)

        application, dialog, window = rig.setup_dialog(pyatspi, processes)
        rig.press(rig.find_child(dialog, "push button", "OK"))
        wait_for("the Setup dialog to close", rig.START_TIMEOUT,
                 lambda: rig.find_child(application, "dialog", "Setup") is None)
        note(f"flight of {args.hours:g} h at {args.speed:g}x: {plan.run_s:.0f} s; the port "
             f"opened {time.monotonic() - started:.1f} s in")
        rig.press(rig.menu_item(window, "view", "alarms"))
        wait_for("the alarms window", rig.START_TIMEOUT, lambda: alarm_rows(pyatspi) is not None)
        browser = follow_page.Browser(processes, args.node_modules,
                                      shutil.which("chromium") or "chromium")
        result["browser"] = browser
        page = browser.call("open", url=f"http://127.0.0.1:{web_port}/?prefix="
                            f"{follow_page.PREFIX}")

        events = result["events"]
        events["watching"] = time.time()
        samples = result["samples"]
        due = {"broker_kill": plan.broker_kill, "disk_fill": plan.disk_fill,
               "fire": plan.fire}
        broker_back_at = None
        step = FLIGHT_SAMPLE_S / args.speed
        next_sample = time.monotonic()
        while sim.poll() is None:
            now = time.monotonic()
            if now >= next_sample:
                try:
                    cpu, rss = cpu_and_rss(nolvar.pid)
                    # The simulator's work per line is the same all flight: its CPU time
                    # per line shows how much a busier machine costs every process.
                    sim_cpu, _ = cpu_and_rss(sim.pid)
                except OSError:
                    break  # it ended: reported below
                samples.append({"t": time.time(), "cpu_s": cpu, "rss_bytes": rss,
                                "sim_cpu_s": sim_cpu})
                next_sample += step
                if next_sample < now:  # fell behind (a slow accessibility call)
                    next_sample = now + step
            elapsed = now - started
            if "broker_kill" in due and elapsed >= due["broker_kill"]:
                del due["broker_kill"]
                broker = next(p for name, p in reversed(processes.started)
                              if name.startswith("mosquitto"))
                broker.kill()
                broker.wait()
                events["broker_killed"] = time.time()
                broker_back_at = now + plan.broker_down
                note("broker killed")
            if broker_back_at is not None and now >= broker_back_at:
                broker_back_at = None
                processes.start("mosquitto-2", ["mosquitto" if shutil.which("mosquitto")
                                                else "/usr/sbin/mosquitto", "-c", config],
                                stdout=subprocess.DEVNULL)
                events["broker_restarted"] = time.time()
                note("broker restarted")
            if "disk_fill" in due and elapsed >= due["disk_fill"]:
                del due["disk_fill"]
                # The link is unplugged: the window holds still on the last line logged.
                events["window_at_fill"] = window_state(window)
                events["disk_filled"] = time.time()
                if bounded:
                    events["filler_bytes"] = fill(folder)
                note("recording folder filled")
            if "fire" in due and elapsed >= due["fire"]:
                del due["fire"]
                rig.press(rig.menu_item(window, "fire cutter", "fire ascent cutter"))
                events["fired"] = time.time()
                note("fire ascent cutter pressed")
            time.sleep(max(0.0, min(next_sample - time.monotonic(), 0.05)))

        result["sim_status"] = sim.wait()
        events["flight_ended"] = time.time()
        note(f"nolvar-sim ended with status {result['sim_status']}")
        # What the program shows once it has taken the last line.
        time.sleep(2.0)
        processes.check_running("nolvar")
        result["alarms"] = alarm_rows(pyatspi)
        if result["alarms"] is None:
            raise Failure("the alarms window was closed")
        result["window_at_end"] = window_state(window)
        result["retained_telemetry"] = follow_page.retained(station_port,
                                                            f"{follow_page.PREFIX}/telemetry")
        result["page_telemetry"] = browser.call("evaluate", page=page,
                                                expression="nolvarFollow.state.telemetry")
        result["page_errors"] = browser.call("errors")
        time.sleep(1.0)  # the subscriber's last messages
        nolvar.send_signal(signal.SIGTERM)
        result["nolvar_status"] = nolvar.wait(timeout=60)
        result["messages"] = subscriber.messages
        result["subscribed"] = subscriber.subscribed
    finally:
        result["nolvar_log"] = processes.log("nolvar")
        result["sim_log"] = processes.log("nolvar-sim")
        result["broker_log"] = processes.log("mosquitto") + processes.log("mosquitto-2")
        try:
            with open(sent_log, encoding="utf-8") as file:
                result["sent"] = [json.loads(line) for line in file if line.endswith("\n")]
        except OSError:
            result["sent"] = []
        logs = sorted(name for name in os.listdir(folder) if name.endswith(".nolvarlog"))
        result["flight_logs"] = [os.path.join(folder, name) for name in logs]
        if logs:
            kept = os.path.join(result["out"], "flight.nolvarlog")
            shutil.copy(os.path.join(folder, logs[0]), kept)
            result["flight_log"] = kept
        # The browser's driver removes chromium's profile folder when its input ends.
        browser = result.pop("browser", None)
        if browser is not None and browser.process.poll() is None:
            try:
                browser.process.stdin.close()
                browser.process.wait(timeout=15)
            except (OSError, subprocess.TimeoutExpired):
                pass
        processes.stop_all()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--nolvar", "--sim", "--replay", "--page", "--node-modules"):
        parser.add_argument(name, required=True)
    parser.add_argument("--hours", type=float, default=LONG_PROFILE_H)
    parser.add_argument("--speed", type=float, default=30.0)
    parser.add_argument("--out", default=os.path.join(TOP, "build", "rehearsal"))
    parser.add_argument("--sanitized", action="store_true",
                        help="the programs are built with the sanitizers: any report fails")
    parser.add_argument("--cost-not-judged", action="store_true",
                        help="report the RSS and CPU items without failing on them (a test "
                        "of the rest on a busy machine)")
    args = parser.parse_args(argv[1:])
    if not 0.6 <= args.hours <= 24 or args.speed <= 0:
        parser.error("--hours from 0.6 to 24, --speed above 0")
    for name in ("nolvar", "sim", "replay", "page", "node_modules"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    args.out = os.path.abspath(args.out)
    os.makedirs(args.out, exist_ok=True)
    result = {"hours": args.hours, "speed": args.speed, "sanitized": args.sanitized,
              "out": args.out, "events": {}, "samples": []}

    def configure(env, workdir):
        env["XDG_CONFIG_HOME"] = os.path.join(workdir, "config")  # default alarm settings

    # Before anything starts (a mount namespace is taken while this process is alone): a
    # flight log takes about 2 KB per flight second, and the folder has room for the whole
    # flight, so that it fills when the rehearsal fills it.
    args.folder = tempfile.mkdtemp(prefix="nolvar-whole-flight-logs-")
    try:
        args.bounded = set_up_folder(args.folder, int(max(16e6, 3000 * args.hours * 3600)))
        status = rig.run_session("whole_flight", lambda pyatspi, processes, workdir: fly(
            pyatspi, processes, args, workdir, result), tools=("node", "mosquitto_sub"),
            configure=configure, logs=("browser", "mosquitto", "nolvar-sim"))
    finally:
        unmount(args.folder)
        shutil.rmtree(args.folder, ignore_errors=True)
    passed = report.write(result, args.replay, args.out, flight_failed=status != 0,
                          judge_cost=not args.cost_not_judged)
    return 0 if status == 0 and passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
