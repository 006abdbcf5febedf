# Sourced by test and benchmark scripts: what lets a run share the machine with the
# user's own programs and with other runs.
isolation_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Runs the calling script again (give it "$0" "$@") in a network namespace of its
# own (own_network.sh), so its fixed loopback ports and its abstract sockets (X11,
# D-Bus) are its alone; returns only in that run. Returns 1, with the reason in
# $own_network_why, when no namespace can be made here; nothing has started then.
rerun_in_own_network() {
  local ns
  ns=$(readlink /proc/self/ns/net)
  if [ -n "${ORV_NETNS_FROM:-}" ]; then
    if [ "$ORV_NETNS_FROM" != "$ns" ]; then
      unset ORV_NETNS_FROM  # what this script starts gets namespaces of its own again
      return 0
    fi
    own_network_why="the run again was still in the namespace it left"
    return 1
  fi
  own_network_why=$("$isolation_dir/own_network.sh" --check 2>&1) || return 1
  ORV_NETNS_FROM=$ns exec "$isolation_dir/own_network.sh" bash "$@"
}

# A virtual X display that Xvfb picks itself (-displayfd), so parallel runs never
# race for a number as `xvfb-run -a` can. Sets DISPLAY and display_pid.
# usage: start_display [SCREEN], default 1280x800x24; stop_display ends it.
start_display() {
  local screen=${1:-1280x800x24} file
  file=$(mktemp)
  Xvfb -displayfd 9 -screen 0 "$screen" -nolisten tcp 9>"$file" >/dev/null 2>&1 &
  display_pid=$!
  for _ in $(seq 400); do
    [ -s "$file" ] && break
    kill -0 "$display_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$file" ]; then
    echo "Xvfb gave no display" >&2
    rm -f "$file"
    stop_display
    return 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$file")"
  rm -f "$file"
}

stop_display() {
  if [ -n "${display_pid:-}" ]; then
    kill "$display_pid" 2>/dev/null || true
    wait "$display_pid" 2>/dev/null || true
    display_pid=
  fi
}
