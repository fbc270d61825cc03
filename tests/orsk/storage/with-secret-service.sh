#!/bin/sh
# Runs a command against a Secret Service of its own: a private D-Bus session bus with
# gnome-keyring's secrets component, unlocked with a throw-away password, in a fresh home folder
# (a keyring left by an earlier run with another password would stay locked).
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
exec dbus-run-session -- sh -c '
  printf "%s" vantrix-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  VANTRIX_TEST_KEYRING=present exec "$@"' sh "$@"
