#!/usr/bin/python3
"""Scripting the Kelvora command API from Python.

Every command of the API answers the same way over HTTP and WebSocket: a JSON
object with "command" (the lower-cased name), "result" (true or false),
"time" (local time, "yyyy.MM.dd-hh.mm.ss.zzz") and the command's own keys;
a failure carries an English text under "error".

    HTTP       GET http://127.0.0.1:6336/<command>?<argument>=<value>...
    WebSocket  ws://127.0.0.1:1336, one text message per command:
               {"command": "<command>", "<argument>": "<value>"}   (values are strings)
               or "<command>?<argument>=<value>" or just "<command>"

WebSocket replies come in the order the messages were sent (answered every
30 ms); binary messages are echoed. Needs only Debian's python3 and
python3-websockets:

    /usr/bin/python3 tools/kelvora_client.py                        # print the version
    /usr/bin/python3 tools/kelvora_client.py --http-port 6336 --ws-port 1336 --check
    /usr/bin/python3 tools/kelvora_client.py --record 5 --expect-sine 10 --out run.edf

A recording from Python ("--record", see record_and_read): find and start the
signal generator ("startsearch", "listdevices", "startdevice"), "startrecord"
under a name, annotate it, "stoprecord", decode the returned EDF+ file from
Base64 and read it with MNE (Debian's python3-mne), checking its channels, its
rate and the frequency of the generator's sine in its spectrum.

Peers on other machines need the access token of the RemoteAccessToken
setting (--token); it travels as "Authorization: Bearer <token>".
"""

import argparse
import asyncio
import base64
import http.client
import json
import os
import re
import sys
import tempfile
import time
import urllib.parse

import websockets

TIME_FORMAT = re.compile(r"^\d{4}\.\d{2}\.\d{2}-\d{2}\.\d{2}\.\d{2}\.\d{3}$")
PLEASE_SPECIFY = "Please specify a command (e.g. '{\"command\":\"listDevices\"}')"


def unsupported(name):
    return ("Unsupported command '%s'. Please use 'help' command to see the list "
            "of supported commands" % name)


class HttpApi:
    """Commands over HTTP on one keep-alive connection."""

    def __init__(self, host="127.0.0.1", port=6336, token=None, timeout=10):
        self.connection = http.client.HTTPConnection(host, port, timeout=timeout)
        self.headers = {"Authorization": "Bearer " + token} if token else {}

    def request(self, command, body=None, **args):
        """Runs a command; returns (HTTP status, headers, reply object)."""
        target = "/" + urllib.parse.quote(command)
        if args:
            target += "?" + urllib.parse.urlencode(args, quote_via=urllib.parse.quote)
        self.connection.request("POST" if body is not None else "GET", target, body=body,
                                headers=self.headers)
        response = self.connection.getresponse()
        text = response.read().decode("utf-8")
        return response.status, response.headers, text

    def call(self, command, **args):
        """Runs a command and returns its reply as a dict."""
        return json.loads(self.request(command, **args)[2])

    def close(self):
        self.connection.close()


class WebSocketApi:
    """Commands over one WebSocket connection; use with "async with"."""

    def __init__(self, host="127.0.0.1", port=1336, token=None):
        self.uri = "ws://%s:%d/" % (host, port)
        self.headers = {"Authorization": "Bearer " + token} if token else {}
        self.socket = None

    async def __aenter__(self):
        self.socket = await websockets.connect(self.uri, extra_headers=self.headers)
        return self

    async def __aexit__(self, *exc):
        await self.socket.close()

    async def send(self, command, **args):
        """Sends one command in the JSON form without waiting for its answer."""
        await self.socket.send(json.dumps(dict(command=command, **args)))

    async def receive(self):
        return json.loads(await self.socket.recv())

    async def call(self, command, **args):
        await self.send(command, **args)
        return await self.receive()


class Checks:
    """The envelope checks that CI runs against a test server."""

    def __init__(self):
        self.failures = 0
        self.count = 0

    def expect(self, name, condition, detail=""):
        self.count += 1
        if condition:
            print("ok %d - %s" % (self.count, name))
        else:
            self.failures += 1
            print("not ok %d - %s %s" % (self.count, name, detail))

    def envelope(self, name, reply, command, result):
        self.expect(name + ": command", reply.get("command") == command, repr(reply))
        self.expect(name + ": result", reply.get("result") is result, repr(reply))
        self.expect(name + ": time", TIME_FORMAT.match(str(reply.get("time", ""))) is not None,
                    repr(reply))


def check_http(checks, args):
    api = HttpApi(args.host, args.http_port, args.token)
    status, headers, text = api.request("version")
    reply = json.loads(text)
    checks.expect("http status", status == 200, str(status))
    checks.expect("http content type",
                  headers.get("Content-Type") == "application/json; charset=UTF-8",
                  str(headers.get("Content-Type")))
    checks.expect("http compact", "\n" not in text and ": " not in text, text)
    checks.envelope("http version", reply, "version", True)
    checks.expect("http version keys",
                  sorted(reply) == ["command", "locale", "port", "result", "time", "version", "wsPort"],
                  repr(sorted(reply)))
    checks.expect("http port", reply.get("port") == args.http_port, repr(reply.get("port")))
    checks.expect("ws port", reply.get("wsPort") == args.ws_port, repr(reply.get("wsPort")))
    checks.expect("http version text", re.match(r"^\d+\.\d+\.\d+$", str(reply.get("version"))),
                  repr(reply.get("version")))

    status, _, text = api.request("version", pretty="")
    checks.expect("http pretty", text.startswith('{\n    "command": "version",\n'), text)

    checks.envelope("http any case", api.call("VERSION"), "version", True)

    status, _, text = api.request("noSuchCommand", node="1")
    reply = json.loads(text)
    checks.expect("http failure still 200", status == 200, str(status))
    checks.envelope("http unknown", reply, "nosuchcommand", False)
    checks.expect("http unknown error", reply.get("error") == unsupported("nosuchcommand"),
                  repr(reply.get("error")))

    status, _, text = api.request("version", body=b"ignored body")
    checks.envelope("http with body", json.loads(text), "version", True)
    api.close()


async def check_websocket(checks, args):
    async with WebSocketApi(args.host, args.ws_port, args.token) as api:
        checks.envelope("ws json form", await api.call("Version"), "version", True)

        await api.socket.send("version")
        checks.envelope("ws bare name", await api.receive(), "version", True)
        await api.socket.send("VERSION?node=1")
        checks.envelope("ws query form", await api.receive(), "version", True)

        await api.socket.send('{"command": ')
        reply = await api.receive()
        checks.expect("ws broken json", "jsonError" in reply and "command" not in reply, repr(reply))
        checks.expect("ws broken json error", reply.get("error") == PLEASE_SPECIFY, repr(reply))
        checks.expect("ws broken json result", reply.get("result") is False, repr(reply))

        # Many messages at once: the answers keep their order.
        names = ["version" if i % 2 == 0 else "missing%d" % i for i in range(60)]
        for name in names:
            await api.send(name)
        replies = [await api.receive() for _ in names]
        checks.expect("ws order", [r.get("command") for r in replies] == names,
                      repr([r.get("command") for r in replies][:10]))
        checks.expect("ws errors in order",
                      all(r.get("error") == unsupported(n) for r, n in zip(replies, names)
                          if n != "version"), "")

        payload = bytes(range(256)) * 4
        await api.socket.send(payload)
        checks.expect("ws binary echo", await api.socket.recv() == payload, "")


GENERATOR = "GeneratorDevice"


async def wait_for(condition, what, timeout=15.0, interval=0.2):
    """Calls the coroutine function condition until it returns something true."""
    deadline = time.monotonic() + timeout
    while True:
        value = await condition()
        if value or time.monotonic() > deadline:
            return value
        await asyncio.sleep(interval)


async def start_generator(checks, api):
    """Finds the signal generator and starts it on node 0. Returns False when
    the server has no device commands (it then runs its generator itself)."""
    reply = await api.call("startsearch")
    if reply.get("error") == unsupported("startsearch"):
        print("# this server has no device commands: recording from the generator it runs")
        return False
    checks.envelope("startsearch", reply, "startsearch", True)

    async def generator_index():
        devices = (await api.call("listdevices")).get("devices", [])
        names = [d.get("name") for d in devices]
        return names.index(GENERATOR) + 1 if GENERATOR in names else 0

    index = await wait_for(generator_index, "the generator in listdevices")
    checks.expect("listdevices finds the generator", index > 0)
    if not index:
        return False
    checks.envelope("startdevice", await api.call("startdevice", id=str(index - 1)), "startdevice", True)

    async def started():
        return (await api.call("currentdeviceinfo")).get("result") is True

    checks.expect("the generator delivers data", await wait_for(started, "a started device"))
    return True


def dominant_frequency(samples, rate):
    """The frequency of the largest peak of the samples' spectrum (above 1 Hz)."""
    import numpy
    values = numpy.asarray(samples, dtype=float)
    values = (values - values.mean()) * numpy.hanning(len(values))
    spectrum = numpy.abs(numpy.fft.rfft(values))
    frequencies = numpy.fft.rfftfreq(len(values), 1.0 / rate)
    spectrum[frequencies < 1.0] = 0.0
    return float(frequencies[int(numpy.argmax(spectrum))])


def read_edf_with_mne(path):
    """(channel names, rate, samples per channel in microvolts, annotation texts)."""
    import mne
    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    return (list(raw.ch_names), float(raw.info["sfreq"]), raw.get_data() * 1e6,
            [a["description"] for a in raw.annotations])


async def record_and_read(checks, args):
    """Records args.record seconds from the generator over WebSocket and reads
    the EDF+ file that "stoprecord" returns with MNE."""
    name = "python_run_%d" % os.getpid()
    async with WebSocketApi(args.host, args.ws_port, args.token) as api:
        await start_generator(checks, api)

        # The recording can hold no more time than passes from the start to the stop.
        asked_at = time.monotonic()
        reply = await api.call("startrecord", path=name)
        checks.envelope("startrecord", reply, "startrecord", True)

        # The start is posted to the core: the recording exists once its files do.
        async def recording_listed():
            listed = (await api.call("records")).get("files", [])
            return any(r.get("path") == name and "edf" in r.get("files", []) for r in listed)

        checks.expect("the recording's files appear", await wait_for(recording_listed, "the recording"))
        started = time.monotonic()
        await asyncio.sleep(args.record / 2)
        # Meant for this recording: should another client replace it meanwhile, the marker is
        # refused rather than placed in the other one.
        marked = await api.call("addedfannotation", text="python mark", recordName=name)
        checks.envelope("addedfannotation", marked, "addedfannotation", True)
        checks.expect("the marker went into this recording", marked.get("recordName") == name,
                      repr(marked.get("recordName")))
        checks.envelope("addlogitem", await api.call("addlogitem", text="python", type="User"),
                        "addlogitem", True)
        await asyncio.sleep(max(0.0, args.record - (time.monotonic() - started)))
        # What the program has recorded by now: the file holds at least its whole seconds.
        recorded = float((await api.call("currentdeviceinfo")).get("recordDuration", 0))
        reply = await api.call("stoprecord")
        span = time.monotonic() - asked_at
        checks.envelope("stoprecord", reply, "stoprecord", True)
        checks.expect("stoprecord without error", "error" not in reply, repr(reply.get("error")))
        checks.expect("stoprecord base name", reply.get("baseName") == name, repr(reply.get("baseName")))
        files = {f.get("type"): base64.b64decode(f.get("data", "")) for f in reply.get("files", [])}
        checks.expect("stoprecord returns the EDF and the log", "edf" in files and "log" in files,
                      repr(sorted(files)))
        again = await api.call("stoprecord")
        checks.expect("a second stop has nothing", again.get("error") == "Record has not been started",
                      repr(again.get("error")))
    if "edf" not in files:
        return

    # What "records" "get" serves over HTTP is the same file.
    http_api = HttpApi(args.host, args.http_port, args.token)
    stored = http_api.call("records", action="get", path=name, extension="edf")
    http_api.close()
    checks.expect("records get gives the same EDF",
                  base64.b64decode(stored.get("files", {}).get("edf", "")) == files["edf"])
    log = files["log"].decode("utf-8")
    checks.expect("the log holds the user item", "\tUser\tpython\r\n" in log, repr(log[-200:]))

    if args.out:
        path = args.out
    else:
        handle, path = tempfile.mkstemp(suffix=".edf")
        os.close(handle)
    with open(path, "wb") as out:
        out.write(files["edf"])
    try:
        channels, rate, data, annotations = read_edf_with_mne(path)
    finally:
        if not args.out:
            os.remove(path)
    print("# MNE read %s: channels %s, %.1f Hz, %d samples" % (path, channels, rate, data.shape[1]))
    if args.expect_channels:
        checks.expect("MNE channel names", channels == args.expect_channels.split(","), repr(channels))
    if args.expect_rate:
        checks.expect("MNE rate", rate == args.expect_rate, repr(rate))
    seconds = data.shape[1] / rate
    # Whole seconds only: the partly filled last record is not written. Judged
    # by the program's own count and the time the recording could run, not by
    # how long a busy machine took to pass the client's waits.
    checks.expect("recorded length", 1 <= int(recorded) <= seconds <= span + 1,
                  "%.1f s in the file, %.1f s recorded before the stop, %.1f s from start to stop"
                  % (seconds, recorded, span))
    checks.expect("MNE reads the annotation", "python mark" in annotations, repr(annotations))
    if args.expect_sine:
        for channel, samples in zip(channels, data):
            peak = dominant_frequency(samples, rate)
            # One bin of a spectrum over the whole recording is at most 1/4 Hz wide here.
            checks.expect("sine of %s at %.1f Hz" % (channel, args.expect_sine),
                          abs(peak - args.expect_sine) <= 0.5, "peak at %.2f Hz" % peak)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--http-port", type=int, default=6336)
    parser.add_argument("--ws-port", type=int, default=1336)
    parser.add_argument("--token", help="access token for a server on another machine")
    parser.add_argument("--check", action="store_true",
                        help="check the reply envelope over HTTP and WebSocket; exit 1 on a failure")
    parser.add_argument("--record", type=float, metavar="SECONDS",
                        help="record this long from the generator and read the EDF with MNE")
    parser.add_argument("--out", help="keep the recorded EDF under this name")
    parser.add_argument("--expect-channels", help="channel names the EDF must hold, comma-separated")
    parser.add_argument("--expect-rate", type=float, help="sampling rate the EDF must have (Hz)")
    parser.add_argument("--expect-sine", type=float,
                        help="frequency of the generator's sine (Hz) that the EDF's spectrum must show")
    args = parser.parse_args()

    if not args.check and not args.record:
        print(json.dumps(HttpApi(args.host, args.http_port, args.token).call("version"), indent=4))
        return 0

    checks = Checks()
    if args.check:
        check_http(checks, args)
        asyncio.run(check_websocket(checks, args))
    if args.record:
        asyncio.run(record_and_read(checks, args))
    print("1..%d" % checks.count)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
