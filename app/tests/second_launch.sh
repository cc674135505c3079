#!/bin/sh
# The real program under a private Xvfb: a second launch hands its arguments to the running
# one and ends with 0, and the first keeps running.
set -u
exe=$1
tmp=$(mktemp -d)
xvfb_pid=
first_pid=
cleanup() {
  [ -n "$first_pid" ] && kill "$first_pid" 2>/dev/null && wait "$first_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "$1"; echo "0 passed, 1 failed"; exit 1; }

# Xvfb picks a free display number and writes it to the file.
Xvfb -displayfd 1 -screen 0 1400x1000x24 -nolisten tcp >"$tmp/display" 2>/dev/null &
xvfb_pid=$!
i=0
while [ ! -s "$tmp/display" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$tmp/display")"
mkdir -m 700 "$tmp/run"
export XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" HOME="$tmp"
unset OV_SMOKE OV_DATA WAYLAND_DISPLAY

"$exe" >"$tmp/first.out" 2>&1 &
first_pid=$!
i=0
while [ ! -S "$tmp/run/orvane.sock" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
[ -S "$tmp/run/orvane.sock" ] || fail "the first launch never listened: $(cat "$tmp/first.out")"

timeout 30 "$exe" "Contract.ovdoc" >"$tmp/second.out" 2>&1
code=$?
[ "$code" -eq 0 ] || fail "the second launch ended with $code: $(cat "$tmp/second.out")"
kill -0 "$first_pid" 2>/dev/null || fail "the first launch ended: $(cat "$tmp/first.out")"
echo "1 passed, 0 failed"
