#!/usr/bin/env bash
# Runs an end-to-end test program with a display and a session bus of its own when it has none:
# a virtual X server (xvfb-run) and a private D-Bus session (dbus-run-session).
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$@"
fi
exec "$@"
