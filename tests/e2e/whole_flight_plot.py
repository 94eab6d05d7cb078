# SPDX-License-Identifier: GPL-3.0-or-later
"""The plot of whole_flight.py's report: the program's RSS, its CPU and the lines per second
the simulator sent, over the flight time, with the faults marked."""


def plot(result, flight_s, lines, unplugs, path):
    """Draws the plot into path. flight_s: unix time to flight seconds; lines: (unix time,
    text) of every line sent; unplugs: the unix times of the unplugs."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as pyplot

    samples = result["samples"]
    hours = [flight_s(s["t"]) / 3600.0 for s in samples]
    rss = [s["rss_bytes"] / 2**20 for s in samples]
    # CPU time comes in clock ticks: rates over 1 s or more, so that a tick is small.
    step = max(1, round(result["speed"] / 10.0))
    coarse = samples[::step]
    cpu, rate, at = [], [], []
    index = 0
    for before, after in zip(coarse, coarse[1:]):
        span = after["t"] - before["t"]
        if span <= 0:
            continue
        while index < len(lines) and lines[index][0] < before["t"]:
            index += 1
        count = 0
        while index + count < len(lines) and lines[index + count][0] < after["t"]:
            count += 1
        at.append(flight_s(after["t"]) / 3600.0)
        cpu.append(100.0 * (after["cpu_s"] - before["cpu_s"]) / span)
        rate.append(count / span)
    figure, axes = pyplot.subplots(3, 1, figsize=(11, 8), sharex=True)
    axes[0].plot(hours, rss, color="tab:blue")
    axes[0].set_ylabel("RSS (MB)")
    axes[1].plot(at, cpu, color="tab:red", linewidth=0.6)
    axes[1].set_ylabel("CPU (% of a core)")
    axes[2].plot(at, rate, color="tab:green", linewidth=0.6)
    axes[2].set_ylabel("lines per second")
    axes[2].set_xlabel("flight time (h)")
    marks = {"broker_killed": "broker killed", "broker_restarted": "broker back",
             "disk_filled": "disk full", "fired": "fire"}
    for axis in axes:
        for key, label in marks.items():
            if key in result["events"]:
                axis.axvline(flight_s(result["events"][key]) / 3600.0, color="grey",
                             linestyle="--", linewidth=0.8)
        for t in unplugs:
            axis.axvline(flight_s(t) / 3600.0, color="orange", linestyle=":", linewidth=0.8)
        axis.grid(alpha=0.3)
    for key, label in marks.items():
        if key in result["events"]:
            axes[0].annotate(label, (flight_s(result["events"][key]) / 3600.0, 1.0),
                             xycoords=("data", "axes fraction"), rotation=90, fontsize=7,
                             va="top", ha="right")
    figure.suptitle(f"nolvar, {result['hours']:g} h flight at {result['speed']:g}x "
                    "(dotted: unplugs)")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    pyplot.close(figure)
