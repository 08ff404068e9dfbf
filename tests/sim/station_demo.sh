#!/bin/sh
# The station demo through the binary: `read` takes one of many loggers,
# each logger keeps a folder and a device ID of its own, a FAULTS file gives
# faults (a full volume ends a delivery as a full disk does) and a name no
# logger knows is said once without ending the run.
#   station_demo.sh THLOGGER-CONFIG PROFILE
set -u
tool=$1
profile=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY
st="$work/station"

mkdir -p "$st/drive-02"
printf 'silent\nno-such-fault\nno-such-fault\n' >"$st/drive-02/FAULTS"
"$tool" read --demo=station:3:"$st" --timeout 20 >"$work/read.out" 2>"$work/read.err" ||
  fail "read exited $?: $(cat "$work/read.err")"
grep -Eq '^Device ID: V[DH]000001$' "$work/read.out" || fail "read: $(cat "$work/read.out")"
[ "$(grep -c 'no fault "no-such-fault"' "$work/read.err")" -eq 1 ] ||
  fail "the unknown name was not said once: $(cat "$work/read.err")"
[ "$(grep -c '^thlogger-config: ' "$work/read.err")" -le 5 ] ||
  fail "too many notices: $(cat "$work/read.err")"

for family in drive hid; do
  for n in 1 2 3; do
    image="$st/$family-0$n/DAT.SRC"
    [ -f "$image" ] || fail "no $image"
    # The device ID's field, 20 bytes at offset 186 of the image.
    id=$(dd if="$image" bs=1 skip=186 count=8 2>/dev/null)
    case $family in drive) want=VD00000$n ;; *) want=VH00000$n ;; esac
    [ "$id" = "$want" ] || fail "$image holds device ID '$id', not $want"
  done
done

# Only drive-01 plugged in, its volume full: the delivery fails as on a full disk.
for f in drive-02 drive-03 hid-01 hid-02 hid-03; do touch "$st/$f/UNPLUGGED"; done
echo full >"$st/drive-01/FAULTS"
"$tool" apply "$profile" --demo=station:3:"$st" --timeout 20 >/dev/null 2>"$work/apply.err"
status=$?
[ "$status" -eq 3 ] || fail "apply to a full volume exited $status: $(cat "$work/apply.err")"
grep -q "^failed VD000001: Make sure the device is connected well" "$work/apply.err" ||
  fail "apply: $(cat "$work/apply.err")"
[ ! -s "$st/drive-01/received-config.log" ] || fail "the full volume's logger took a block"
echo "ok"
