#!/usr/bin/env bash
# Runs an end-to-end test program with a display and a session bus of its own: a virtual X server
# and a private D-Bus session (dbus-run-session). Both are made even when the caller has a display
# or a bus: on a shared bus another instance of the program (a desktop's, or one left over by an
# earlier case) would own the single-instance name and a launch would only hand over its
# arguments and end; on a shared display window searches would find other windows.
#
# The X server picks its display number itself (-displayfd): it takes the first number whose lock
# it can create, so runs going on at the same time on this machine never share one. (Choosing a
# number by looking for free lock files first, as xvfb-run -a does, races with them: the program
# then fails with "cannot open display".)
set -euo pipefail
case "${VELTO_E2E_ISOLATION:-}" in
  "")
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
    work=$(mktemp -d -t velto-e2e-x.XXXXXX)
    xvfb_pid=
    cleanup() {
      if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
      fi
      rm -rf "$work"
    }
    trap cleanup EXIT
    trap 'exit 143' TERM INT HUP
    mkfifo "$work/displayfd"
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/displayfd" \
      >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    display=
    # The server writes its number once it accepts connections; it ends if it cannot start.
    if ! read -r -t 30 display <"$work/displayfd" || [ -z "$display" ]; then
      echo "run_e2e: the X server did not start:" >&2
      cat "$work/xvfb.log" >&2
      exit 1
    fi
    export DISPLAY=":$display"
    # Connect once before any case runs: a display that does not answer within 10 s fails here,
    # with the server's log, rather than as a missing window later.
    for _ in $(seq 1 100); do
      if xdpyinfo >/dev/null 2>&1; then break; fi
      sleep 0.1
    done
    if ! xdpyinfo >/dev/null 2>&1; then
      echo "run_e2e: display :$display does not answer:" >&2
      cat "$work/xvfb.log" >&2
      exit 1
    fi
    export VELTO_E2E_ISOLATION=display
    set +e
    "$0" "$@"
    rc=$?
    set -e
    exit $rc
    ;;
  display)
    export VELTO_E2E_ISOLATION=bus
    unset DBUS_SESSION_BUS_ADDRESS
    exec dbus-run-session -- "$0" "$@"
    ;;
esac
exec "$@"
