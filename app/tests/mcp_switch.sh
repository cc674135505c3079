#!/bin/sh
# The agent bridge's switch in the real program, with no display: an exact first `mcp` runs the
# bridge (which needs no window), anything else starts the desktop application.
exe=$1
fails=0
check() { # name, want code, want stderr, args...
  name=$1 code=$2 want=$3
  shift 3
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u OV_AGENT_SOCKET "$exe" "$@" 2>&1 >/dev/null)
  got=$?
  if [ "$got" -ne "$code" ] || [ "$out" != "$want" ]; then
    echo "$name: exit $got, stderr: $out"
    fails=$((fails + 1))
  fi
}
usage="Start it as Orvane shows it under Review › Agent Access…: mcp --grant CODE"
no_link="The app's link could not be found: give it with --socket."
desktop="Orvane could not open its window because no graphical display was found; start it from a desktop session or set DISPLAY."
check "mcp alone" 2 "$usage" mcp
check "mcp --grant without a value" 2 "$usage" mcp --grant
check "mcp --grant CODE without a link" 1 "$no_link" mcp --grant AB12-CD34
check "MCP in capitals" 101 "$desktop" MCP
check "mcp second" 101 "$desktop" Contract.ovdoc mcp
[ "$fails" -eq 0 ] || { echo "0 passed, $fails failed"; exit 1; }
echo "5 passed, 0 failed"
