#!/usr/bin/env bash
# Builds the libFuzzer target of the EDF reading library with clang and runs it.
#   scripts/fuzz_edf.sh [seconds]      (default 60)
# Not part of the test suite. Needs clang with libFuzzer (Debian: clang).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found; install clang to build the fuzz target" >&2
  exit 1
fi
out=build-fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Irecording tests/fuzz/fuzz_edfreader.cpp recording/edfformat.cpp recording/edfsampleconversion.cpp \
  recording/edflib*.cpp -o "$out/fuzz_edfreader"

# Seeds: a small EDF+ file with annotations and a plain BDF file.
/usr/bin/python3 - "$out/corpus" <<'PY'
import sys
def pad(t, w): return (t[:w] + b" " * w)[:w]
def build(bdf, plus):
    n = 2 if plus else 1
    width = 3 if bdf else 2
    h = (b"\xffBIOSEMI" if bdf else b"0       ") + pad(b"X X X X", 80) + pad(b"Startdate 05-MAR-2024 X X X", 80)
    h += b"05.03.2410.20.30" + pad(str((n + 1) * 256).encode(), 8)
    h += pad((b"BDF+C" if bdf else b"EDF+C") if plus else b"", 44) + pad(b"3", 8) + pad(b"1", 8) + pad(str(n).encode(), 4)
    labels = [b"O1"] + ([b"BDF Annotations" if bdf else b"EDF Annotations"] if plus else [])
    ann = 38 if bdf else 57
    rows = [[pad(l, 16) for l in labels], [pad(b"", 80)] * n, [pad(b"uV", 8)] * n, [pad(b"-3276.8", 8)] * n,
            [pad(b"3276.7", 8)] * n, [pad(b"-8388608" if bdf else b"-32768", 8)] * n,
            [pad(b"8388607" if bdf else b"32767", 8)] * n, [pad(b"", 80)] * n,
            [pad(b"10", 8)] + ([pad(str(ann).encode(), 8)] if plus else []), [pad(b"", 32)] * n]
    for row in rows:
        for f in row:
            h += f
    data = b""
    for r in range(3):
        for i in range(10):
            data += (i * 100 - 500).to_bytes(width, "little", signed=True)
        if plus:
            tal = b"+%d\x14\x14\x00" % r + b"+%d.5\x150.25\x14note %d\x14\x00" % (r, r)
            data += tal + b"\x00" * (ann * width - len(tal))
    return h + data
open(sys.argv[1] + "/seed-edfplus.edf", "wb").write(build(False, True))
open(sys.argv[1] + "/seed-bdf.bdf", "wb").write(build(True, False))
open(sys.argv[1] + "/seed-bdfplus.bdf", "wb").write(build(True, True))
PY

"$out/fuzz_edfreader" "$out/corpus" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1
