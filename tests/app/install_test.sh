#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the probe from there with no hint of the
# build tree: the installed program must find its models, its video module and its menu entry,
# and nothing in it may name the checkout or the build tree.
#   install_test.sh BUILD_DIR PHOTO SOURCE_DIR
set -euo pipefail
build=$1 photo=$2 source=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
[ -x "$prefix/bin/sorvelimak" ] || fail "no bin/sorvelimak"
[ -f "$prefix/lib/sorvelimak/libplatform_videoio.so" ] || fail "no video module"
[ -f "$prefix/share/sorvelimak/models/face_detector.onnx" ] || fail "no models"
[ -f "$prefix/share/sorvelimak/icons/house.svg" ] || fail "no icons"
[ -f "$prefix/share/icons/hicolor/scalable/apps/sorvelimak.svg" ] || fail "no app icon"
entry=$prefix/share/applications/sorvelimak.desktop
grep -qx 'Exec=sorvelimak' "$entry" || fail "menu entry does not run the program"
grep -qx 'Icon=sorvelimak' "$entry" || fail "menu entry has no icon"

# The photo is a PNG, so the probe needs the video module, which its decoder process loads from
# beside the program it runs (that process is silent: frames read from the PNG show it loaded);
# LD_DEBUG names every file the probe itself loads.
# A busy machine may spend the probe's whole time loading models: then once more, longer.
for seconds in 8 90; do
    out=$(cd "$prefix" && env -u SORVELIMAK_MODELS -u SORVELIMAK_ICONS -u SORVELIMAK_CONFIG_DIR \
            HOME="$prefix" XDG_CONFIG_HOME="$prefix/config" XDG_CACHE_HOME="$prefix/cache" \
            SORVELIMAK_CAMERA="$photo" PROBE_SECONDS=$seconds QT_QPA_PLATFORM=offscreen \
            LD_DEBUG=files "$prefix/bin/sorvelimak" --probe 2>&1) || fail "probe failed: $out"
    grep -q '^probe done frames=0 ' <<<"$out" || break
done
grep -q "file=$prefix/share/sorvelimak/models/libonnxruntime.so.1 " <<<"$out" ||
    fail "runtime not loaded from the installed models"
grep -Eq '^probe done frames=[1-9][0-9]* faces=[1-9]' <<<"$out" || fail "no face seen: $out"

# No path of the checkout or the build is compiled into what is installed.
for file in "$prefix/bin/sorvelimak" "$prefix/lib/sorvelimak/libplatform_videoio.so"; do
    for tree in "$source" "$build"; do
        ! grep -qaF "$tree" "$file" || fail "$file names $tree"
    done
done

# A partial install (no models, no video module) loads nothing from the tree that built it.
rm -rf "$prefix/share/sorvelimak/models" "$prefix/lib/sorvelimak"
out=$(cd "$prefix" && env -u SORVELIMAK_MODELS -u SORVELIMAK_ICONS -u SORVELIMAK_CONFIG_DIR \
        HOME="$prefix" XDG_CONFIG_HOME="$prefix/config" XDG_CACHE_HOME="$prefix/cache" \
        SORVELIMAK_CAMERA="$photo" PROBE_SECONDS=1 QT_QPA_PLATFORM=offscreen \
        LD_DEBUG=files "$prefix/bin/sorvelimak" --probe 2>&1) || fail "probe failed: $out"
for tree in "$source" "$build"; do
    ! grep -F "file=$tree" <<<"$out" || fail "a partial install loaded from $tree"
done
# Its decoder, which says through the probe what it could not load, found no video module.
grep -q "video module unavailable: not found" <<<"$out" || fail "a partial install found a video module: $out"
grep -q "^probe done frames=0 " <<<"$out" || fail "a partial install read the PNG: $out"
echo "install test: ok"
