#!/usr/bin/env bash
# The probe mode end to end: the real models on a still photo, then without any camera.
set -u
bin=$1
photo=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
export QT_QPA_PLATFORM=offscreen
# The probe locks itself in, making its settings and cache folders and its autostart entry
# first: a home of its own keeps them out of the user's.
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME SORVELIMAK_CONFIG_DIR
mkdir "$HOME"
# The probe reads for a fixed time; a busy machine may spend all of it loading the models, so a
# run that saw no frame at all is tried once more with far more time.
for seconds in 8 90; do
    out=$(SORVELIMAK_CAMERA=$photo PROBE_SECONDS=$seconds "$bin" --probe 2>&1); rc=$?
    echo "$out" | grep -q '^probe done frames=0 ' || break
done
echo "$out" | grep -v '^libpng' | head -8
[ $rc -eq 0 ] || { echo "FAIL: probe on a photo exited $rc"; exit 1; }
echo "$out" | grep -Eq '^probe start sandboxed=(true|false) lid=' || { echo "FAIL: no start line"; exit 1; }
echo "$out" | grep -Eq '^probe frame 1 size=512x512 ipd=[1-9][0-9]* top=yes torso=[1-9]' || { echo "FAIL: no face read"; exit 1; }
echo "$out" | grep -Eq '^probe done frames=[1-9][0-9]* faces=[1-9]' || { echo "FAIL: no summary"; exit 1; }
echo "$out" | grep -Eq '^probe source images .*astronaut.png$' || { echo "FAIL: no source line"; exit 1; }

# Pictures whose headers declare far more than is ever decoded (a JPEG of 65500x65500, 12.8 GB
# of pixels; a PNG, a BMP, and the JPEG again under a PNG's name), under a 6 GB address-space
# limit: each refused with a clear line, and the probe ends normally.
python3 - "$tmp" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
b = bytearray(open('/usr/lib/python3/dist-packages/skimage/data/rocket.jpg', 'rb').read())
i = 2
while b[i] == 0xFF:
    marker, length = b[i + 1], b[i + 2] << 8 | b[i + 3]
    if marker in (0xC0, 0xC1, 0xC2):
        b[i + 5:i + 9] = bytes([0xFF, 0xDC, 0xFF, 0xDC])
        break
    i += 2 + length
open(out + '/huge.jpg', 'wb').write(b)
open(out + '/jpeg.png', 'wb').write(b)
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
open(out + '/huge.png', 'wb').write(b'\x89PNG\r\n\x1a\n' +
    chunk(b'IHDR', struct.pack('>IIBBBBB', 65535, 65535, 8, 2, 0, 0, 0)) +
    chunk(b'IDAT', zlib.compress(b'\0')) + chunk(b'IEND', b''))
open(out + '/huge.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 54, 0, 0, 54) +
    struct.pack('<IiiHHIIiiII', 40, 100000, 100000, 1, 24, 0, 0, 2835, 2835, 0, 0))
PY
for still in huge.jpg:65500x65500 huge.png:65535x65535 huge.bmp:100000x100000 jpeg.png:65500x65500; do
  file=$tmp/${still%%:*}
  # A 6 GB address-space limit; AddressSanitizer reserves far more than that for itself, so a
  # sanitizer build is given the same ceiling as its largest allowed allocation instead.
  if [ -n "${ASAN_OPTIONS:-}" ]; then
    out=$(ASAN_OPTIONS="$ASAN_OPTIONS:max_allocation_size_mb=6000:allocator_may_return_null=1" \
          SORVELIMAK_CAMERA=$file PROBE_SECONDS=1 "$bin" --probe 2>&1); rc=$?
  else
    out=$(ulimit -v 6000000; SORVELIMAK_CAMERA=$file PROBE_SECONDS=1 "$bin" --probe 2>&1); rc=$?
  fi
  [ $rc -eq 0 ] || { echo "$out" | tail -5; echo "FAIL: probe on $file exited $rc"; exit 1; }
  echo "$out" | grep -qF "probe source images $file ($file: refused, it declares ${still#*:} pixels, more than 64 megapixels)" \
      || { echo "$out" | tail -5; echo "FAIL: no refusal line for $file"; exit 1; }
done

if ls /dev/video* >/dev/null 2>&1; then echo "a camera is attached: skipping the no-camera case"; exit 0; fi
out=$(env -u SORVELIMAK_CAMERA PROBE_SECONDS=1 "$bin" --probe 2>&1); rc=$?
[ $rc -eq 1 ] || { echo "FAIL: probe without a camera exited $rc"; exit 1; }
echo "$out" | tail -1 | grep -qx 'probe no camera permission' || { echo "FAIL: no permission line"; exit 1; }
echo "probe cli: ok"
