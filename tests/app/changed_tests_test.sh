#!/usr/bin/env bash
# The quick sanitizer check (scripts/check-sanitizers --changed) runs every test a change can
# reach: each test carries the label of a program that configuring listed with what it runs,
# and tools/sanitizers/due-labels finds the labels a change reached in a checkout of its own.
#   changed_tests_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1 build=$2
fail() { echo "changed tests: $*" >&2; exit 1; }

# This build's labels: every test has one, a listed program's or `always`, and the programs
# list what their tests start.
programs=$build/checked-programs.txt
[ -f "$programs" ] || fail "no $programs"
ctest --test-dir "$build" --show-only=json-v1 >"$HOME/tests.json" 2>/dev/null
python3 - "$HOME/tests.json" "$programs" <<'EOF' || exit 1
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
listed = {}
for line in open(sys.argv[2]):
    label, *paths = line.split()
    listed[label] = paths
bad = []
for t in tests:
    labels = next((p["value"] for p in t.get("properties", []) if p["name"] == "LABELS"), [])
    if len(labels) != 1 or (labels[0] != "always" and labels[0] not in listed):
        bad.append(f'{t["name"]}: {labels}')
if bad:
    sys.exit("tests no quick check would run:\n  " + "\n  ".join(bad[:20]))
if len(tests) < 100:
    sys.exit(f"only {len(tests)} tests listed")
def needs(label, *ends):
    for end in ends:
        if not any(p.endswith(end) for p in listed.get(label, [])):
            sys.exit(f"{label} does not change with {end}: {listed.get(label)}")
needs("app_tests", "/bin/app_tests", "/bin/sorvelimak", "/libplatform_videoio.so",
      "/libinside_helper.so")
needs("platform_vision_tests", "/libfake_onnxruntime.so")
needs("x11_tests", "/bin/x11_keyring_item", "/bin/sorvelimak")
needs("sorvelimak", "/tests/vision/probe_cli.sh", "/tests/app/install_test.sh")
needs("fuzz_replay_jpeg", "/fuzz/corpus/jpeg", "/tests/data/fuzz-crashes/jpeg")
print(f"{len(tests)} tests, {len(listed)} programs")
EOF

# A checkout of its own, every file from one day and every label passed the day after; each
# case changes one thing and names the labels due then.
due_labels=$source/tools/sanitizers/due-labels
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
setup() {
  rm -rf "$work/co"
  mkdir -p "$work/co" && cd "$work/co"
  mkdir -p tests/ui tests/data/fuzz-crashes/jpeg tests/support tools/sanitizers scripts \
    fuzz/corpus/jpeg b/bin b/lib b/checked
  touch tests/ui/frame_test.cpp tests/ui/CMakeLists.txt tests/data/photo.json \
    tests/data/fuzz-crashes/jpeg/torn tests/support/own_home.sh tools/sanitizers/lsan.supp \
    scripts/check-sanitizers fuzz/corpus/jpeg/seed fuzz/corpus/jpeg/seed2 \
    b/bin/ui_tests b/bin/app_tests b/bin/sorvelimak b/bin/fuzz_replay_jpeg b/lib/videoio.so
  cat >b/programs.txt <<EOF
ui_tests $PWD/b/bin/ui_tests
app_tests $PWD/b/bin/app_tests $PWD/b/lib/videoio.so $PWD/b/bin/sorvelimak
fuzz_replay_jpeg $PWD/b/bin/fuzz_replay_jpeg $PWD/fuzz/corpus/jpeg $PWD/tests/data/fuzz-crashes/jpeg
EOF
  find . -exec touch -d '2024-03-01 10:00' {} +
  for l in ui_tests app_tests fuzz_replay_jpeg; do touch -d '2024-03-02 10:00' "b/checked/$l"; done
}
later() { touch -d '2024-03-03 10:00' "$@"; }
cases=(
  "nothing changed||"
  "never passed|rm b/checked/ui_tests|ui_tests"
  "its program relinked|later b/bin/ui_tests|ui_tests"
  "a program its tests start|later b/bin/sorvelimak|app_tests"
  "a module its program loads|later b/lib/videoio.so|app_tests"
  "a program not built|rm b/bin/app_tests|app_tests"
  "a test's source alone, before its program is built|later tests/ui/frame_test.cpp|"
  "a file the tests read|later tests/data/photo.json|app_tests fuzz_replay_jpeg ui_tests"
  "a support script|later tests/support/own_home.sh|app_tests fuzz_replay_jpeg ui_tests"
  "the sanitizer options|later tools/sanitizers/lsan.supp|app_tests fuzz_replay_jpeg ui_tests"
  "the check itself|later scripts/check-sanitizers|app_tests fuzz_replay_jpeg ui_tests"
  "a kept crash input edited|later tests/data/fuzz-crashes/jpeg/torn|fuzz_replay_jpeg"
  "an old crash input moved in|cp -p tests/data/fuzz-crashes/jpeg/torn tests/data/fuzz-crashes/jpeg/old && later tests/data/fuzz-crashes/jpeg|fuzz_replay_jpeg"
  "a seed taken away|rm fuzz/corpus/jpeg/seed2|fuzz_replay_jpeg"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name change want <<<"$c"
  setup
  eval "$change"
  got=$("$due_labels" b/programs.txt b/checked | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$want" ]; then
    echo "changed tests: $name: due '$got', want '$want'" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "changed tests: ${#cases[@]} cases ok"
