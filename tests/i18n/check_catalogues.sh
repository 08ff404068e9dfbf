#!/usr/bin/env bash
# Every text the program makes outside the window is in each catalogue,
# translated and not fuzzy; each catalogue compiles with msgfmt's checks; and
# the committed template is the one the sources give today. The same for the
# window's own catalogues (translations/*.ts): lupdate over today's sources
# finds nothing new, unfinished or gone.
#   check_catalogues.sh SOURCE_DIR
set -euo pipefail
src="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$src/po/extract" "$tmp/now.pot"
status=0
for po in "$src"/po/*.po; do
  msgfmt --check --statistics -o /dev/null "$po" || status=1
  # Untranslated and fuzzy entries count as missing here.
  msgcmp "$po" "$tmp/now.pot" || status=1
  if grep -q '^#, fuzzy' "$po"; then
    echo "$po: fuzzy entries" >&2
    status=1
  fi
done
if ! diff <(grep -v '^"POT-Creation-Date' "$src/po/thlogger-config.pot") \
          <(grep -v '^"POT-Creation-Date' "$tmp/now.pot") >/dev/null; then
  echo "po/thlogger-config.pot is out of date: run po/update" >&2
  status=1
fi
lupdate="$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)"
for ts in "$src"/translations/*.ts; do
  cp "$ts" "$tmp/"
  "$lupdate" -silent -no-obsolete -locations none "$src/src/ui" "$src/src/main.cpp" \
    -ts "$tmp/$(basename "$ts")" >/dev/null 2>&1
  if grep -q 'type="unfinished"\|type="vanished"\|type="obsolete"' "$tmp/$(basename "$ts")"; then
    echo "$ts: texts untranslated or gone (run lupdate, then translate)" >&2
    status=1
  fi
done
exit $status
