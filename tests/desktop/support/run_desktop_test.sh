#!/bin/sh
# Runs one desktop test program with HOME, XDG_CONFIG_HOME and
# XDG_RUNTIME_DIR in a fresh temporary folder, removed afterwards.
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-desktop-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
HOME="$dir/home"
XDG_CONFIG_HOME="$dir/home/.config"
XDG_RUNTIME_DIR="$dir/run"
export HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
status=0
"$@" || status=$?
exit "$status"
