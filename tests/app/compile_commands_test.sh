#!/usr/bin/env bash
# No compile definition names the checkout or the build folder: a file compiled with one misses
# the compiler cache of every other clone of the same commit.
#   compile_commands_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
commands=$build/compile_commands.json
[ -f "$commands" ] || { echo "no $commands" >&2; exit 1; }
found=$(grep -oE -- "-D[A-Za-z_0-9]+=[^ ]*($source|$build)[^ ]*" "$commands" | sort | uniq -c | sort -rn || true)
if [ -n "$found" ]; then
    echo "compile definitions naming the checkout (count, definition):" >&2
    echo "$found" | head -20 >&2
    exit 1
fi
echo "compile commands: ok"
