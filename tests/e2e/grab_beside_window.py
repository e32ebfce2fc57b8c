#!/usr/bin/python3
"""A script beside the window: over WebSocket it takes the filtered samples
("grabfiltereddata") every 100 ms for a while, as a user's script would,
while the window's page takes them every 30 ms through its bridge, and
reports what it received against the rate times the time it listened.

    grab_beside_window.py <ws port> <seconds>

Prints "received <n> expected <m> ratio <r> skipped <s>"; exits 0 when the
ratio is at least 0.99 and no reply said samples were skipped.
"""

import asyncio
import json
import sys
import time

import websockets


async def call(ws, command, **args):
    await ws.send(json.dumps(dict(command=command, **{k: str(v) for k, v in args.items()})))
    return json.loads(await ws.recv())


async def main():
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    async with websockets.connect("ws://127.0.0.1:%d" % port, max_size=None) as ws:
        info = await call(ws, "currentdeviceinfo")
        rate = float(info.get("currentFrequency", 0))
        if not info.get("result") or rate <= 0:
            print("no device:", info)
            return 1
        await call(ws, "enabledatagrabmode")
        # The first take only sets this client's position; the clock starts with its reply.
        deadline = time.monotonic() + 10
        while not (await call(ws, "grabfiltereddata")).get("result"):
            if time.monotonic() > deadline:
                print("grab mode never came on")
                return 1
            await asyncio.sleep(0.1)
        start = time.monotonic()
        received = 0
        skipped = 0
        while time.monotonic() - start < seconds:
            await asyncio.sleep(0.1)
            reply = await call(ws, "grabfiltereddata")
            if not reply.get("result"):
                print("refused:", reply)
                return 1
            received += len(reply["data"][0])
            skipped += int(reply.get("skipped", 0))
        expected = rate * (time.monotonic() - start)
        ratio = received / expected
        print("received %d expected %.0f ratio %.4f skipped %d" % (received, expected, ratio, skipped))
        return 0 if ratio >= 0.99 and skipped == 0 else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
