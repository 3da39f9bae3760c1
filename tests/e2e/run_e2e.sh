#!/usr/bin/env bash
# Runs an end-to-end test program with a display and a session bus of its own: a virtual X server
# (xvfb-run) and a private D-Bus session (dbus-run-session). Both are made even when the caller
# has a display or a bus: on a shared bus another instance of the program (a desktop's, or one
# left over by an earlier case) would own the single-instance name and a launch would only hand
# over its arguments and end; on a shared display window searches would find other windows.
set -euo pipefail
case "${VELTO_E2E_ISOLATION:-}" in
  "")
    export VELTO_E2E_ISOLATION=display
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
    ;;
  display)
    export VELTO_E2E_ISOLATION=bus
    unset DBUS_SESSION_BUS_ADDRESS
    exec dbus-run-session -- "$0" "$@"
    ;;
esac
exec "$@"
