#!/bin/sh
# Runs a command in a lock scope of its own, so a test that starts the tool
# passes whatever else the user runs (the tool open on the same account holds
# the single-instance lock). The command gets a private mount namespace with
# a fresh, empty /run/user/UID (mode 0700, the user's) and a fresh /tmp,
# where the guard keeps its locks (the machine's /tmp stays reachable under
# its names, but for the guard's folders); the guard itself is the one users
# get.
#   own_session.sh COMMAND [ARGS...]
# Root (CI) needs only a mount namespace. Anyone else gets a user namespace
# in which they may mount, and then, nested in it, one that maps them back to
# their own user id, so the command runs as the user it would run as. Where
# neither can be made, it says so and runs the command as it is. Inside,
# THLOGGER_PRIVATE_MOUNTS=1 tells the command that it may change these mounts
# without touching the machine's.
set -u
if [ "${THLOGGER_OWN_SESSION:-}" != inside ]; then
  uid=$(id -u)
  if [ "$uid" -eq 0 ]; then
    opts="--mount"
  else
    opts="--user --map-root-user --mount"
  fi
  # shellcheck disable=SC2086  # the options are words
  if unshare $opts true 2>/dev/null; then
    THLOGGER_OWN_SESSION=inside THLOGGER_OWN_UID=$uid THLOGGER_OWN_GID=$(id -g) \
      exec unshare $opts --propagation private -- sh "$0" "$@"
  fi
  echo "own_session: no private mount namespace (unshare $opts failed); running as is" >&2
  exec "$@"
fi
uid=$THLOGGER_OWN_UID
gid=$THLOGGER_OWN_GID
unset THLOGGER_OWN_SESSION THLOGGER_OWN_UID THLOGGER_OWN_GID
# Here the user is root of the namespace: the mounts are made as it.
private=1
if [ -d "/run/user/$uid" ]; then
  mount -t tmpfs -o "mode=0700,uid=$(id -u),gid=$(id -g)" own-session "/run/user/$uid" || private=0
fi
# A fresh /tmp, so the guard's fallback folder is the test's own; the rest
# of the machine's /tmp (a checkout or a build may live there) stays
# reachable under its old names through links into a bind of it.
fresh() {
  scratch=$(mktemp -d /tmp/own-session.XXXXXX) || return 1
  mount -t tmpfs -o mode=1777 own-session "$scratch" || { rmdir "$scratch"; return 1; }
  mkdir "$scratch/.machine-tmp" && mount --bind /tmp "$scratch/.machine-tmp" || return 1
  # In a user namespace mount(8) reports a failure after the move itself went
  # through: what counts is where the fresh /tmp is.
  mount --move "$scratch" /tmp 2>/dev/null
  [ -d /tmp/.machine-tmp ] || return 1
  # The folder was only a place to mount on; it is empty on the machine's /tmp.
  rmdir "/tmp/.machine-tmp/${scratch##*/}" 2>/dev/null
  for entry in /tmp/.machine-tmp/* /tmp/.machine-tmp/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    case ${entry##*/} in
      thlogger-config-*) ;;  # the guard's folders stay the machine's
      *) ln -s "$entry" "/tmp/${entry##*/}" ;;
    esac
  done
}
fresh || private=0
if [ "$private" -eq 1 ]; then
  export THLOGGER_PRIVATE_MOUNTS=1
else
  echo "own_session: could not mount private lock folders; running as is" >&2
fi
[ "$(id -u)" -eq "$uid" ] && exec "$@"
exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"
