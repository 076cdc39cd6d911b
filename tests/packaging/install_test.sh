#!/usr/bin/env bash
# The installed tree as a user gets it: `cmake --install` into a fresh
# prefix, moved elsewhere afterwards, and the tool found there runs a serve
# and a read with the plug-ins it finds at ../lib/vesk; --plugins still wins.
# Arguments: the build directory and the cmake program.
set -euo pipefail
build=$1 cmake=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Section names are the marker files' names and live per user: ours carry our
# process id, so another run of this test at the same time has names of its own.
clip=clip-$$ served=served-$$

"$cmake" --install "$build" --prefix "$scratch/installed" >/dev/null
for f in bin/vesk lib/vesk/vesk_srv.auo lib/vesk/vesk_cli_yuy2.aui lib/vesk/vesk_cli_yc48.aui \
         lib/vesk/libvesk_win32.so; do
  [ -f "$scratch/installed/$f" ] || fail "$f is not installed"
done
ls "$scratch/installed/bin" | grep -qv '^vesk$' && fail "bin/ holds more than the tool"

# Moved as a whole: nothing may point back at the build or the first prefix.
mv "$scratch/installed" "$scratch/moved"
vesk=$scratch/moved/bin/vesk
export VESK_CONFIG_DIR=$scratch/config

version=$("$vesk" --version)
[[ $version =~ ^vesk\ [0-9]+\.[0-9]+\.[0-9]+\ \(Linux,\ (32|64)-bit\)$ ]] ||
  fail "--version says '$version'"

# A serve whose command reads the clip back through the installed client.
out=$scratch/clip.y4m
timeout 60 "$vesk" serve --quiet --size 64x48 --frames 5 \
  --exec "\"$vesk\" read --format yc48 --through-plugin -o \"$out\" \"%F\"" "$scratch/$clip.avu" ||
  fail "the installed serve failed"
# YC48 as 16-bit 4:4:4: six bytes a pixel after each "FRAME\n".
header_bytes=$(($(head -n 1 "$out" 2>/dev/null | wc -c)))
expected=$((header_bytes + 5 * (6 + 64 * 48 * 6)))
actual=$(stat -c %s "$out" 2>/dev/null || echo 0)
[ "$actual" = "$expected" ] || fail "the installed read wrote $actual bytes, not the $expected of 5 frames"

# --plugins overrides the installed place: a read of a running serve looks
# for its client plug-in there and nowhere else.
"$vesk" serve --quiet --size 64x48 --frames 2 "$scratch/$served.avu" 2>"$scratch/served.err" &
serve_pid=$!
for _ in $(seq 600); do
  [ -e "$scratch/$served.avu" ] || ! kill -0 "$serve_pid" 2>/dev/null && break
  sleep 0.1
done
if message=$("$vesk" read --through-plugin --plugins "$scratch/nowhere" -o /dev/null "$scratch/$served.avu" 2>&1); then
  fail "read with --plugins at an empty place succeeded"
fi
[[ $message == *"$scratch/nowhere/vesk_cli_yuy2.aui"* ]] ||
  fail "read with --plugins did not look there: $message"
# A read through the installed client ends the serve.
timeout 60 "$vesk" read --through-plugin -o /dev/null "$scratch/$served.avu" || fail "the read after it failed"
timeout 60 tail --pid="$serve_pid" -f /dev/null || { kill "$serve_pid"; fail "the serve did not end"; }
if message=$("$vesk" serve --plugins "$scratch/nowhere" "$scratch/other-$$.avu" 2>&1); then
  fail "serve with --plugins at an empty place succeeded"
fi
[[ $message == *"$scratch/nowhere/vesk_srv.auo"* ]] ||
  fail "serve with --plugins did not look there: $message"

[ "$failures" -eq 0 ] && echo "install layout: ok"
exit "$failures"
