#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The follower page in a real browser, fed by the real program through a real broker.

Starts mosquitto with the packaged configuration (packaging/mosquitto/nolvar-follow.conf on
free loopback ports, serving the built page), nolvar-sim on a pseudo-terminal, and nolvar
with --mqtt and its plots window in its own X server, confirmed and read through the
accessibility interface as the end-to-end tests do. Chromium, driven by puppeteer-core
(tests/web/browser.js), opens the page early and again late in the flight. Checks:

  - with the simulator paused, the page shows the values of the retained telemetry, and
    the same texts as the main window and the plots window's header;
  - a page opened late draws the whole flight from the retained history;
  - a client on the WebSockets listener cannot publish: the access list refuses it;
  - an alarm the station raises (a silent link) shows on the page in a live region, in the
    station's words, and goes when it clears;
  - killing the station shows "ground station offline", and the last line goes stale;
  - no page raised an error.

Usage: follow_page.py NOLVAR NOLVAR_SIM PAGE_DIR NODE_MODULES CHROMIUM
"""

import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))

import flight_rehearsal as rig  # noqa: E402
from flight_rehearsal import Failure, note, squeeze, wait_for  # noqa: E402

PREFIX = "nolvar/test-station"
PAGE_TIMEOUT = 20.0  # a page's values after a change: generous, the machine is shared
LATE_AFTER = 15.0  # seconds of flight before the late page opens
SILENT_AFTER = 5  # seconds without a line before the station tells a silent link
FIELDS = ("altitude", "rate", "phase", "max", "burst", "landing", "battery", "charging",
          "capacitor", "charge", "pressure", "temperature", "ascent-timer-label",
          "ascent-timer", "descent-timer-label", "descent-timer", "station", "broker",
          "last-heard")


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def broker_config(workdir, page_dir, station_port, web_port, settings=()):
    """The packaged configuration on these ports, serving the built page, as this user, with
    settings (lines of mosquitto.conf) added."""
    source = os.path.join(TOP, "packaging", "mosquitto")
    acl = os.path.join(workdir, "nolvar-follow.acl")
    shutil.copy(os.path.join(source, "nolvar-follow.acl"), acl)
    with open(os.path.join(source, "nolvar-follow.conf"), encoding="utf-8") as file:
        text = file.read()
    replacements = [
        (r"^listener 1883 127\.0\.0\.1$", f"listener {station_port} 127.0.0.1"),
        (r"^listener 8080$", f"listener {web_port} 127.0.0.1"),
        (r"^http_dir .*$", f"http_dir {page_dir}"),
        (r"^acl_file .*$", f"acl_file {acl}"),
    ]
    for pattern, replacement in replacements:
        text, count = re.subn(pattern, replacement, text, flags=re.M)
        if count != 1:
            raise Failure(f"the packaged configuration has no line {pattern!r}")
    text += f"persistence false\nuser {pwd.getpwuid(os.geteuid()).pw_name}\n"
    text += "".join(f"{line}\n" for line in settings)
    path = os.path.join(workdir, "mosquitto.conf")
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    return path


class Browser:
    """tests/web/browser.js, one command at a time."""

    def __init__(self, processes, node_modules, chromium, env=None, chromium_arguments=()):
        env = dict(env or processes.env, NODE_PATH=node_modules)
        self.process = subprocess.Popen(
            ["node", os.path.join(HERE, "browser.js"), chromium, *chromium_arguments], env=env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=open(os.path.join(processes.workdir, "browser.log"), "wb"),
            preexec_fn=rig._die_with_parent)
        processes.started.append(("browser", self.process))
        self.next_id = 0

    def call(self, op, timeout=60.0, **arguments):
        self.next_id += 1
        self.process.stdin.write((json.dumps(dict(arguments, id=self.next_id, op=op)) + "\n")
                                 .encode())
        self.process.stdin.flush()
        reply = json.loads(rig.read_line(self.process.stdout, timeout, f"the browser's {op}"))
        if not reply["ok"]:
            raise Failure(f"browser {op} failed: {reply['error']}")
        return reply["result"]

    def texts(self, page):
        ids = json.dumps(FIELDS)
        return self.call("evaluate", page=page, expression=(
            f"Object.fromEntries({ids}.map(id => [id, document.getElementById(id).textContent]))"))

    def wait(self, page, expression, what, timeout=PAGE_TIMEOUT):
        try:
            return self.call("waitFor", page=page, expression=expression,
                             timeoutMs=int(timeout * 1000), timeout=timeout + 30)
        except Failure as error:
            raise Failure(f"the page did not show {what}: {error}\npage texts: "
                          f"{self.texts(page)!r}") from None


def retained(station_port, topic):
    """The message the broker retains on the topic, as a follower who joins gets it."""
    result = subprocess.run(
        ["mosquitto_sub", "-p", str(station_port), "-h", "127.0.0.1", "-t", topic, "-C", "1",
         "-W", "10", "--retained-only"], capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise Failure(f"nothing retained on {topic}: {result.stderr}")
    return result.stdout.rstrip("\n")


def value_after_colon(text):
    return " ".join(text.split(":", 1)[1].split())


def window_texts(window):
    """The main window's value labels, keyed as the page's fields."""
    found = {}
    starts = {"battery voltage": "battery", "charging voltage": "charging",
              "capacity voltage": "capacitor", "charge capacity": "charge",
              "pressure": "pressure", "temperature": "temperature"}
    for text in rig.labels(window).values():
        for start, field in starts.items():
            if text.startswith(start):
                found[field] = value_after_colon(text)
        for timer in ("ascent", "descent"):
            # The label's text before the first timer line is "ascent timer :".
            if text.startswith(f"{timer} timer ("):
                label, value = text.split(":", 1)
                found[f"{timer}-timer-label"] = squeeze(label)
                found[f"{timer}-timer"] = squeeze(value)
    return found


def header_texts(plots):
    """The plots window's header line, keyed as the page's fields."""
    for text in rig.labels(plots).values():
        match = re.match(r"altitude (.+?)   max (.+?)   rate (.+?)   (.+?)   burst (.+?)(   |$)",
                         text)
        if match:
            return dict(zip(("altitude", "max", "rate", "phase", "burst"), match.groups()))
    return None


def compare_paused(browser, page, window, plots, station_port, simulator):
    """With no line arriving, the page, the retained telemetry and the windows agree."""
    # Both timers' lines came, so the main window shows them.
    wait_for("both timers in the main window", PAGE_TIMEOUT,
             lambda: all(f"{timer}-timer" in window_texts(window)
                         for timer in ("ascent", "descent")))
    simulator.send_signal(signal.SIGSTOP)
    try:
        def same_telemetry():
            kept = json.loads(retained(station_port, f"{PREFIX}/telemetry"))
            held = browser.call("evaluate", page=page, expression="nolvarFollow.state.telemetry")
            return kept if held == kept else None

        t = wait_for("the page to hold the retained telemetry", PAGE_TIMEOUT, same_telemetry)
        flight = t["flight"]
        # What the retained numbers say, as the page must show them.
        expected = {
            "battery": f"{t['batteryVolts']:.3f} V",
            "charging": f"{t['chargingVolts']:.3f} V",
            "capacitor": f"{t['capacitorVolts']:.3f} V (UC max : {t['ucMaxVolts']:.2f} V)",
            "pressure": f"{t['filteredPressureHpa']:.2f} hPa",
            "temperature": f"{t['temperatureCelsius']:.2f} C",
            "phase": flight["phase"],
        }
        if flight["altitudeMetres"] is not None:
            expected["altitude"] = f"{flight['altitudeMetres']:.0f} m"
        shown = browser.texts(page)
        for field, text in expected.items():
            if squeeze(shown[field]) != text:
                raise Failure(f"the page shows {field} {shown[field]!r}; the retained "
                              f"telemetry says {text!r}")
        # The windows show the same texts once they drew the last line.
        fields = ("battery", "charging", "capacitor", "charge", "pressure", "temperature",
                  "ascent-timer-label", "ascent-timer", "descent-timer-label", "descent-timer")
        page_texts = {f: squeeze(shown[f]) for f in fields}
        main = wait_for("the main window to show the page's texts", PAGE_TIMEOUT,
                        lambda: (lambda w: w if all(w.get(f) == page_texts[f]
                                                    for f in fields) else None)(
                            window_texts(window)))
        header_fields = ("altitude", "max", "rate", "phase", "burst")
        page_header = {f: shown[f] for f in header_fields}
        header = wait_for("the plots window's header to show the page's texts", PAGE_TIMEOUT,
                          lambda: (lambda h: h if h == page_header else None)(
                              header_texts(plots)))
        note(f"paused at line {t['line']}: page, retained telemetry and windows agree: "
             f"{page_texts}, {header}; main window {len(main)} fields")
    except Failure:
        note(f"main window: {window_texts(window)!r}; header: {header_texts(plots)!r}")
        raise
    finally:
        simulator.send_signal(signal.SIGCONT)


def start_broker(processes, workdir, page_dir, settings=()):
    """mosquitto on the packaged configuration with settings added; returns (station port,
    WebSockets port)."""
    station_port, web_port = free_ports(2)
    config = broker_config(workdir, page_dir, station_port, web_port, settings)
    processes.start("mosquitto", ["mosquitto" if shutil.which("mosquitto")
                                  else "/usr/sbin/mosquitto", "-c", config],
                    stdout=subprocess.DEVNULL)

    def listening():
        processes.check_running("mosquitto")
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", web_port)) == 0

    wait_for("mosquitto to listen", rig.START_TIMEOUT, listening)
    return station_port, web_port


def start_station(pyatspi, processes, nolvar, link, station_port, *options):
    """nolvar on the link, sharing to the broker, its setup dialog confirmed; returns its
    application and main window in the accessibility tree."""
    processes.start("nolvar", [nolvar, "--port", link, "--mqtt",
                               f"mqtt://127.0.0.1:{station_port}", "--mqtt-topic", PREFIX,
                               *options], stdout=subprocess.DEVNULL)

    application, dialog, window = rig.setup_dialog(pyatspi, processes)
    rig.press(rig.find_child(dialog, "push button", "OK"))
    wait_for("the Setup dialog to close", rig.START_TIMEOUT,
             lambda: rig.find_child(application, "dialog", "Setup") is None)
    return application, window


def follow(pyatspi, processes, arguments, workdir):
    nolvar, simulator_path, page_dir, node_modules, chromium = arguments
    station_port, web_port = start_broker(processes, workdir, page_dir)
    link = os.path.join(workdir, "cutter")
    simulator = rig.start_simulator(processes, simulator_path, link)
    started = time.monotonic()
    application, window = start_station(pyatspi, processes, nolvar, link, station_port,
                                        "--plots")
    plots = wait_for("the plots window", rig.START_TIMEOUT, lambda: next(
        (child for child in rig.children(application)
         if child.getRoleName() == "frame" and child.name != "nolvar"), None))

    browser = Browser(processes, node_modules, chromium)
    url = f"http://127.0.0.1:{web_port}/?prefix={PREFIX}"
    early = browser.call("open", url=url)
    browser.wait(early, "nolvarFollow.state.telemetry !== null && "
                 "document.getElementById('broker').textContent === 'broker: connected' && "
                 "document.getElementById('station').textContent === 'ground station online'",
                 "live telemetry, a connected broker and the station online")
    flight_seen = time.time()  # the flight's first reading came before
    note("the early page follows the flight")

    # The same state everywhere, once the flight has a vertical rate.
    browser.wait(early, "document.getElementById('rate').textContent !== '--'",
                 "a vertical rate")
    compare_paused(browser, early, window, plots, station_port, simulator)

    # A page opened late draws the flight from its first reading on.
    time.sleep(max(0.0, started + LATE_AFTER - time.monotonic()))  # a flight to draw
    history = json.loads(retained(station_port, f"{PREFIX}/history"))
    opened = time.monotonic()
    late = browser.call("open", url=url)
    drawn = browser.wait(
        late, f"(() => {{ const s = nolvarFollow.state; return s.historyPoints >= "
        f"{len(history['seconds'])} && Number(document.getElementById('plot-altitude')"
        f".dataset.points) >= s.historyPoints && s.series.times[0]; }})()",
        "the retained history in its plots")
    took = time.monotonic() - opened
    note(f"the late page drew {len(history['seconds'])} points of history, from "
         f"{flight_seen - drawn:.1f} s before the early page saw the flight, {took:.1f} s "
         f"after it was opened")
    if drawn > flight_seen:
        raise Failure(f"the late page's plot starts at {drawn}, after the early page saw "
                      f"the flight at {flight_seen}: the history is not the whole flight")

    # Followers may read and nothing else.
    before = retained(station_port, f"{PREFIX}/telemetry")
    refused = browser.call("publish", url=f"ws://127.0.0.1:{web_port}", topic=f"{PREFIX}/telemetry",
                           payload='{"time":"2000-01-01T00:00:00.000Z","line":1,"kind":"supply"}')
    if refused["code"] != 135:  # MQTT 5: not authorized
        raise Failure(f"a follower's publish was not refused as not authorised: {refused!r}")
    after = json.loads(retained(station_port, f"{PREFIX}/telemetry"))
    if after["time"].startswith("2000") or json.loads(before)["time"].startswith("2000"):
        raise Failure("a follower's publish replaced the retained telemetry")
    note(f"a follower's publish is refused: {refused['message']}")

    # An alarm the station raises: the simulator falls silent for longer than the station's
    # link-silent threshold (5 s here), and the page shows the station's own words in its
    # live region, then none once lines come again.
    simulator.send_signal(signal.SIGSTOP)
    try:
        shown = browser.wait(
            late, "(() => { const items = [...document.querySelectorAll('#alarms li')]"
            ".map(li => li.textContent); return items.length === 1 && "
            "document.getElementById('no-alarm').hidden && "
            "document.getElementById('alarms').getAttribute('aria-live') === 'assertive' && "
            "items; })()", "the station's alarm in the live region")
    finally:
        simulator.send_signal(signal.SIGCONT)
    if shown != [f"link silent: no line for {SILENT_AFTER} s"]:
        raise Failure(f"the alarms show as {shown!r}")
    browser.wait(late, "document.querySelectorAll('#alarms li').length === 0 && "
                 "!document.getElementById('no-alarm').hidden", "no alarm")
    note(f"the station's alarm showed: {shown!r}, then none")

    # The station dies: the broker's last will says so, and the last line goes stale.
    station = next(process for name, process in processes.started if name == "nolvar")
    station.kill()
    station.wait()
    for page in (early, late):
        browser.wait(page, "document.getElementById('station').textContent === "
                     "'ground station offline' && document.getElementById('last-heard')"
                     ".textContent.endsWith('(stale)')", "the station offline and stale",
                     timeout=30)
    note(f"both pages: {browser.texts(late)['station']!r}, "
         f"{browser.texts(late)['last-heard']!r}")

    errors = browser.call("errors")
    if errors:
        raise Failure(f"the pages raised errors: {errors!r}")


def run_session(name, body, arguments):
    """Runs body(pyatspi, processes, arguments, workdir) with its own X server and buses and
    the station's settings, ending every process it started; returns the exit status."""

    def configure(env, workdir):
        # The station's settings: a silent link told after SILENT_AFTER seconds.
        env["XDG_CONFIG_HOME"] = os.path.join(workdir, "config")
        os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "nolvar"))
        with open(os.path.join(env["XDG_CONFIG_HOME"], "nolvar", "nolvar.conf"), "w") as file:
            file.write(f"[alarms]\nlink_silent\\enabled=true\n"
                       f"link_silent\\threshold={SILENT_AFTER}\n")

    return rig.run_session(
        name, lambda pyatspi, processes, workdir: body(pyatspi, processes, arguments, workdir),
        tools=("node", "mosquitto_sub", "mosquitto_pub"), configure=configure,
        logs=("browser", "followers", "mosquitto"))


def main(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    return run_session("follow_page", follow, [os.path.abspath(path) for path in argv[1:]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
