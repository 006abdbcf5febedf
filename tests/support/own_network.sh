#!/usr/bin/env bash
# Runs a command in a network namespace of its own that holds only the loopback
# interface, brought up: fixed loopback ports and abstract sockets (X11's, D-Bus's)
# there meet neither the machine's own programs nor another test run. Root unshares
# the network alone; anyone else first gets a user namespace, and the command then
# runs as its own user again in a nested one, so files, peers and /proc keep their
# owners. Inside such a namespace already, it makes a fresh one within it.
# usage: own_network.sh [--check] COMMAND [ARG...]
#   --check: only say whether a namespace can be made here (on standard error, why not)
set -u
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi

if ! command -v ip >/dev/null; then
  echo "no network namespace can be made here: 'ip' (iproute2) is missing" >&2
  exit 1
fi

# The namespace's set-up, then the command: lo up, then (user variant) our own ids.
inner='ip link set lo up || exit 1; exec "$@"'
if why=$(unshare --net -- sh -c "$inner" sh true 2>&1); then
  way=(unshare --net -- sh -c "$inner" sh)
else
  uid=$(id -u) gid=$(id -g)
  way=(unshare --user --map-root-user --net -- sh -c "$inner" sh
       unshare --user --map-user="$uid" --map-group="$gid" --)
  if ! why2=$("${way[@]}" true 2>&1); then
    echo "no network namespace can be made here (unshare --net: ${why:-failed};" \
         "unshare --user --net: ${why2:-failed})" >&2
    exit 1
  fi
fi
[ "$check" = 1 ] && exit 0
exec "${way[@]}" "$@"
