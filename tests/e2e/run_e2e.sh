#!/usr/bin/env bash
# Runs an end-to-end test program in a sandbox of its own: a network namespace with only its own
# loopback, a mount namespace whose /etc/hosts is a private file that the harness fills with the
# stand-in's host names (see harness.h), a virtual X server and a private D-Bus session bus, all
# made inside. Nothing of the machine is changed: its /etc/hosts stays as it is, and runs going
# on at the same time (other cases, other checkouts) each have their own ports, so the stand-in
# listens on the default HTTPS port 443 under the production-style host names.
#
# As root the namespaces are made directly; otherwise inside a user namespace in which the caller
# is root (the program then runs as that namespace's root).
#
# Layers, each re-running this script: the namespaces; loopback, the hosts file and the X
# server; the session bus (dbus-run-session); the test program.
#
# The X server picks its display number itself (-displayfd): it takes the first number whose lock
# it can create. (Choosing a number by looking for free lock files first, as xvfb-run -a does,
# races with other runs: the program then fails with "cannot open display".) Its sockets belong
# to the sandbox alone: the abstract one to the network namespace, the file to a private
# /tmp/.X11-unix.
set -euo pipefail
case "${VELTO_E2E_ISOLATION:-}" in
  "")
    export VELTO_E2E_ISOLATION=namespaces
    if [ "$(id -u)" -eq 0 ]; then
      exec unshare --net --mount --propagation private -- "$0" "$@"
    fi
    exec unshare --user --map-root-user --net --mount --propagation private -- "$0" "$@"
    ;;
  namespaces)
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
    work=$(mktemp -d -t velto-e2e-sandbox.XXXXXX)
    xvfb_pid=
    hosts_mounted=
    x11_mounted=
    cleanup() {
      if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
      fi
      if [ -n "$x11_mounted" ]; then umount /tmp/.X11-unix 2>/dev/null || true; fi
      if [ -n "$hosts_mounted" ]; then umount /etc/hosts 2>/dev/null || true; fi
      rm -rf "$work"
    }
    trap cleanup EXIT
    trap 'exit 143' TERM INT HUP

    # A second loopback address: name lookups that ask only for the address families the machine
    # has addresses of (AI_ADDRCONFIG, as the web engine's do) find no IPv4 family while
    # 127.0.0.1 is the only address, and would fail for every name of the hosts file.
    if ! ip link set lo up || ! ip addr add 127.0.0.2/8 dev lo; then
      echo "run_e2e: cannot set up the sandbox's loopback" >&2
      exit 1
    fi
    # The names the harness maps are added to this file; the machine's own file is never touched.
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >"$work/hosts"
    chmod 0644 "$work/hosts"
    if ! mount --bind "$work/hosts" /etc/hosts; then
      echo "run_e2e: cannot give the sandbox a hosts file of its own" >&2
      exit 1
    fi
    hosts_mounted=yes
    export VELTO_E2E_HOSTS_FILE="$work/hosts"
    # A home of the sandbox's own, for what the session bus starts (portals, the accessibility
    # bus), so that runs going on at the same time share none of their sockets and files; and no
    # accessibility bridge in the programs.
    mkdir -m 0700 "$work/home" "$work/runtime"
    export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1
    unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

    # The X server's sockets are the sandbox's own: its abstract socket lives in the network
    # namespace, its socket file in a private folder mounted over /tmp/.X11-unix. (Shared socket
    # files would let a server of another sandbox that took the same display number replace them.)
    mkdir -p /tmp/.X11-unix
    if ! mount -t tmpfs -o mode=1777 velto-e2e-x11 /tmp/.X11-unix; then
      echo "run_e2e: cannot give the sandbox an X socket folder of its own" >&2
      exit 1
    fi
    x11_mounted=yes

    # -noreset: without it the server starts over each time its last client goes (the check
    # below, every xdotool call), and a program that connects meanwhile gets "cannot open display".
    # The server writes its number once it accepts connections; it ends if it cannot start. Under
    # load its keymap compiler can fail ("XKB: Failed to compile keymap"): up to three starts.
    display=
    for attempt in 1 2 3; do
      rm -f "$work/displayfd"
      mkfifo "$work/displayfd"
      Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/displayfd" \
        >"$work/xvfb.log" 2>&1 &
      xvfb_pid=$!
      if read -r -t 30 display <"$work/displayfd" && [ -n "$display" ]; then break; fi
      display=
      kill "$xvfb_pid" 2>/dev/null || true
      wait "$xvfb_pid" 2>/dev/null || true
      xvfb_pid=
      echo "run_e2e: the X server did not start (attempt $attempt of 3):" >&2
      cat "$work/xvfb.log" >&2
      sleep "$attempt"
    done
    if [ -z "$display" ]; then
      echo "run_e2e: the X server did not start" >&2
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
