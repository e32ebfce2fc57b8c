#!/usr/bin/env bash
# ThreadSanitizer build and tests (not part of CI). Arguments name the labels
# to run (default: core api); a report fails its test.
set -euo pipefail
usage() {
  echo "usage: $0 [-j JOBS] [LABEL...]"
  echo "  -j JOBS  compile jobs and tests run at once (default: every processor, as nproc counts them)"
}
# The checker's tests are slow and its compiles large: on a shared machine
# -j keeps both the build and ctest to that many at a time.
jobs=$(nproc)
while getopts ":j:h" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    h) usage; exit 0 ;;
    :) echo "-$OPTARG needs a number" >&2; usage >&2; exit 2 ;;
    *) usage >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "-j wants a whole number of at least 1, not '$jobs'" >&2
  usage >&2
  exit 2
fi
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=build-tsan
labels=("$@")
if [ ${#labels[@]} -eq 0 ]; then
  labels=(core api)
fi
regex="^($(IFS='|'; echo "${labels[*]}"))\$"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON >/dev/null
# Only what the labels' tests run: the targets named as their tests are (a test's
# executable may not exist yet, so ctest cannot name it), and the programs their
# commands name, where ninja has a target of that name.
targets=$(cd "$build" && ctest -N -L "$regex" --show-only=json-v1 | /usr/bin/python3 -c '
import json, os, subprocess, sys
build = os.getcwd() + "/"
known = {line.split(":")[0] for line in subprocess.run(["ninja", "-t", "targets", "all"], capture_output=True,
                                                       text=True, check=True).stdout.splitlines()}
wanted = set()
for test in json.load(sys.stdin)["tests"]:
    wanted.add(test["name"])
    wanted.update(os.path.basename(arg) for arg in test.get("command", []) if arg.startswith(build))
print(" ".join(sorted(wanted & known)))')
if [ -n "$targets" ]; then
  # shellcheck disable=SC2086 # one target per word
  cmake --build "$build" -j"$jobs" --target $targets
else
  cmake --build "$build" -j"$jobs"
fi
export QT_QPA_PLATFORM=offscreen
# Qt and the system libraries are not instrumented: their own accesses are
# not checked (scripts/tsan-qt.supp says what of Qt's hand-overs is listed).
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan-qt.supp ignore_noninstrumented_modules=1 ${TSAN_OPTIONS:-}"
cd "$build" && ctest --output-on-failure -j"$jobs" -L "$regex"
