#!/bin/sh
# Runs one command on a private X server: starts Xvfb on a free display
# (Xvfb picks the number and writes it to us once it accepts clients), runs
# the command with DISPLAY set to it, and stops the server afterwards.
# Without Xvfb the test is skipped (exit 77) with a message saying so;
# scripts/bootstrap installs it.
set -eu
xvfb=$(command -v Xvfb || true)
if [ -z "$xvfb" ]; then
  echo "SKIPPED: Xvfb is not installed (scripts/bootstrap installs the xvfb package)"
  exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-xvfb.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mkfifo "$dir/display"
"$xvfb" -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
server=$!
# The read ends when Xvfb has written its display number, or with nothing
# when it ended without (its end closes the pipe).
number=
read -r number <"$dir/display" || true
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$number"
export DISPLAY
status=0
"$@" || status=$?
exit "$status"
