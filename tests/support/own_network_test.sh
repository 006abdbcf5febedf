#!/usr/bin/env bash
# The end-to-end suites keep to themselves: a script that sources tests/e2e/common.bash
# runs in a network namespace of its own, so it can hold the suites' fixed loopback
# ports while something else holds them too, also as a user without root; where no
# namespace can be made it says so and stops before doing anything.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
# This test holds those ports itself, so it keeps to a namespace of its own as well.
if [ -z "${ORV_IN_OWN_NETWORK_TEST:-}" ]; then
  ORV_IN_OWN_NETWORK_TEST=1 exec "$top/tests/support/own_network.sh" bash "$0" "$@"
fi
unset ORV_IN_OWN_NETWORK_TEST
tmp=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
mkdir -m 1777 "$tmp/out"
failed=0
check() {  # what, then a command that must succeed
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failed=$((failed + 1))
  fi
}

# Holds 127.0.0.1:47613 and :47690, writes the file $1, and keeps them until every
# further file named exists (at most 30 s).
cat >"$tmp/hold.py" <<'PY'
import os, socket, sys, time
held = []
for port in (47613, 47690):
    s = socket.socket()
    s.bind(("127.0.0.1", port))
    s.listen()
    held.append(s)
open(sys.argv[1], "w").close()
end = time.monotonic() + 30
while time.monotonic() < end and not all(os.path.exists(p) for p in sys.argv[2:]):
    time.sleep(0.02)
PY
# A suite: records its namespace and user, then holds the ports until its peers do.
cat >"$tmp/suite.sh" <<EOF2
set -euo pipefail
source "$top/tests/e2e/common.bash"
echo "\$(readlink /proc/self/ns/net) \$(id -u)" >"$tmp/out/ns.\$ORV_NAME"
python3 "$tmp/hold.py" "$tmp/out/bound.\$ORV_NAME" \$ORV_PEERS
echo "1 passed, 0 failed"
EOF2

python3 "$tmp/hold.py" "$tmp/out/bound.outside" "$tmp/out/done" &
holder=$!
for _ in $(seq 600); do [ -e "$tmp/out/bound.outside" ] && break; sleep 0.05; done
check "the ports are held outside the suites" test -e "$tmp/out/bound.outside"
mine=$(readlink /proc/self/ns/net)

# Two suites at once, beside the holder: each has the ports to itself.
peers="$tmp/out/bound.a $tmp/out/bound.b"
ORV_NAME=a ORV_PEERS=$peers bash "$tmp/suite.sh" "$tmp" >"$tmp/a.log" 2>&1 &
a=$!
ORV_NAME=b ORV_PEERS=$peers bash "$tmp/suite.sh" "$tmp" >"$tmp/b.log" 2>&1
rc_b=$?
wait "$a"
rc_a=$?
check "the first of two suites at once ran: $(cat "$tmp/a.log")" test "$rc_a" = 0
check "the second of two suites at once ran: $(cat "$tmp/b.log")" test "$rc_b" = 0
ns_a=$(cut -d' ' -f1 "$tmp/out/ns.a" 2>/dev/null)
ns_b=$(cut -d' ' -f1 "$tmp/out/ns.b" 2>/dev/null)
check "each suite has a namespace of its own ($mine, $ns_a, $ns_b)" \
  test -n "$ns_a" -a -n "$ns_b" -a "$ns_a" != "$ns_b" -a "$ns_a" != "$mine" -a "$ns_b" != "$mine"

# A user without root gets one through a user namespace, and stays that user in it.
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null &&
   "${nobody[@]}" test -r "$top/tests/e2e/common.bash" &&
   "${nobody[@]}" unshare --user true 2>/dev/null; then
  ORV_NAME=c ORV_PEERS="$tmp/out/bound.c" "${nobody[@]}" bash "$tmp/suite.sh" "$tmp" >"$tmp/c.log" 2>&1
  rc=$?
  check "a suite of a user without root ran: $(cat "$tmp/c.log")" test "$rc" = 0
  read -r ns_c uid_c <"$tmp/out/ns.c" 2>/dev/null
  check "it ran as that user in a namespace of its own (${uid_c:-}, ${ns_c:-})" \
    test "${uid_c:-}" = 65534 -a -n "${ns_c:-}" -a "${ns_c:-}" != "$mine"
else
  echo "(no user without root to try here, or none that may read the tests or make a user namespace)"
fi

# No namespace to be had: the suite says so and stops before its own first line.
mkdir "$tmp/no-unshare"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$tmp/no-unshare/unshare"
chmod +x "$tmp/no-unshare/unshare"
ORV_NAME=d ORV_PEERS= PATH="$tmp/no-unshare:$PATH" bash "$tmp/suite.sh" "$tmp" >"$tmp/d.log" 2>&1
rc=$?
check "without a namespace the suite fails" test "$rc" = 1
check "and says why: $(cat "$tmp/d.log")" grep -q "network namespace.*Operation not permitted" "$tmp/d.log"
check "with the summary line of a failed run" grep -qx "0 passed, 1 failed" "$tmp/d.log"
check "before running anything of its own" test ! -e "$tmp/out/ns.d"

touch "$tmp/out/done"
wait "$holder"
holder=
echo "$failed failed"
[ "$failed" = 0 ]
