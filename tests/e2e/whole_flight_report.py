# SPDX-License-Identifier: GPL-3.0-or-later
"""The checks and the report of whole_flight.py: what was seen against what was sent.

write(result, replay, out) checks the run's records against each acceptance item and writes
out/report.json (every figure and a pass or fail for each item) and out/report.png (RSS,
CPU and lines per second over the flight); returns whether every item passed.
"""

import datetime
import json
import os
import re
import statistics
import subprocess
import tempfile

import whole_flight_plot
from flight_rehearsal import squeeze

RSS_GROWTH_LIMIT = 5 * 1024 * 1024  # bytes, from the end of the first tenth to the end
CPU_PER_LINE_TOLERANCE = 0.10  # the last hour's against the first hour's
UNPLUG_MARGIN_S = 0.5  # a line written this close before an unplug may die in the pty
BROKER_MARGIN_S = 0.5  # a message published this close before the kill may be lost
LANDED_HOLD_S = 60.0  # the landed alarm: a minute on the ground, in the station's time
DESCENT_H = 0.75  # the long profile's descent, of its six hours
SANITIZER = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:")
ALARM_ROW = re.compile(r"^\d\d:\d\d:\d\d UTC\s+([a-z ]+):")


def unix(iso):
    return datetime.datetime.strptime(iso, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()


class Check:
    def __init__(self):
        self.items = []

    def add(self, name, passed, detail, **figures):
        self.items.append({"item": name, "result": "pass" if passed else "fail",
                           "detail": detail, **figures})


def link_up_spans(sent):
    """(from, to) unix times when the program read the link, from the simulator's record."""
    spans, start = [], None
    for event in sent:
        kind = event["event"]
        if kind == "reader_attached" and start is None:
            start = unix(event["time"])
        elif kind in ("unplugged", "reader_gone", "stop") and start is not None:
            spans.append((start, unix(event["time"]) - UNPLUG_MARGIN_S))
            start = None
    if start is not None:
        spans.append((start, float("inf")))
    return spans


def unplugged_spans(sent):
    """(from, to) unix times from each unplug until the program read the link again."""
    spans, start = [], None
    for event in sent:
        if event["event"] == "unplugged":
            start = unix(event["time"])
        elif event["event"] == "reader_attached" and start is not None:
            spans.append((start, unix(event["time"])))
            start = None
    return spans


def inside(t, spans):
    return any(a <= t <= b for a, b in spans)


def match_in_order(seen, sent_lines, required):
    """Matches the lines seen, in order, against the lines sent. Returns (lost, extra,
    last index matched): required lines passed over, and seen lines with no sent line left
    to match (a duplicate, a line out of order, a line never sent)."""
    lost, extra, position = [], [], 0
    for text in seen:
        found = position
        while found < len(sent_lines) and sent_lines[found] != text:
            found += 1
        if found == len(sent_lines):
            extra.append(text)
            continue
        lost += [i for i in range(position, found) if required[i]]
        position = found + 1
    return lost, extra, position - 1


def flight_seconds(result):
    """A function from unix time to the simulator's device seconds."""
    sent = [e for e in result["sent"] if e["event"] == "sent"]
    speed = result["speed"]
    offset = statistics.median(e["device_s"] - speed * unix(e["time"]) for e in sent)
    return lambda t: speed * t + offset


def at_time(samples, t, key):
    """The sampled value at time t, interpolated."""
    for before, after in zip(samples, samples[1:]):
        if before["t"] <= t <= after["t"]:
            span = after["t"] - before["t"] or 1.0
            return before[key] + (after[key] - before[key]) * (t - before["t"]) / span
    return samples[0][key] if t < samples[0]["t"] else samples[-1][key]


def check_cost(check, result, flight_s, lines):
    samples = result["samples"]
    end_t = min(result["events"]["flight_ended"], samples[-1]["t"])
    first_line_t = lines[0][0]
    total = result["hours"] * 3600.0
    # The moment the flight's clock passes a tenth of the flight.
    tenth_t = first_line_t + (0.1 * total - flight_s(first_line_t)) / result["speed"]
    rss_tenth = at_time(samples, tenth_t, "rss_bytes")
    rss_end = samples[-1]["rss_bytes"]
    growth = rss_end - rss_tenth
    check.add("memory: RSS grows by at most 5 MB from the end of the first tenth to the end",
              growth <= RSS_GROWTH_LIMIT,
              f"{rss_tenth / 2**20:.1f} MB at the end of the first tenth, "
              f"{rss_end / 2**20:.1f} MB at the end: {growth / 2**20:+.2f} MB",
              rss_tenth_mb=round(rss_tenth / 2**20, 2), rss_end_mb=round(rss_end / 2**20, 2),
              rss_growth_mb=round(growth / 2**20, 2),
              rss_peak_mb=round(max(s["rss_bytes"] for s in samples) / 2**20, 2))

    # An hour of a six-hour flight: a sixth of a shorter one.
    window_s = min(3600.0, total / 6.0) / result["speed"]

    # The spells without a link cost time and carry no line: they count in neither.
    down = [(a, b) for a, b in unplugged_spans(result["sent"])]

    def per_line(a, b, key="cpu_s"):
        count = sum(1 for t, _ in lines if a <= t < b)
        cpu = at_time(samples, b, key) - at_time(samples, a, key)
        for da, db in down:
            da, db = max(a, da), min(b, db)
            if da < db:
                cpu -= at_time(samples, db, key) - at_time(samples, da, key)
        return cpu / count if count else float("nan"), count, cpu

    # The first hour from the moment the station is set up (its windows open, the page
    # following): the set-up's own cost is not the flight's.
    begin = max(first_line_t, result["events"].get("watching", first_line_t))
    first, first_n, first_cpu = per_line(begin, begin + window_s)
    last, last_n, last_cpu = per_line(end_t - window_s, end_t)
    ratio = last / first if first else float("nan")
    sim_ratio = float("nan")
    if "sim_cpu_s" in samples[0]:
        sim_first = per_line(begin, begin + window_s, "sim_cpu_s")[0]
        sim_last = per_line(end_t - window_s, end_t, "sim_cpu_s")[0]
        sim_ratio = sim_last / sim_first if sim_first else float("nan")
    check.add("cost: CPU per line in the last hour within 10% of the first hour's",
              abs(ratio - 1.0) <= CPU_PER_LINE_TOLERANCE,
              f"first {first * 1e6:.1f} us/line ({first_n} lines, {first_cpu:.2f} s), last "
              f"{last * 1e6:.1f} us/line ({last_n} lines, {last_cpu:.2f} s): ratio {ratio:.3f}"
              f"; the simulator's own ratio, the same hours: {sim_ratio:.3f}",
              sim_cpu_ratio=round(sim_ratio, 4),
              window_flight_s=window_s * result["speed"],
              cpu_per_line_first_us=round(first * 1e6, 2),
              cpu_per_line_last_us=round(last * 1e6, 2), cpu_ratio=round(ratio, 4),
              cpu_total_s=round(samples[-1]["cpu_s"] - samples[0]["cpu_s"], 2))


def read_log(path):
    with open(path, encoding="utf-8", newline="") as file:
        raw = file.read().split("\n")
    torn = raw[-1]  # text after the last newline
    events = []
    for text in raw[:-1]:
        events.append(json.loads(text))
    return events, torn


def check_flight_log(check, result, replay, sent, required_link):
    events = result["events"]
    path = result.get("flight_log")
    if not path:
        check.add("flight log: every line once and in order up to the full disk", False,
                  f"no flight log was written ({result.get('flight_logs')})")
        return
    log, torn = read_log(path)
    fill_t = events.get("disk_filled", float("inf"))
    lines = [e["line"] for e in log if e["event"] == "line"]
    texts = [e["line"] for e in sent]
    required = [required_link[i] and unix(e["time"]) < fill_t for i, e in enumerate(sent)]
    lost, extra, last = match_in_order(lines, texts, required)
    # Everything sent before the disk filled is in the log, up to its last line.
    lost += [i for i in range(last + 1, len(sent)) if required[i]]
    check.add("flight log: every line sent while the link was up is in it once and in order, "
              "up to the full disk", not lost and not extra,
              f"{len(lines)} lines logged of {sum(required)} required; lost {len(lost)} "
              f"(first: {[texts[i] for i in lost[:3]]}), not matched in order {len(extra)} "
              f"(first: {extra[:3]})",
              lines_logged=len(lines), lines_required=sum(required), lines_lost=len(lost),
              lines_out_of_order=len(extra))

    if result.get("folder_bounded"):
        end = log[-1] if log else {}
        says = (not torn and end.get("event") == "recording_stopped"
                and end.get("reason") == "disk full")
        check.add("flight log: it says where it stopped (the full disk)", says,
                  f"last event {json.dumps(end)[:200]}; torn text after it: {len(torn)} bytes"
                  f" {torn[:80]!r}", log_bytes=os.path.getsize(path),
                  filler_bytes=events.get("filler_bytes"))
        status = " ".join(result.get("window_at_end", {}).get("labels", []))
        after = [e for e in sent if unix(e["time"]) > fill_t]
        shown = result.get("window_at_end", {}).get("list", [])
        goes_on = bool(after) and any(squeeze(after[-1]["line"]) in squeeze(item)
                                      for item in shown)
        check.add("flight log: the program goes on after the disk filled",
                  goes_on and "recording stopped" in status,
                  f"{len(after)} lines sent after the fill; the window shows the last one: "
                  f"{goes_on}; status bar says the recording stopped: "
                  f"{'recording stopped' in status}")
    else:
        check.add("flight log: it says where it stopped (the full disk)", False,
                  "not rehearsed: mounting the small file system needs root")

    # The replay's texts after each line: those after the last line before the third loss of
    # the link are what the window held still on while the disk was filled. The log may go
    # on a few lines after the link came back, in the room it had left (the disk is full
    # when a batch no longer fits): then its end is a little later than the fill.
    replayed = subprocess.run([replay, path], capture_output=True, text=True)
    outputs = [line for line in replayed.stdout.splitlines() if line.startswith("{")]
    window = events.get("window_at_fill")
    before_fill = None
    count = 0
    for event in log:
        if event["event"] == "line":
            count += 1
        elif event["event"] == "link_lost" and unix(event["time"]) < fill_t:
            before_fill = count
    # The replay cuts the lines again from the received bytes: the log may end on a batch of
    # bytes whose line events did not fit, so it may print a few texts more.
    if not outputs or window is None or not before_fill or len(outputs) < len(lines):
        check.add("flight log: its replay shows the texts the window showed when the disk "
                  "filled", False, f"replay printed {len(outputs)} texts for {len(lines)} "
                  f"lines ({replayed.stderr[:200]!r}), window texts: {window is not None}")
        return
    at_fill = json.loads(outputs[before_fill - 1])
    labels = {squeeze(text) for text in window["labels"]}
    differ = {key: value for key, value in at_fill.items()
              if key != "ListBox1" and squeeze(value) and squeeze(value) not in labels}
    list_same = ([squeeze(i) for i in at_fill["ListBox1"]]
                 == [squeeze(i) for i in window["list"]])
    after = len(outputs) - before_fill
    check.add("flight log: its replay shows the texts the window showed when the disk "
              "filled", not differ and list_same,
              f"labels not shown by the window: {differ}; list the same: {list_same}"
              + ("" if list_same else f" (replay {at_fill['ListBox1'][:2]}, window "
                                      f"{window['list'][:2]})")
              + f"; the log goes on {after} lines after the link came back"
              + ("" if after else ": its replay ends there"),
              lines_logged_after_fill=after)


def check_mqtt(check, result, sent, required_link):
    events = result["events"]
    prefix_line = [m for m in result["messages"] if m[1].endswith("/line")]
    seen = [json.loads(m[2])["text"] for m in prefix_line]
    kill = events.get("broker_killed", float("inf"))
    back = events.get("broker_restarted", float("inf"))
    # Up again once both the subscriber has its subscription and the station is online.
    subacks = [t for t in result["subscribed"] if t > back]
    onlines = [m[0] for m in result["messages"] if m[1].endswith("/status") and m[0] > back
               and m[2] == "online"]
    again = max(subacks[0] if subacks else float("inf"),
                onlines[0] if onlines else float("inf"))
    spans = [(0.0, kill - BROKER_MARGIN_S), (again, float("inf"))]
    texts = [e["line"] for e in sent]
    required = [required_link[i] and inside(unix(e["time"]), spans)
                for i, e in enumerate(sent)]
    lost, extra, last = match_in_order(seen, texts, required)
    lost += [i for i in range(last + 1, len(sent)) if required[i]]
    dropped = [line for line in result.get("broker_log", "").splitlines()
               if "dropped" in line.lower()]
    lost_at = [round(unix(sent[i]["time"]) - back, 2) for i in lost[:3]]
    check.add("mqtt: every line sent while the broker was up reached the subscriber",
              not lost and not extra,
              f"{len(seen)} line messages, {sum(required)} required; lost {len(lost)} "
              f"(first: {[texts[i] for i in lost[:3]]}, sent {lost_at} s after the broker "
              f"came back), out of order {len(extra)}; up again {again - back:.1f} s after "
              f"the restart" + (f"; the broker says: {dropped[:2]}" if dropped else ""),
              messages=len(result["messages"]), line_messages=len(seen),
              lines_required=sum(required), lines_lost=len(lost),
              up_again_after_s=round(again - back, 2))

    telemetry = [m for m in result["messages"] if m[1].endswith("/telemetry")]
    retained = json.loads(result.get("retained_telemetry") or "null")
    newest = json.loads(telemetry[-1][2]) if telemetry else None
    numbers = [json.loads(m[2])["line"] for m in telemetry if m[0] > back]
    check.add("mqtt: after the broker's restart the retained telemetry is the newest",
              retained is not None and retained == newest and numbers
              and retained["line"] == max(numbers),
              f"retained line {retained and retained.get('line')}, the subscriber's newest "
              f"{newest and newest.get('line')}")
    page = result.get("page_telemetry")
    errors = result.get("page_errors")
    check.add("follower page: follows to the end, with no error", page == retained and not errors,
              f"the page holds line {page and page.get('line')}; errors: {errors}")


def check_alarms(check, result, plan):
    # The simulator's end takes its device away: what the station raises then is the end of
    # the rehearsal, not of the flight.
    stop = next((unix(e["time"]) for e in result["sent"] if e["event"] == "stop"), None)
    stop_clock = (datetime.datetime.fromtimestamp(int(stop), datetime.timezone.utc)
                  .strftime("%H:%M:%S") if stop else "99:99:99")
    rows, after_stop = [], []
    for text, state in result.get("alarms") or []:
        (after_stop if text[:8] >= stop_clock else rows).append((text, state))
    kinds = []
    for text, state in rows:
        match = ALARM_ROW.match(text)
        kinds.append(match.group(1) if match else text)
    events = result["events"]
    # The cut comes with the fire command; the descent takes a quarter of an hour of the
    # six; on the ground the alarm needs a minute of the station's time.
    landing = events.get("fired", 0.0) + DESCENT_H / 6.0 * plan["run_s"]
    ground_s = events.get("flight_ended", 0.0) - landing
    expected = {"link lost": 3, "battery low": 1}
    either = set()
    if ground_s >= LANDED_HOLD_S + 15.0:
        expected["landed"] = 1
    elif ground_s >= LANDED_HOLD_S - 10.0:
        either.add("landed")
    counted = {kind: kinds.count(kind) for kind in set(kinds)}
    wrong = {kind: counted.get(kind, 0) for kind in set(expected) | set(counted)
             if kind not in either and counted.get(kind, 0) != expected.get(kind, 0)}
    check.add("alarms: the window lists the expected alarms and no others", not wrong,
              f"listed {rows}; expected {expected}; raised at the simulator's stop "
              f"{after_stop}"
              + (f" ('landed' either way: {ground_s:.0f} s on the ground)" if either else "")
              + (f"; wrong counts {wrong}" if wrong else ""),
              ground_s=round(ground_s, 1))


def check_health(check, result, flight_failed):
    logs = result.get("nolvar_log", "") + result.get("sim_log", "")
    reports = SANITIZER.findall(logs)
    check.add("no crash: the flight ran to its end, nolvar ended cleanly on SIGTERM",
              not flight_failed and result.get("nolvar_status") == 0
              and result.get("sim_status") == 0,
              f"rehearsal {'failed' if flight_failed else 'ran'}; nolvar status "
              f"{result.get('nolvar_status')}, nolvar-sim status {result.get('sim_status')}")
    check.add("no sanitizer report" + ("" if result["sanitized"] else
                                       " (the programs are not built with the sanitizers)"),
              not reports, f"{len(reports)} reports: {reports[:3]}")


def write(result, replay, out, flight_failed, judge_cost=True):
    check = Check()
    sent = [e for e in result.get("sent", []) if e["event"] == "sent"]
    figures = {}
    if sent and len(result.get("samples", [])) > 2 and "flight_ended" in result["events"]:
        spans = link_up_spans(result["sent"])
        required_link = [inside(unix(e["time"]), spans) for e in sent]
        lines = [(unix(e["time"]), e["line"]) for e in sent]
        flight_s = flight_seconds(result)
        check_cost(check, result, flight_s, lines)
        check_flight_log(check, result, replay, sent, required_link)
        check_mqtt(check, result, sent, required_link)
        check_alarms(check, result, result["plan"])
        figures = {"lines_sent": len(sent),
                   "unplugs": sum(1 for e in result["sent"] if e["event"] == "unplugged"),
                   "samples": len(result["samples"])}
        try:
            # matplotlib keeps a cache in its configuration folder: one that goes with it.
            with tempfile.TemporaryDirectory(prefix="nolvar-plot-") as config:
                os.environ["MPLCONFIGDIR"] = config
                unplugs = [unix(e["time"]) for e in result["sent"] if e["event"] == "unplugged"]
                whole_flight_plot.plot(result, flight_s, lines, unplugs,
                                       os.path.join(out, "report.png"))
            figures["plot"] = os.path.join(out, "report.png")
        except ImportError as error:
            figures["plot"] = f"not drawn: {error} (scripts/install-deps)"
    else:
        check.add("the flight", False, "the rehearsal ended before the flight had run")
    check_health(check, result, flight_failed)
    # The sanitizers keep freed memory in quarantine and cost several times the CPU: their
    # figures say nothing of the program's.
    for item in check.items:
        if ((not judge_cost or result["sanitized"])
                and item["item"].startswith(("memory:", "cost:"))):
            item["judged"] = False
    passed = all(item["result"] == "pass" for item in check.items if item.get("judged", True))
    document = {"passed": passed, "hours": result["hours"], "speed": result["speed"],
                "sanitized": result["sanitized"], "plan": result.get("plan"),
                "figures": figures, "acceptance": check.items,
                "events": result["events"],
                "samples": result.get("samples", [])}
    with open(os.path.join(out, "report.json"), "w", encoding="utf-8") as file:
        json.dump(document, file, indent=2)
        file.write("\n")
    for item in check.items:
        judged = "" if item.get("judged", True) else " (not judged here)"
        print(f"{item['result'].upper():4}  {item['item']}{judged}: {item['detail']}")
    print(f"report: {os.path.join(out, 'report.json')}" +
          (f", plot: {figures['plot']}" if "plot" in figures else ""))
    return passed
