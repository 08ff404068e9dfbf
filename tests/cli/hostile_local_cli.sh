#!/usr/bin/env bash
# Command-line, local-file and signal cases through the tool's own binary, as
# a person or a script meets them: no display, demo loggers, real files,
# FIFOs, locks and signals. Run under tests/support/own_session.sh, which
# gives the run lock folders of its own (the planted-lock cases need it).
#   hostile_local_cli.sh THLOGGER-CONFIG PROFILE
set -u
tool=$1
profile=$2
work=$(mktemp -d)
holder=
cleanup() {
  [ -n "$holder" ] && kill -KILL "$holder" 2>/dev/null
  chmod -R u+w "$work" 2>/dev/null
  umount "$work/ro" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
failures=0
case=
fail() {
  echo "FAIL $case: $*"
  failures=$((failures + 1))
}
error_text() { head -c 600 "$work/err" | tr '\n' '|'; }

# A demo drive logger that stays unplugged, so a run waits for a logger.
away=$work/away
mkdir "$away" && touch "$away/UNPLUGGED"

# expect CASE STATUS PATTERN COMMAND...: the command (cut off after 20 s)
# must exit with STATUS, PATTERN (grep -E) on its standard error.
expect() {
  case=$1
  local want=$2 pattern=$3
  shift 3
  timeout -s KILL 20 "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  if [ "$got" -ne "$want" ]; then
    fail "exit $got, not $want: $(error_text)"
  elif ! grep -Eq -- "$pattern" "$work/err"; then
    fail "no /$pattern/ in: $(error_text)"
  fi
}

# signalled CASE SIGNAL STATUS READY COMMAND...: starts the command, waits
# until `READY` (a shell test, $pid set) holds, sends SIGNAL and wants the
# command gone with STATUS well before 5 s have passed.
signalled() {
  case=$1
  local sig=$2 want=$3 ready=$4
  shift 4
  # Emptied first: the last case's lines must not pass for this one's.
  : >"$work/err"
  "$@" >"$work/out" 2>>"$work/err" </dev/null &
  pid=$!
  local tries=0
  until eval "$ready"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      fail "never got ready: $(error_text)"
      return
    fi
    sleep 0.1
  done
  kill "-$sig" "$pid"
  tries=0
  while kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid")" != Z ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt "${gone_within:-50}" ]; then
      kill -KILL "$pid"
      wait "$pid" 2>/dev/null
      fail "still running 5 s after SIG$sig: $(error_text)"
      return
    fi
    sleep 0.1
  done
  wait "$pid"
  local got=$?
  [ "$got" -eq "$want" ] || fail "exit $got after SIG$sig, not $want: $(error_text)"
}
waiting='grep -q "^waiting for a logger" "$work/err"'

# ---- Every bad argument is a usage error, also without a display ----------
while IFS='|' read -r name args; do
  eval "set -- ${args//PROFILE/\"\$profile\"}"
  expect "argument: $name" 2 "^Usage: thlogger-config" "$tool" "$@"
  grep -q '^thlogger-config: ' "$work/err" || fail "no message naming the fault"
done <<'TABLE'
negative timeout|read --timeout -1
negative timeout, apply|apply PROFILE --timeout=-5
zero timeout|read --timeout 0
timeout past a week|read --timeout 604801
timeout too large for a number|read --timeout 99999999999999999999
timeout not a number|read --timeout soon
timeout without value|read --timeout
one-dash number, window|-1
one-dash word, window|-x
near a Qt option|-platformx offscreen
Qt option after read|read -platform offscreen
read after a Qt option|-platform offscreen read
lone dash|-
empty argument|''
read with a stray word|read extra
read with apply's option|read --each
apply without profile|apply
apply with two profiles|apply PROFILE PROFILE
apply with read's option|apply PROFILE --json
record without file|apply PROFILE --record
record with empty file|apply PROFILE --record=
unknown demo|read --demo=tape
two demos|read --demo=drive --demo=hid
json with a value|read --json=yes
TABLE

# ---- A record that cannot take a line is said before any logger -----------
mkdir "$work/record-folder"
mkfifo "$work/record-fifo"
for row in "folder|$work/record-folder|Is a directory" \
           "FIFO nobody reads|$work/record-fifo|FIFO" \
           "missing folder|$work/no/such/record.csv|No such file or directory"; do
  IFS='|' read -r name file pattern <<<"$row"
  expect "record: $name" 1 "record .*$pattern" \
    "$tool" apply "$profile" --record "$file" --demo=drive --timeout 10
  ! grep -q '^configuring' "$work/err" || fail "a logger was configured first"
done
# Read-only: root writes past file modes, so it gets a read-only mount.
mkdir "$work/ro"
echo "utc_time" >"$work/ro/record.csv"
readonly_ok=1
if [ "$(id -u)" -eq 0 ]; then
  if [ "${THLOGGER_PRIVATE_MOUNTS:-}" = 1 ]; then
    mount -t tmpfs -o size=1m own-session "$work/ro" && echo "utc_time" >"$work/ro/record.csv" &&
      mount -o remount,ro "$work/ro" || readonly_ok=0
  else
    readonly_ok=0
  fi
else
  chmod 0444 "$work/ro/record.csv"
fi
if [ "$readonly_ok" -eq 1 ]; then
  expect "record: read-only" 1 "record .*(Read-only file system|Permission denied)" \
    "$tool" apply "$profile" --record "$work/ro/record.csv" --demo=drive --timeout 10
else
  echo "skipped: record: read-only (no private mounts for root)"
fi

# ---- Every wait ends on a signal, with the signal's status ----------------
signalled "waiting read, INT" INT 130 "$waiting" "$tool" read --demo=drive:"$away"
signalled "waiting read, TERM" TERM 143 "$waiting" "$tool" read --demo=drive:"$away"
signalled "waiting read, HUP" HUP 129 "$waiting" "$tool" read --demo=drive:"$away"
signalled "waiting apply --each, INT" INT 130 "$waiting" \
  "$tool" apply "$profile" --each --demo=drive:"$away"
# A firmware upgrade is not cut short by one signal: said, finished, then
# stopped; a second signal cuts it short with a status of its own. (The
# upgrade itself may take a while under a sanitizer.)
upgrading='grep -q "^upgrading firmware [1-9]" "$work/err"'
again="$upgrading"' && { grep -q "still running" "$work/err" || { kill -INT $pid; false; }; }'
while IFS='|' read -r name demo ready want said; do
  gone_within=300 signalled "$name" INT "$want" "${!ready}" \
    "$tool" apply "$profile" --demo="$demo"
  grep -q "upgrade is still running, and stopping now may leave the logger without working firmware" \
    "$work/err" || fail "the risk was not said"
  grep -Eq "$said" "$work/err" || fail "no /$said/ in: $(error_text)"
done <<'TABLE'
HID upgrade, one INT|old-hid|upgrading|130|upgrade went through; stopping
drive upgrade, one INT|old-drive|upgrading|130|upgrade went through; stopping
HID upgrade, INT twice|old-hid|again|6|^failed .*left without working firmware
TABLE
# The record locked by another program: the run waits for it until stopped,
# and says that the logger was not recorded.
record=$work/locked.csv
printf 'utc_time,zone\n' >"$record"
# One process holds it (the lock is on its descriptor), so killing it frees
# the lock and leaves nothing behind.
( flock -x 9 && exec sleep 60 ) 9>>"$record" >/dev/null 2>&1 &
holder=$!
sleep 0.2
signalled "record locked by another program, INT" INT 3 \
  'grep -q "^verifying" "$work/err" && ls -l /proc/$pid/fd 2>/dev/null | grep -q locked.csv' \
  "$tool" apply "$profile" --record "$record" --demo=drive:"$work/locked-logger" --timeout 20
grep -q "Stopped waiting for the lock on the record" "$work/err" || fail "no message: $(error_text)"
[ "$(cat "$record")" = "$(printf 'utc_time,zone')" ] || fail "the locked record was changed"
kill -KILL "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=

# ---- A second copy of the window is refused on the terminal too, with 5 ---
"$tool" read --demo=drive:"$away" >/dev/null 2>"$work/first.err" </dev/null &
first=$!
tries=0
until grep -q "^waiting for a logger" "$work/first.err" || [ "$tries" -gt 100 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
# The box waits for its OK; the signal that ends the window ends it.
signalled "window, second copy" TERM 5 'grep -q "^thlogger-config: 配置工具已经运行" "$work/err"' \
  env QT_QPA_PLATFORM=offscreen "$tool"
kill -INT "$first" 2>/dev/null
wait "$first" 2>/dev/null

# ---- Where device events cannot be watched, the tool says so and polls ----
expect "device events not watched" 4 "device events cannot be watched here; looking for loggers every 50 ms" \
  env THLOGGER_POLL_DEVICES=1 "$tool" read --timeout 1

# ---- A result that cannot be written is an error --------------------------
expect "read onto a full disk" 1 "cannot write the result: No space left on device" \
  bash -c 'exec "$@" >/dev/full' _ "$tool" read --demo=drive --timeout 20
expect "read with standard output closed" 1 "cannot write the result" \
  bash -c 'exec "$@" >&-' _ "$tool" read --demo=drive --timeout 20
expect "read --json onto a full disk" 1 "cannot write the result" \
  bash -c 'exec "$@" >/dev/full' _ "$tool" read --json --demo=drive --timeout 20
expect "--version onto a full disk" 1 "cannot write to standard output" \
  bash -c 'exec "$@" >/dev/full' _ "$tool" --version

# ---- A planted lock place is refused, naming it ---------------------------
if [ "${THLOGGER_PRIVATE_MOUNTS:-}" = 1 ]; then
  uid=$(id -u)
  runtime=/run/user/$uid
  fallback=/tmp/thlogger-config-$uid
  # A runtime folder open to others is passed over for the fallback folder.
  [ -d "$runtime" ] && chmod 0755 "$runtime"
  mkdir -m 0700 "$work/elsewhere"
  plants=("symlink|ln -s $work/elsewhere $fallback"
          "plain file|touch $fallback"
          "folder open to all|mkdir -m 0777 $fallback"
          "lock file a symlink|mkdir -m 0700 $fallback && ln -s $work/victim $fallback/_Configuration_"
          "lock file open to all|mkdir -m 0700 $fallback && touch $fallback/_Configuration_ && chmod 0666 $fallback/_Configuration_")
  [ "$uid" -eq 0 ] && plants+=("another user's folder|mkdir -m 0700 $fallback && chown 65534 $fallback")
  for row in "${plants[@]}"; do
    IFS='|' read -r name plant <<<"$row"
    rm -rf "$fallback"
    eval "$plant"
    expect "guard: $name" 5 "cannot make sure that only one copy.*$fallback" \
      "$tool" read --demo=drive --timeout 10
    [ ! -e "$work/victim" ] || fail "the lock was opened through the link"
  done
  rm -rf "$fallback"
  expect "guard: fallback made fresh" 0 "waiting for a logger" "$tool" read --demo=drive --timeout 20
  [ -d "$runtime" ] && chmod 0700 "$runtime"
else
  echo "skipped: planted lock places (no private mounts)"
fi

[ "$failures" -eq 0 ] && echo "ok"
