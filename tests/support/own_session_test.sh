#!/bin/sh
# The tests that start the tool pass while the tool runs on the same account:
# a copy of the tool holds the single-instance lock outside, a copy started
# outside is refused, and one started through own_session.sh runs as usual.
#   own_session_test.sh THLOGGER-CONFIG OWN_SESSION.SH
# Exits 77 (skipped) where no private namespace can be made.
set -u
tool=$1
wrapper=$2
work=$(mktemp -d)
holder=
trap '[ -n "$holder" ] && kill -KILL "$holder" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY

if ! "$wrapper" true 2>"$work/wrapper.err" || [ -s "$work/wrapper.err" ]; then
  echo "skipped: $(cat "$work/wrapper.err")"
  exit 77
fi

# The user's copy: waits for a logger that stays unplugged, holding the lock.
mkdir "$work/away" && touch "$work/away/UNPLUGGED"
"$tool" read --demo=drive:"$work/away" 2>"$work/holder.err" &
holder=$!
for _ in $(seq 100); do
  grep -q "^waiting for a logger" "$work/holder.err" && break
  # Already refused: the user's own tool holds the lock, which serves as well.
  kill -0 "$holder" 2>/dev/null || break
  sleep 0.1
done

"$tool" read --demo=drive --timeout 20 >/dev/null 2>"$work/outside.err"
status=$?
[ "$status" -eq 5 ] || fail "a second copy outside was not refused (exit $status)"

"$wrapper" "$tool" read --demo=drive --timeout 20 >"$work/inside.out" 2>"$work/inside.err"
status=$?
[ "$status" -eq 0 ] || fail "the copy in its own session exited $status: $(cat "$work/inside.err")"
grep -q "^Device Name: " "$work/inside.out" || fail "no result: $(cat "$work/inside.out")"
echo "ok"
