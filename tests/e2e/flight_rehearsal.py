#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Flight rehearsal: the real nolvar program against the real nolvar-sim.

Runs both programs the way an operator would: nolvar in its own X server (Xvfb), driven and
read only through the desktop accessibility interface (AT-SPI over a private D-Bus session),
nolvar-sim as the device on a pseudo-terminal. The test confirms the port setup dialog, waits
for telemetry in the window, fires the ascent cutter from the menu, and checks that the
command reaches the device and that the device's answer shows in the window's list.

Usage: flight_rehearsal.py NOLVAR NOLVAR_SIM

Every process the test starts, and everything they start in turn (the accessibility bus
launcher, its bus, the registry), is ended when the test ends, passed or failed: the test
makes itself the subreaper of its descendants and ends them by their ids.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

# Generous limits: the machine may be busy with other tests running beside this one.
START_TIMEOUT = 20.0  # X server, buses, a program's window
TELEMETRY_TIMEOUT = 15.0  # first status lines in the window
ANSWER_TIMEOUT = 10.0  # a command to the device and its answer back
POLL = 0.1

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36

BATTERY_TEXT = re.compile(r"^battery voltage +: +7\.[34]\d\d V$")
PRESSURE_TEXT = re.compile(r"^pressure +: +\d{3,4}\.\d\d hPa$")
ADC_ITEM = re.compile(r"^-->  # ADC \d+ \d+ \d+$")
FIRE_COMMAND = 'command "FIREascent"'
FIRE_ANSWER = "-->  # FireAscent OK"

_libc = ctypes.CDLL(None, use_errno=True)


class Failure(Exception):
    pass


_started = time.monotonic()


def note(text):
    print(f"[{time.monotonic() - _started:5.2f} s] {text}", flush=True)


def _die_with_parent():
    # Runs in the child before exec: a driver killed outright takes its children along.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def wait_for(what, timeout, probe):
    """Calls probe until it returns something true and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            result = probe()
            if result:
                return result
        except Failure:
            raise
        except Exception as error:  # a widget can vanish or change while it is read
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(POLL)


class Processes:
    """The processes of one run, ended in reverse order of their start."""

    def __init__(self, workdir, env):
        self.workdir = workdir
        self.env = env
        self.started = []  # (name, Popen)

    def start(self, name, argv, **kwargs):
        with open(os.path.join(self.workdir, name + ".log"), "wb") as log:
            process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                       stderr=log, preexec_fn=_die_with_parent,
                                       close_fds=True, **kwargs)
        self.started.append((name, process))
        return process

    def log(self, name):
        try:
            with open(os.path.join(self.workdir, name + ".log"), encoding="utf-8",
                      errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def check_running(self, name):
        for started_name, process in self.started:
            if started_name == name and process.poll() is not None:
                raise Failure(f"{name} exited early with status {process.returncode}:\n"
                              + self.log(name))

    def stop_all(self):
        for _, process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        end_descendants()


def child_pids():
    me = str(os.getpid())
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as file:
                stat = file.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold blanks: the parent id follows it.
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 1 and fields[1] == me:
            pids.append(int(entry))
    return pids


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_descendants():
    """Ends whatever the started processes left behind; they are our children as subreaper."""
    deadline = time.monotonic() + 5.0
    sig = signal.SIGTERM
    while True:
        reap()
        pids = child_pids()
        if not pids:
            return
        if time.monotonic() >= deadline:
            sig = signal.SIGKILL
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        time.sleep(0.1)


def remove_port_lock(port):
    """Removes the lock file that Qt's serial port left for port when nolvar was stopped.

    Qt names it after the port's path in the first writable one of these folders and
    removes it only when the program closes the port itself.
    """
    name = "LCK.." + port.replace("/", "_")
    for folder in ("/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                   "/var/tmp", "/var/lock/lockdev", "/run/lock"):
        try:
            os.remove(os.path.join(folder, name))
        except OSError:
            pass


def read_line(stream, timeout, what):
    ready, _, _ = select.select([stream], [], [], timeout)
    if not ready:
        raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
    line = stream.readline()
    if not line:
        raise Failure(f"no {what}: the stream closed")
    return line.decode("utf-8", errors="replace").strip()


def session_environment(workdir):
    """This environment without the caller's display and buses, for the program under its
    own X server with accessibility on; its runtime folder is made in workdir."""
    runtime = os.path.join(workdir, "runtime")
    os.mkdir(runtime, 0o700)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                        "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER", "XAUTHORITY")}
    env.update(XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    return env


def start_display(processes):
    """Starts Xvfb on a display it picks itself and returns ':N'."""
    read_end, write_end = os.pipe()
    try:
        processes.start(
            "xvfb",
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,),
        )
    finally:
        os.close(write_end)
    with os.fdopen(read_end, "rb") as stream:
        number = read_line(stream, START_TIMEOUT, "the X display number")
    if not number.isdigit():
        raise Failure(f"Xvfb gave no display number: {number!r}")
    return ":" + number


def start_session_bus(processes):
    """Starts a private D-Bus session bus and returns its address."""
    bus = processes.start(
        "dbus", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
        stdout=subprocess.PIPE,
    )
    return read_line(bus.stdout, START_TIMEOUT, "the session bus address")


def start_simulator(processes, simulator, link, flight=()):
    # The window keeps the last 20 lines: with fewer timer and UCMAX lines than the device's
    # usual one a second, an answer stays in view for about 7 s instead of 4. `flight`: more
    # of the simulator's options.
    sim = processes.start(
        "nolvar-sim",
        [simulator, "--link", link, "--seed", "7", "--timer-hz", "0.25", "--ucmax-hz", "0.25",
         *flight],
        stdout=subprocess.PIPE,
    )
    ready = read_line(sim.stdout, START_TIMEOUT, "nolvar-sim to announce its link")
    if ready != link:
        raise Failure(f"nolvar-sim announced {ready!r}, expected {link!r}")
    return sim


# --- reading the accessibility tree -------------------------------------------------------


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def walk(node, path=()):
    yield path, node
    for index, child in enumerate(children(node)):
        yield from walk(child, path + (index,))


def find_child(node, role, name):
    for child in children(node):
        if child.getRoleName() == role and child.name == name:
            return child
    return None


def find_application(pyatspi, name):
    desktop = pyatspi.Registry.getDesktop(0)
    for application in children(desktop):
        if application is not None and application.name == name:
            application.clearCache()
            return application
    return None


def setup_dialog(pyatspi, processes, process="nolvar"):
    """Waits for the program's Setup dialog beside its main window, the program (started
    as process) running all the while; returns (application, dialog, window)."""

    def shown():
        processes.check_running(process)
        application = find_application(pyatspi, "nolvar")
        if application is None:
            return None
        dialog = find_child(application, "dialog", "Setup")
        window = find_child(application, "frame", "nolvar")
        return (application, dialog, window) if dialog and window else None

    return wait_for("the Setup dialog of nolvar", START_TIMEOUT, shown)


def squeeze(text):
    """A text with each run of blanks as one space: a label's padding aside."""
    return " ".join(text.split())


def labels(window):
    """The texts of the labels in the window's client area, by their place in the tree."""
    window.clearCache()
    return {
        path: node.name
        for path, node in walk(window)
        if node.getRoleName() == "label" and not _in_status_bar(window, path)
    }


def _in_status_bar(window, path):
    return bool(path) and window.getChildAtIndex(path[0]).getRoleName() == "status bar"


def list_items(window):
    window.clearCache()
    for _, node in walk(window):
        if node.getRoleName() == "list":
            return [item.name for item in children(node)]
    return None


def press(node):
    actions = node.queryAction()
    for index in range(actions.nActions):
        if actions.getName(index) == "Press":
            if not actions.doAction(index):
                raise Failure(f"the Press action of {node.name!r} did nothing")
            return
    raise Failure(f"{node.getRoleName()} {node.name!r} has no Press action")


def menu_item(window, *names):
    """The menu item reached from the window's menu bar through the given item names."""
    node = next(child for child in children(window) if child.getRoleName() == "menu bar")
    for depth, name in enumerate(names):
        item = find_child(node, "menu item", name)
        if item is None:
            raise Failure(f"no menu item {' / '.join(names[: depth + 1])!r}")
        node = item
        if depth + 1 < len(names):
            node = next(c for c in children(node) if c.getRoleName() == "popup menu")
    return node


def dump_tree(node, out, depth=0, limit=40):
    try:
        print("  " * depth + f"[{node.getRoleName()}] {node.name!r}", file=out)
        for count, child in enumerate(children(node)):
            if count >= limit:
                print("  " * (depth + 1) + "...", file=out)
                break
            dump_tree(child, out, depth + 1, limit)
    except Exception as error:
        print("  " * depth + f"(unreadable: {error!r})", file=out)


# --- the rehearsal ------------------------------------------------------------------------


def rehearse(pyatspi, processes, nolvar, simulator, link):
    start_simulator(processes, simulator, link)
    processes.start("nolvar", [nolvar, "--port", link], stdout=subprocess.DEVNULL)

    application, dialog, window = setup_dialog(pyatspi, processes)
    port = next((node for _, node in walk(dialog) if node.getRoleName() == "combo box"), None)
    if port is None or port.name != link:
        offered = port.name if port is not None else None
        raise Failure(f"the setup dialog offers port {offered!r}, expected {link!r}")

    # The port opens only when the dialog is confirmed: these are the texts before any data.
    before = labels(window)
    note(f"setup dialog up, port {port.name!r}; pressing OK")
    press(find_child(dialog, "push button", "OK"))
    wait_for("the Setup dialog to close", START_TIMEOUT,
             lambda: find_child(application, "dialog", "Setup") is None)

    # 1. Telemetry reaches the labels and the list.
    def telemetry_shown():
        processes.check_running("nolvar")
        now = labels(window)
        battery = [p for p, text in now.items() if BATTERY_TEXT.match(text)]
        pressure = [p for p, text in now.items() if PRESSURE_TEXT.match(text)]
        items = list_items(window) or []
        if battery and pressure and any(ADC_ITEM.match(item) for item in items):
            return now, battery[0], pressure[0]
        return None

    now, battery, pressure = wait_for("telemetry in the window", TELEMETRY_TIMEOUT,
                                      telemetry_shown)
    for path in (battery, pressure):
        if before.get(path) in (None, now[path]):
            raise Failure(f"label {now[path]!r} was not a label with another text before the "
                          f"data came: {before.get(path)!r}")
        note(f"label {before[path]!r} became {now[path]!r}")

    # 2. A menu command reaches the device.
    if FIRE_COMMAND in processes.log("nolvar-sim"):
        raise Failure("the device got FIREascent before the menu was used")
    press(menu_item(window, "fire cutter", "fire ascent cutter"))
    wait_for("FIREascent at the device", ANSWER_TIMEOUT,
             lambda: FIRE_COMMAND in processes.log("nolvar-sim"))
    note("the device got FIREascent")

    # 3. The device's answer shows in the list.
    wait_for(f"{FIRE_ANSWER!r} in the list", ANSWER_TIMEOUT,
             lambda: FIRE_ANSWER in (list_items(window) or []))
    note(f"the list shows {FIRE_ANSWER!r}")

    fired = processes.log("nolvar-sim").count(FIRE_COMMAND)
    if fired != 1:
        raise Failure(f"one press of the menu item sent FIREascent {fired} times")
    processes.check_running("nolvar")
    processes.check_running("nolvar-sim")


def run_session(name, body, tools=(), configure=None, logs=()):
    """Runs body(pyatspi, processes, workdir) in an X server and D-Bus session of its own,
    with the accessibility interface up, and ends every process it started, passed or
    failed; returns the exit status. tools: programs needed besides Xvfb and dbus-daemon;
    configure(env, workdir): changes the programs' environment before anything starts;
    logs: the processes whose logs a failure shows besides the program's."""
    for tool in ("Xvfb", "dbus-daemon", *tools):
        if shutil.which(tool) is None:
            print(f"{name}: {tool} is not installed (scripts/install-deps)", file=sys.stderr)
            return 1
    if _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(f"{name}: cannot become a subreaper", file=sys.stderr)
        return 1
    # A test runner's SIGTERM ends the run through the same clean-up as a failure.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(f"{name}: terminated"))

    workdir = tempfile.mkdtemp(prefix=f"nolvar-{name}-")
    env = session_environment(workdir)
    if configure is not None:
        configure(env, workdir)
    processes = Processes(workdir, env)
    status = 1
    try:
        env["DISPLAY"] = start_display(processes)
        env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes)
        # This process joins the same display and buses before it loads the AT-SPI client;
        # its first call starts the accessibility bus, which nolvar looks for when it starts.
        os.environ.clear()
        os.environ.update(env)
        import pyatspi
        from gi.repository import Atspi

        # The library's own limit for one call is under a second once a program has run for
        # a while: too short on a machine busy with other tests.
        Atspi.set_timeout(10000, 20000)
        wait_for("the accessibility registry", START_TIMEOUT,
                 lambda: pyatspi.Registry.getDesktop(0).childCount >= 0)
        body(pyatspi, processes, workdir)
        status = 0
        note(f"{name}: passed")
    except BaseException as error:  # report everything, then clean up
        if isinstance(error, Failure):
            print(f"{name}: FAILED: {error}", file=sys.stderr)
        else:
            traceback.print_exc()
        for log in logs:
            text = processes.log(log)
            if text:
                print(f"--- {log} log (last 30 lines)", file=sys.stderr)
                print("\n".join(text.splitlines()[-30:]), file=sys.stderr)
        report(processes)
        status = 1
    finally:
        processes.stop_all()
        remove_port_lock(os.path.join(workdir, "cutter"))
        shutil.rmtree(workdir, ignore_errors=True)
    return status


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    nolvar, simulator = (os.path.abspath(path) for path in argv[1:])
    return run_session("flight_rehearsal", lambda pyatspi, processes, workdir: rehearse(
        pyatspi, processes, nolvar, simulator, os.path.join(workdir, "cutter")))


def report(processes):
    try:
        if "pyatspi" in sys.modules:
            application = find_application(sys.modules["pyatspi"], "nolvar")
            if application is not None:
                print("--- accessibility tree of nolvar", file=sys.stderr)
                dump_tree(application, sys.stderr)
    except Exception as error:
        print(f"(accessibility tree unreadable: {error!r})", file=sys.stderr)
    for name in ("nolvar", "nolvar-sim", "dbus", "xvfb"):
        text = processes.log(name)
        if text:
            print(f"--- {name} log (last 40 lines)", file=sys.stderr)
            print("\n".join(text.splitlines()[-40:]), file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
