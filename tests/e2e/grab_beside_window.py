#!/usr/bin/python3
"""A script beside the window: over WebSocket it takes the filtered samples
("grabfiltereddata") every 100 ms for a while, as a user's script would,
while the window's page takes them every 30 ms through its bridge, and a
second connection of the script, its own reader, takes them once a second
as the witness of what the program produced meanwhile.

    grab_beside_window.py <ws port> <seconds>

The script's first take comes before the witness's and its last after it,
so it took every sample the witness took, and more only at either end.
Prints "received <n> witnessed <m> skipped <s>"; exits 0 when the script
received no fewer samples than the witness (a reader robbed by another
receives fewer), the witness about as many as the script (a witness robbed
too receives a fraction), and no reply said samples were skipped.
"""

import asyncio
import json
import sys
import time

import websockets


async def call(ws, command, **args):
    await ws.send(json.dumps(dict(command=command, **{k: str(v) for k, v in args.items()})))
    return json.loads(await ws.recv())


async def take(ws):
    reply = await call(ws, "grabfiltereddata")
    if not reply.get("result"):
        raise RuntimeError("refused: %s" % reply)
    return len(reply["data"][0]), int(reply.get("skipped", 0))


async def main():
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    address = "ws://127.0.0.1:%d" % port
    async with websockets.connect(address, max_size=None) as ws, \
            websockets.connect(address, max_size=None) as witness:
        info = await call(ws, "currentdeviceinfo")
        rate = float(info.get("currentFrequency", 0))
        if not info.get("result") or rate <= 0:
            print("no device:", info)
            return 1
        await call(ws, "enabledatagrabmode")
        # A reader's first take only sets its position: the script's first.
        deadline = time.monotonic() + 60
        while not (await call(ws, "grabfiltereddata")).get("result"):
            if time.monotonic() > deadline:
                print("grab mode never came on")
                return 1
            await asyncio.sleep(0.1)
        try:
            await take(witness)
            received = witnessed = skipped = 0
            start = time.monotonic()
            nextWitness = start + 1
            while time.monotonic() - start < seconds:
                await asyncio.sleep(0.1)
                n, s = await take(ws)
                received += n
                skipped += s
                if time.monotonic() >= nextWitness:
                    nextWitness += 1
                    n, s = await take(witness)
                    witnessed += n
                    skipped += s
            # The witness's last take before the script's.
            n, s = await take(witness)
            witnessed += n
            skipped += s
            n, s = await take(ws)
            received += n
            skipped += s
        except RuntimeError as error:
            print(error)
            return 1
        print("received %d witnessed %d skipped %d" % (received, witnessed, skipped))
        ok = witnessed >= rate and received >= witnessed and 2 * witnessed >= received and skipped == 0
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
