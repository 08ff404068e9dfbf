#!/bin/sh
# The demo window read over AT-SPI by atspi_names.py: a drive logger below
# the tool's firmware, so that Configure upgrades it first and its caption
# shows the progress. Run inside a private session bus and X server:
#   dbus-run-session -- xvfb-run -a atspi_names.sh TOOL
# Skipped (77) where pyatspi is not installed.
set -u
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "pyatspi is not installed"; exit 77; }
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$1" --demo=old-drive >/dev/null 2>&1 &
tool=$!
/usr/bin/python3 "$(dirname "$0")/atspi_names.py" "$(basename "$1")"
result=$?
# A box left open must not keep the test waiting: 10 s to end, then killed.
kill -TERM "$tool"
waited=0
while kill -0 "$tool" 2>/dev/null && [ "$waited" -lt 100 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
kill -KILL "$tool" 2>/dev/null
wait "$tool"
exit "$result"
