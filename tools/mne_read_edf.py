#!/usr/bin/python3
"""Reads an EDF+/BDF+ file with MNE and prints what it found as JSON.

Used by the recording tests as an independent reader of our files:
    /usr/bin/python3 tools/mne_read_edf.py FILE
Exit code 3 when MNE is not installed, 2 when MNE refuses the file.
"""
import json
import sys

try:
    import mne
except ImportError:
    sys.exit(3)


def main():
    path = sys.argv[1]
    try:
        if path.lower().endswith(".bdf"):
            raw = mne.io.read_raw_bdf(path, preload=True, verbose="error")
        else:
            raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    except Exception as error:  # report MNE's refusal to the test
        print(str(error), file=sys.stderr)
        sys.exit(2)
    data = raw.get_data() * 1e6  # MNE works in volts; the file's unit is uV
    print(json.dumps({
        "ch_names": raw.ch_names,
        "sfreq": float(raw.info["sfreq"]),
        "n_times": int(raw.n_times),
        "data": data.tolist(),
        "annotations": [
            {"onset": float(a["onset"]), "duration": float(a["duration"]), "description": a["description"]}
            for a in raw.annotations
        ],
    }))


if __name__ == "__main__":
    main()
