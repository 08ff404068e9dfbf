#!/bin/sh
# The demo window read over AT-SPI by atspi_names.py. Run inside a private
# session bus and X server:
#   dbus-run-session -- xvfb-run -a atspi_names.sh TOOL
# Skipped (77) where pyatspi is not installed.
set -u
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "pyatspi is not installed"; exit 77; }
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$1" --demo=drive >/dev/null 2>&1 &
tool=$!
/usr/bin/python3 "$(dirname "$0")/atspi_names.py" "$(basename "$1")"
result=$?
kill -TERM "$tool"
wait "$tool"
exit "$result"
