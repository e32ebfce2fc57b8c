#!/usr/bin/python3
"""Starts the API test server on free ports, runs the independent Python
client's checks against it and stops the server.

    run_python_client.py <kv_api_testserver> <kelvora_client.py>
"""

import re
import subprocess
import sys
import threading
import time


def main():
    server_binary, client_script = sys.argv[1], sys.argv[2]
    # The generator gives a 10 Hz sine on O1 and O2 at 250 Hz; the client records it.
    server = subprocess.Popen([server_binary, "--sine", "10"], stdout=subprocess.PIPE, text=True)
    try:
        ports = None
        deadline = time.monotonic() + 60
        while ports is None and time.monotonic() < deadline:
            line = server.stdout.readline()
            if not line:
                break
            match = re.match(r"KV_TEST_SERVER http=(\d+) ws=(\d+)", line)
            if match:
                ports = match.groups()
        if ports is None:
            print("the test server did not report its ports", file=sys.stderr)
            return 1
        # Keep reading what the server prints so that it never blocks on a full pipe.
        threading.Thread(target=server.stdout.read, daemon=True).start()
        client = subprocess.run([sys.executable, client_script, "--http-port", ports[0],
                                 "--ws-port", ports[1], "--check", "--record", "5",
                                 "--expect-channels", "O1,O2", "--expect-rate", "250",
                                 "--expect-sine", "10"], timeout=100)
        return client.returncode
    finally:
        server.terminate()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()


if __name__ == "__main__":
    sys.exit(main())
