#!/bin/sh
# The folders of src/ are floors: a file includes only its own folder and
# folders on floors below. Names each include that reaches up or sideways.
#   floors.sh SOURCE_DIR
set -u
cd "$1/src" || exit 1
floor() {
  case $1 in
    core) echo 0 ;;
    settings | drive | hid) echo 1 ;;
    formats) echo 2 ;;
    upgrade) echo 3 ;;
    sim | delivery) echo 4 ;;
    app) echo 5 ;;
    provision) echo 6 ;;
    cli | ui) echo 7 ;;
    *) echo "" ;;
  esac
}
faults=0
for dir in */; do
  dir=${dir%/}
  own=$(floor "$dir")
  [ -n "$own" ] || { echo "src/$dir is on no floor: give it one here and in ARCHITECTURE.md"; faults=$((faults + 1)); continue; }
  for used in $(grep -ho '^#include "[a-z_]*/' "$dir"/* | sed 's/#include "//; s#/##' | sort -u); do
    [ "$used" = "$dir" ] && continue
    other=$(floor "$used")
    if [ -z "$other" ] || [ "$other" -ge "$own" ]; then
      echo "src/$dir (floor $own) includes $used/ (floor ${other:-none}):"
      grep -n "^#include \"$used/" "$dir"/* | sed 's/^/  /'
      faults=$((faults + 1))
    fi
  done
done
[ "$faults" -eq 0 ] && echo ok
