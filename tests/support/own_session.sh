#!/bin/sh
# Runs a command in a lock scope of its own, so a test that starts the tool
# passes whatever else the user runs (the tool open on the same account holds
# the single-instance lock). The command gets a private mount namespace with
# a fresh, empty /run/user/UID (mode 0700, the user's) and /tmp, where the
# guard keeps its locks; the guard itself is the one users get.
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
mount -t tmpfs -o mode=1777 own-session /tmp || private=0
if [ "$private" -eq 1 ]; then
  export THLOGGER_PRIVATE_MOUNTS=1
else
  echo "own_session: could not mount private lock folders; running as is" >&2
fi
[ "$(id -u)" -eq "$uid" ] && exec "$@"
exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"
