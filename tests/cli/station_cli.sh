#!/bin/sh
# A hub of 16 virtual loggers through the binary: apply --all verifies every
# one, each keeping its device ID, one record line each; with three of them
# given faults (pulled out mid-transfer, a silent HID logger, a full volume)
# exactly those three fail and the other 13 are verified.
#   station_cli.sh THLOGGER-CONFIG PROFILE
set -u
tool=$1
profile=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY

ids() { seq -f "$1%06g" 1 8; }
"$tool" apply "$profile" --all --demo=station:8:"$work/honest" --record "$work/honest.csv" \
  --timeout 20 2>"$work/honest.err"
status=$?
[ "$status" -eq 0 ] || fail "honest hub exited $status: $(tail -n 20 "$work/honest.err")"
[ "$(wc -l <"$work/honest.csv")" -eq 17 ] || fail "record: $(cat "$work/honest.csv")"
[ "$(grep -c ',verified,' "$work/honest.csv")" -eq 16 ] || fail "record: $(cat "$work/honest.csv")"
[ "$(tail -n +2 "$work/honest.csv" | cut -d, -f3 | sort)" = "$( (ids VD; ids VH) | sort)" ] ||
  fail "device IDs not kept: $(cut -d, -f3 "$work/honest.csv")"
# One profile digest per family, whatever each logger's device ID.
[ "$(tail -n +2 "$work/honest.csv" | cut -d, -f9 | sort -u | wc -l)" -eq 2 ] ||
  fail "profile digests: $(cut -d, -f9 "$work/honest.csv")"
grep -q "^16 configured and verified, 0 failed$" "$work/honest.err" ||
  fail "summary: $(tail -n 3 "$work/honest.err")"

mkdir -p "$work/faulty/drive-02" "$work/faulty/drive-05" "$work/faulty/hid-03"
echo pulled-mid-transfer >"$work/faulty/drive-02/FAULTS"
echo full >"$work/faulty/drive-05/FAULTS"
echo silent >"$work/faulty/hid-03/FAULTS"
"$tool" apply "$profile" --all --demo=station:8:"$work/faulty" --record "$work/faulty.csv" \
  --timeout 20 2>"$work/faulty.err"
status=$?
[ "$status" -eq 3 ] || fail "faulty hub exited $status: $(tail -n 20 "$work/faulty.err")"
[ "$(wc -l <"$work/faulty.csv")" -eq 17 ] || fail "record: $(cat "$work/faulty.csv")"
# The silent one is never read: its port names it.
failed=$(grep -v ',verified,' "$work/faulty.csv" | tail -n +2 | cut -d, -f3 | sort | tr '\n' ' ')
[ "$failed" = " VD000002 VD000005 " ] ||
  fail "failed: '$failed' in $(cat "$work/faulty.csv")"
grep -q 'Z,,,,,[^,]*,,failed: [^,]*,,/dev/vhidraw2,' "$work/faulty.csv" || fail "silent: $(cat "$work/faulty.csv")"
grep -q "^13 configured and verified, 3 failed$" "$work/faulty.err" ||
  fail "summary: $(tail -n 3 "$work/faulty.err")"
echo ok
