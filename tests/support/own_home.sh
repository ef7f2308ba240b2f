#!/usr/bin/env bash
# Runs a test command (a shell test, a fuzz replay) in a home of its own, as the test binaries'
# main does for theirs (TestMain.cpp): a temporary folder as HOME with the XDG folders under
# it, removed afterwards. What the program would leave in a home (anything under its name, a
# keyring folder) fails the test: run from a user's shell, it would have gone into theirs.
#   own_home.sh COMMAND [ARGS...]
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/sv-test-home-XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME SORVELIMAK_CONFIG_DIR
# The command runs in a session of its own, and what it leaves running when it ends (a server it
# started, a child that outlived it) is killed then: ctest waits for every holder of a test's
# output, so a leftover would hold a finished test until its time-out.
setsid --wait "$@" <&0 &
pid=$!
wait "$pid"
rc=$?
kill -KILL -- "-$pid" 2>/dev/null
left=$(cd "$home" && find . -mindepth 1 \( -iname '*sorvelimak*' -o -path ./.local/share/keyrings \))
if [ -n "$left" ]; then
    echo "FAILED: the test left the program's files in its home:" $left
    exit 1
fi
exit $rc
