#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The packaged TLS configuration, with certificates and a password made for the test.

Starts mosquitto on packaging/mosquitto/nolvar-follow-tls.conf (free loopback ports, the
built page, a CA and a server certificate for localhost made with openssl, the station's
password made with mosquitto_passwd) and checks what docs/follow.md promises:

  - the station's listener takes TLS with the user "station" and its password, and
    refuses a client without them;
  - the follower page, served over https by another web server (as mosquitto cannot),
    follows the station over wss in chromium;
  - a follower over wss cannot publish: the access list refuses it.

Usage: follow_tls.py PAGE_DIR NODE_MODULES CHROMIUM
"""

import functools
import http.server
import json
import os
import pwd
import re
import shutil
import socket
import subprocess
import ssl
import sys
import tempfile
import threading
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import follow_page  # noqa: E402
from follow_page import PREFIX, rig  # noqa: E402
from flight_rehearsal import Failure, note, wait_for  # noqa: E402

PASSWORD = "right horse"


def make_certificates(workdir):
    """A CA and a server certificate for localhost signed by it; returns (ca, cert, key)."""
    def run(*arguments):
        subprocess.run(["openssl", *arguments], check=True, capture_output=True, timeout=60)

    ca, ca_key = os.path.join(workdir, "ca.crt"), os.path.join(workdir, "ca.key")
    cert, key = os.path.join(workdir, "broker.crt"), os.path.join(workdir, "broker.key")
    request, extensions = os.path.join(workdir, "broker.csr"), os.path.join(workdir, "ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=test CA")
    run("req", *curve, "-keyout", key, "-out", request, "-subj", "/CN=localhost")
    with open(extensions, "w", encoding="ascii") as file:
        file.write("subjectAltName=DNS:localhost\n")
    run("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "2", "-extfile", extensions)
    return ca, cert, key


def tls_config(workdir, page_dir, station_port, web_port, cert, key):
    source = os.path.join(TOP, "packaging", "mosquitto")
    acl = os.path.join(workdir, "nolvar-follow.acl")
    shutil.copy(os.path.join(source, "nolvar-follow.acl"), acl)
    passwords = os.path.join(workdir, "passwords")
    subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, "station", PASSWORD],
                   check=True, capture_output=True, timeout=30)
    with open(os.path.join(source, "nolvar-follow-tls.conf"), encoding="utf-8") as file:
        text = file.read()
    replacements = [
        (r"^listener 8883$", f"listener {station_port} 127.0.0.1"),
        (r"^listener 8443$", f"listener {web_port} 127.0.0.1"),
        (r"^certfile .*$", f"certfile {cert}"),
        (r"^keyfile .*$", f"keyfile {key}"),
        (r"^password_file .*$", f"password_file {passwords}"),
        (r"^acl_file .*$", f"acl_file {acl}"),
    ]
    for pattern, replacement in replacements:
        text, count = re.subn(pattern, replacement, text, flags=re.M)
        if count == 0:
            raise Failure(f"the packaged TLS configuration has no line {pattern!r}")
    text += f"persistence false\nuser {pwd.getpwuid(os.geteuid()).pw_name}\n"
    path = os.path.join(workdir, "mosquitto.conf")
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    return path


def serve_https(page_dir, cert, key):
    """The page from a web server of its own over https, on a free loopback port."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *_):
            pass

    handler = functools.partial(Quiet, directory=page_dir)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def check(processes, page_dir, node_modules, chromium):
    workdir = processes.workdir
    ca, cert, key = make_certificates(workdir)
    station_port, web_port = follow_page.free_ports(2)
    config = tls_config(workdir, page_dir, station_port, web_port, cert, key)
    processes.start("mosquitto", [shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c",
                                  config], stdout=subprocess.DEVNULL)

    def listening():
        processes.check_running("mosquitto")
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", web_port)) == 0

    wait_for("mosquitto to listen", rig.START_TIMEOUT, listening)

    def station(topic, payload, user="station", password=PASSWORD):
        login = ["-u", user, "-P", password] if user else []
        return subprocess.run(
            ["mosquitto_pub", "-h", "localhost", "-p", str(station_port), "--cafile", ca,
             *login, "-t", f"{PREFIX}/{topic}", "-r", "-q", "1", "-m", payload],
            capture_output=True, text=True, timeout=30)

    for user, password in ((None, None), ("station", "wrong horse")):
        refused = station("status", "online", user, password)
        if refused.returncode == 0:
            raise Failure(f"the station's listener took a client as {user!r} with "
                          f"{password!r}")
    telemetry = {"time": "2026-12-15T10:15:02.123Z", "line": 42, "kind": "barometer",
                 "batteryVolts": 7.4, "flight": {"altitudeMetres": 27412.6,
                                                 "verticalRateMetresPerSecond": 5.1,
                                                 "phase": "ascent"}}
    for topic, payload in (("status", "online"), ("telemetry", json.dumps(telemetry))):
        published = station(topic, payload)
        if published.returncode != 0:
            raise Failure(f"the station could not publish over TLS: {published.stderr}")
    note("the station's listener takes TLS with the station's password, and only that")

    env = dict(processes.env, NODE_EXTRA_CA_CERTS=ca)  # MQTT.js in Node trusts the test CA
    browser = follow_page.Browser(processes, node_modules, chromium, env=env,
                                  chromium_arguments=["--ignore-certificate-errors"])
    server = serve_https(page_dir, cert, key)
    page = browser.call("open", url=f"https://localhost:{server.server_address[1]}/"
                        f"?prefix={PREFIX}&broker=wss://localhost:{web_port}")
    shown = browser.wait(page, "document.getElementById('broker').textContent === "
                         "'broker: connected' && document.getElementById('station')"
                         ".textContent === 'ground station online' && "
                         "document.getElementById('altitude').textContent", "the station")
    if shown != "27413 m":
        raise Failure(f"the page over https and wss shows the altitude {shown!r}")
    note(f"the page over https follows over wss: altitude {shown}")
    server.shutdown()

    refused = browser.call("publish", url=f"wss://localhost:{web_port}",
                           topic=f"{PREFIX}/telemetry", payload="{}")
    if refused["code"] != 135:
        raise Failure(f"a follower's publish over wss was not refused: {refused!r}")
    note(f"a follower's publish over wss is refused: {refused['message']}")


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    page_dir, node_modules, chromium = (os.path.abspath(path) for path in argv[1:])
    if rig._libc.prctl(rig.PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("follow_tls: cannot become a subreaper", file=sys.stderr)
        return 1
    workdir = tempfile.mkdtemp(prefix="nolvar-follow-tls-")
    processes = rig.Processes(workdir, dict(os.environ))
    status = 1
    try:
        check(processes, page_dir, node_modules, chromium)
        status = 0
        note("follow_tls: passed")
    except BaseException as error:  # report everything, then clean up
        if isinstance(error, Failure):
            print(f"follow_tls: FAILED: {error}", file=sys.stderr)
        else:
            traceback.print_exc()
        for name in ("browser", "mosquitto"):
            print(f"--- {name} log\n{processes.log(name)}", file=sys.stderr)
    finally:
        processes.stop_all()
        shutil.rmtree(workdir, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
