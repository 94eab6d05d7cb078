# SPDX-License-Identifier: GPL-3.0-or-later
"""What the benchmarks that run whole programs under Xvfb share: starting processes that end
with the script, the X server, and reading a process's CPU time from /proc."""

import ctypes
import os
import signal
import subprocess

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)
CLK_TCK = os.sysconf("SC_CLK_TCK")


class Failure(Exception):
    pass


def die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def start(argv, env, log, **kwargs):
    with open(log, "ab") as file:
        kwargs.setdefault("stdout", file)
        return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stderr=file,
                                preexec_fn=die_with_parent, close_fds=True, **kwargs)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_display(workdir):
    read_end, write_end = os.pipe()
    xvfb = start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                  "-nolisten", "tcp", "-noreset"], dict(os.environ),
                 os.path.join(workdir, "xvfb.log"), pass_fds=(write_end,))
    os.close(write_end)
    with os.fdopen(read_end) as stream:
        number = stream.readline().strip()
    if not number.isdigit():
        raise Failure("Xvfb gave no display number")
    return xvfb, ":" + number


def cpu_seconds(pid):
    """(run time of all threads from schedstat, utime+stime from stat), in seconds."""
    run_ns = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as file:
                run_ns += int(file.read().split()[0])
        except (OSError, IndexError):
            pass  # a thread that just ended
    with open(f"/proc/{pid}/stat") as file:
        fields = file.read().rsplit(")", 1)[1].split()
    return run_ns / 1e9, (int(fields[11]) + int(fields[12])) / CLK_TCK


def frame_floor(program, display, seconds, xvfb_pid, log):
    """Runs nolvar_frame_floor (one label's text changed once per 60 Hz frame) on the display
    for the given seconds; returns (program, X server) CPU per frame in microseconds."""
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    child = start([program, str(seconds)], env, log, stdout=subprocess.PIPE, text=True)
    try:
        if child.stdout.readline().strip() != "start":
            raise Failure("the frame floor program did not start")
        program0, x0 = cpu_seconds(child.pid)[0], cpu_seconds(xvfb_pid)[0]
        done = child.stdout.readline().split()
        program1, x1 = cpu_seconds(child.pid)[0], cpu_seconds(xvfb_pid)[0]
        if len(done) != 2 or done[0] != "done":
            raise Failure("the frame floor program stopped early")
        frames = int(done[1])
    finally:
        stop(child)
    return (program1 - program0) / frames * 1e6, (x1 - x0) / frames * 1e6
