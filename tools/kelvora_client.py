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

Peers on other machines need the access token of the RemoteAccessToken
setting (--token); it travels as "Authorization: Bearer <token>".
"""

import argparse
import asyncio
import http.client
import json
import re
import sys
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
                  sorted(reply) == ["command", "locale", "port", "result", "time", "version"],
                  repr(sorted(reply)))
    checks.expect("http port", reply.get("port") == args.http_port, repr(reply.get("port")))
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--http-port", type=int, default=6336)
    parser.add_argument("--ws-port", type=int, default=1336)
    parser.add_argument("--token", help="access token for a server on another machine")
    parser.add_argument("--check", action="store_true",
                        help="check the reply envelope over HTTP and WebSocket; exit 1 on a failure")
    args = parser.parse_args()

    if not args.check:
        print(json.dumps(HttpApi(args.host, args.http_port, args.token).call("version"), indent=4))
        return 0

    checks = Checks()
    check_http(checks, args)
    asyncio.run(check_websocket(checks, args))
    print("1..%d" % checks.count)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
