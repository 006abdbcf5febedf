#!/usr/bin/env bash
# Runs a test with a real accessibility stack on a virtual X display (see
# tests/desktop/run_under_display.sh --a11y).
exec "$(cd "$(dirname "$0")" && pwd)/../desktop/run_under_display.sh" --a11y "$@"
