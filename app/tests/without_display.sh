#!/bin/sh
# Without a display the program says so in one sentence on standard error and exits 101.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$1" 2>&1 >/dev/null)
code=$?
want="Orvane could not open its window because no graphical display was found; start it from a desktop session or set DISPLAY."
[ "$code" -eq 101 ] || { echo "exit code $code, want 101"; exit 1; }
[ "$out" = "$want" ] || { echo "stderr: $out"; exit 1; }
echo "1 passed, 0 failed"
