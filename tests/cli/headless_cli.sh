#!/bin/sh
# The commands without a window, as a script would run them: the installed
# binary's own start-up, a demo logger, the profile from the docs.
#   headless_cli.sh THLOGGER-CONFIG PROFILE
set -u
tool=$1
profile=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY

"$tool" apply "$profile" --demo=drive:"$work/drive" --record "$work/record.csv" --timeout 20 \
  2>"$work/apply.err"
status=$?
[ "$status" -eq 0 ] || fail "apply exited $status: $(cat "$work/apply.err")"
grep -q "^configuring" "$work/apply.err" || fail "no progress lines: $(cat "$work/apply.err")"
[ "$(wc -l <"$work/record.csv")" -eq 2 ] || fail "record: $(cat "$work/record.csv")"
tail -n 1 "$work/record.csv" |
  grep -q ",cold-room,[0-9a-f]\{64\},verified,[0-9a-f]\{64\},/dev/vlogger0,[^,]*,[^,]*,[0-9.]*$" ||
  fail "record line: $(tail -n 1 "$work/record.csv")"

grep -q "\"outputCsv\" is greyed out for this logger" "$work/apply.err" ||
  fail "the greyed-out field was not named: $(cat "$work/apply.err")"

"$tool" read --demo=drive:"$work/drive" --timeout 20 >"$work/read.out" 2>/dev/null ||
  fail "read exited $?"
grep -q "^Device Name: 冷库 4$" "$work/read.out" || fail "read: $(cat "$work/read.out")"

# --each: the same logger plugged in again is configured "again", and counted once.
# 0 too while the run in the background has not yet made its output file.
lines() {
  n=$(grep -c "$1" "$work/each.err" 2>/dev/null)
  echo "${n:-0}"
}
until_seen() {  # PATTERN COUNT
  local tries=0
  until [ "$(lines "$1")" -ge "$2" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "never saw $2 x /$1/: $(cat "$work/each.err")"
    sleep 0.1
  done
}
"$tool" apply "$profile" --each --demo=drive:"$work/each" 2>"$work/each.err" &
pid=$!
until_seen "^configured and verified" 1
touch "$work/each/UNPLUGGED"
until_seen "^waiting for a logger" 2
rm "$work/each/UNPLUGGED"
until_seen "^configured and verified .* again$" 1
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "--each exited $status: $(cat "$work/each.err")"
grep -q "^1 configured and verified, 0 failed$" "$work/each.err" ||
  fail "the replugged logger was counted twice: $(cat "$work/each.err")"

sed 's/"intervalSeconds": "60"/"intervalSeconds": "sixty"/' "$profile" >"$work/bad.json"
"$tool" apply "$work/bad.json" --demo=drive:"$work/drive" 2>"$work/bad.err"
status=$?
[ "$status" -eq 1 ] || fail "a bad profile exited $status"
grep -q '"intervalSeconds"' "$work/bad.err" || fail "the field is not named: $(cat "$work/bad.err")"
! grep -q "virtual drive logger in" "$work/bad.err" ||
  fail "the demo was started before the profile was refused: $(cat "$work/bad.err")"
echo "ok"
