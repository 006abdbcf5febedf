# Sourced by the end-to-end suites (a .bash file, so scripts/e2e does not run it as
# one), first thing. Sets here (this folder), build (from the suite's $1, default
# "build") and bin.
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../support/isolation.bash"

# The suite cannot run: why, then the summary line of a failed run.
give_up() {
  echo "$(basename "$0"): $*"
  echo "0 passed, 1 failed"
  exit 1
}

# Each suite runs in a network namespace of its own, so its fixed loopback ports (the
# bridge's 47613, the test account service's 47690) and its display's abstract socket
# meet neither the user's own programs nor another run. It starts over there now.
rerun_in_own_network "$0" "$@" || give_up "$own_network_why; the suite runs only in one of its own"

build=$(cd "${1:-build}" && pwd)
bin="$build/orvella"

# Every argument must be a built executable.
need_built() {
  local f
  for f in "$@"; do
    [ -x "$f" ] || give_up "$f is not built"
  done
}

# $work: a fresh folder for this run, removed on exit.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/orv-e2e-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# An install notes what it wrote (its manifest, DESTDIR and folders) in the build
# directory $1: the user's own notes are kept aside and put back when the suite ends
# (with $work removed). Call after make_work.
keep_install_notes() {
  notes_build=$1
  notes=(install_manifest.txt install_destdir.txt install_dirs.txt)
  mkdir "$work/kept"
  local f
  for f in "${notes[@]}"; do
    if [ -f "$notes_build/$f" ]; then cp -p "$notes_build/$f" "$work/kept/"; fi
  done
  trap restore_install_notes EXIT
}
restore_install_notes() {
  local f
  for f in "${notes[@]}"; do
    if [ -f "$work/kept/$f" ]; then cp -p "$work/kept/$f" "$notes_build/"; else rm -f "$notes_build/$f"; fi
  done
  rm -rf "$work"
}

# $work/data as the data home, with the fast model present and enabled: a generated
# model under its catalog name and exact size (the padding is a sparse tail).
model_on_data() {
  local make_model="$build/tests/fixtures/orv-make-model" data="$work/data/com.brannick.orvella"
  mkdir -p "$data/models"
  "$make_model" --pad 675710816 --as-downloaded "$data/models/qwen2.5-0.5b-instruct-q8_0.gguf" >/dev/null
  printf '{"model_enabled":true,"careful_enabled":false}' >"$data/settings.json"
}

# The command on a display of its own, on a private D-Bus session.
under_x_and_dbus() {
  unset DBUS_SESSION_BUS_ADDRESS
  start_display 1280x1024x24 || give_up "no display"
  local status=0
  dbus-run-session -- "$@" || status=$?
  stop_display
  return "$status"
}
