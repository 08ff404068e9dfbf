#!/bin/sh
# The commands without a window speak the user's language: --help, a usage
# error, a refused profile (its file and field named) and the demo's notice,
# under each catalogue, and the program's own words under C.
#   command_language.sh THLOGGER-CONFIG
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY LANGUAGE LC_MESSAGES
printf '{ "profileVersion": 1 }\n' >"$work/bad.json"

# LOCALE  PATTERN-OF-HELP  PATTERN-OF-THE-PROFILE-MESSAGE  PATTERN-OF-A-USAGE-ERROR
check() {
  LC_ALL=$1 "$tool" --help >"$work/help" 2>&1 || fail "$1: --help exited $?"
  grep -q "$2" "$work/help" || fail "$1: --help: $(head -n 3 "$work/help")"
  LC_ALL=$1 "$tool" apply "$work/bad.json" --timeout 1 2>"$work/apply"
  [ $? -eq 1 ] || fail "$1: a bad profile did not give status 1"
  grep -q "$3" "$work/apply" || fail "$1: profile message: $(cat "$work/apply")"
  LC_ALL=$1 "$tool" read --no-such-option 2>"$work/usage"
  grep -q "$4" "$work/usage" || fail "$1: usage error: $(cat "$work/usage")"
}
path="$work/bad.json"
check C "^Usage: thlogger-config" \
  "^Profile $path: \"timeZone\" is missing$" \
  "^thlogger-config: unrecognized argument '--no-such-option'$"
check en_US.UTF-8 "^Usage: thlogger-config" \
  "^Profile $path: \"timeZone\" is missing$" "unrecognized argument"
check zh_CN.UTF-8 "^用法:thlogger-config" \
  "^配置文件 $path:缺少 \"timeZone\"$" "无法识别的参数"
# Nothing the English user reads is Chinese, nothing the Chinese user reads
# is an English sentence (field names, options and paths aside).
LC_ALL=en_US.UTF-8 "$tool" --help | LC_ALL=C.UTF-8 grep -qP '[\x{4E00}-\x{9FFF}]' && fail "Chinese in the English --help"
LC_ALL=zh_CN.UTF-8 "$tool" --help | grep -q ' the \| a logger ' && fail "English in the Chinese --help"

# The demo's notice as it starts, and what read prints: labels and the
# form's entries translated, the logger's own texts as they are.
LC_ALL=zh_CN.UTF-8 "$tool" read --demo=drive:"$work/demo" --timeout 20 >"$work/read.out" 2>"$work/demo.err" ||
  fail "read on the demo exited $?"
grep -q "^thlogger-config: 虚拟磁盘型记录仪位于 $work/demo$" "$work/demo.err" ||
  fail "demo notice: $(cat "$work/demo.err")"
for line in "设备名称:Virtual Logger" "启用报警:是" "日期格式:月/日/年" "固件版本:V2.4"; do
  grep -qx "$line" "$work/read.out" || fail "read under zh_CN: no '$line' in $(cat "$work/read.out")"
done
echo ok
