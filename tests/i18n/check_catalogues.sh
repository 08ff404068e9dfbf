#!/usr/bin/env bash
# Every text the program makes outside the window is in each catalogue,
# translated and not fuzzy; each catalogue compiles with msgfmt's checks; and
# the committed template is the one the sources give today.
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
exit $status
