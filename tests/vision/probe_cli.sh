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
# of pixels; a PNG, a BMP, and the JPEG again under a PNG's name; a TIFF giving its size in
# signed fields; a PBM whose first number ends at a letter; a PFM whose first number runs past
# the 2048 bytes its reader takes), a DICOM picture of 9000x9000, a QOI picture of 16000x16000 that no image
# reader takes, and small pictures padded to 5 GB (taking no room on disk), under a 6 GB
# address-space limit: each refused with a clear line, or read no further than its picture,
# and the probe ends normally, never near a gigabyte resident. So are pictures of 8000x8000,
# within the pixel cap, whose decoders hold wide samples: floats (PFM, Radiance), 32-bit planes
# (JPEG 2000), a 16-bit RGBA TIFF in one strip with its directory after it, a progressive CMYK
# JPEG with Exif data and its frame header past a megabyte of metadata (each refused for the
# bytes its decoding takes), and a recording of one 16000x16000 frame (a YUV4MPEG stream).
python3 - "$tmp" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
b = bytearray(open('/usr/lib/python3/dist-packages/skimage/data/rocket.jpg', 'rb').read())
open(out + '/long.jpg', 'wb').write(b)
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
def png(w, h, rows):
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
open(out + '/huge.png', 'wb').write(png(65535, 65535, b'\0'))
open(out + '/long.png', 'wb').write(png(64, 64, b'\0' * (64 * 193)))
open(out + '/huge.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 54, 0, 0, 54) +
    struct.pack('<IiiHHIIiiII', 40, 100000, 100000, 1, 24, 0, 0, 2835, 2835, 0, 0))
for name, kind in (('sshort', 8), ('slong', 9)):
    entries = [(256, kind, 20000), (257, kind, 20000), (258, 3, 8), (259, 3, 1), (262, 3, 1),
               (273, 4, 8 + 2 + 12 * 8 + 4), (277, 3, 1), (279, 4, 1200000)]
    ifd = struct.pack('<H', len(entries)) + b''.join(
        struct.pack('<HHI', tag, t, 1) + (struct.pack('<HH', v, 0) if t in (3, 8) else struct.pack('<I', v))
        for tag, t, v in entries) + struct.pack('<I', 0)
    open(out + '/' + name + '.tiff', 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd + bytes(1200000))
open(out + '/letter.pbm', 'wb').write(b'P4\n20000z 20000\n' + bytes(4096))
open(out + '/long.pfm', 'wb').write(b'PF\n' + b'0' * 2044 + b'90009000\n-1.0\n' + bytes(4096))
# QOI: runs of 62 pixels, as many as 16000x16000 takes, and the end mark.
open(out + '/runs.qoi', 'wb').write(b'qoif' + struct.pack('>IIBB', 16000, 16000, 3, 0) +
    b'\xfd' * (16000 * 16000 // 62) + bytes([0xc0 | (16000 * 16000 % 62 - 1)]) + bytes(7) + b'\1')
# DICOM: the file meta group, the picture's description and its pixels (9000x9000, 8 bits).
def element(group, number, vr, value):
    long = vr in (b'OB', b'OW')
    return (struct.pack('<HH', group, number) + vr + (b'\0\0' + struct.pack('<I', len(value)) if long
            else struct.pack('<H', len(value))) + value)
def uid(text):
    text = text.encode()
    return text + b'\0' * (len(text) % 2)
us = lambda v: struct.pack('<H', v)
meta = (element(2, 1, b'OB', b'\0\1') + element(2, 2, b'UI', uid('1.2.840.10008.5.1.4.1.1.7')) +
        element(2, 3, b'UI', uid('1.2.3.4')) + element(2, 0x10, b'UI', uid('1.2.840.10008.1.2.1')))
dicom = (bytes(128) + b'DICM' + element(2, 0, b'UL', struct.pack('<I', len(meta))) + meta +
         element(8, 0x16, b'UI', uid('1.2.840.10008.5.1.4.1.1.7')) + element(8, 0x18, b'UI', uid('1.2.3.4')) +
         element(0x28, 2, b'US', us(1)) + element(0x28, 4, b'CS', b'MONOCHROME2 ') +
         element(0x28, 0x10, b'US', us(9000)) + element(0x28, 0x11, b'US', us(9000)) +
         element(0x28, 0x100, b'US', us(8)) + element(0x28, 0x101, b'US', us(8)) +
         element(0x28, 0x102, b'US', us(7)) + element(0x28, 0x103, b'US', us(0)) +
         struct.pack('<HH', 0x7fe0, 0x10) + b'OB\0\0' + struct.pack('<I', 9000 * 9000))
with open(out + '/huge.dcm', 'wb') as f:
    f.write(dicom)
    f.truncate(len(dicom) + 9000 * 9000)
def sparse(name, head, size, tail=b''):
    with open(out + '/' + name, 'wb') as f:
        f.write(head)
        f.truncate(len(head) + size)
        f.seek(0, 2)
        f.write(tail)
n = 8000
sparse('wide.pfm', b'PF\n%d %d\n-1.0\n' % (n, n), n * n * 12)
sparse('wide.hdr', b'#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n' % (n, n), n * n * 4)
entries = [(256, 4, n), (257, 4, n), (258, 3, None), (259, 3, 1), (262, 3, 2), (273, 4, 8),
           (277, 3, 4), (278, 4, n), (279, 4, n * n * 8), (338, 3, 2)]
at = 8 + n * n * 8
ifd = struct.pack('<H', len(entries)) + b''.join(
    struct.pack('<HHII', tag, t, 4, at + 2 + 12 * len(entries) + 4) if v is None else
    struct.pack('<HHI', tag, t, 1) + (struct.pack('<HH', v, 0) if t == 3 else struct.pack('<I', v))
    for tag, t, v in entries) + struct.pack('<I', 0) + struct.pack('<4H', 16, 16, 16, 16)
sparse('wide.tiff', b'II*\0' + struct.pack('<I', at), n * n * 8, ifd)
def segment(marker, body):
    return struct.pack('>HH', marker, len(body) + 2) + body
siz = struct.pack('>HIIIIIIIIH', 0, n, n, 0, 0, n, n, 0, 0, 3) + bytes([7, 1, 1]) * 3
cod = bytes([0, 0, 0, 1, 0, 0, 4, 4, 0, 1])
open(out + '/wide.j2k', 'wb').write(
    b'\xff\x4f' + segment(0xff51, siz) + segment(0xff52, cod) + segment(0xff5c, b'\x40\x40') +
    struct.pack('>HHHIBB', 0xff90, 10, 0, 17, 0, 1) + b'\xff\x93' + bytes(3) + b'\xff\xd9')
exif = segment(0xffe1, b'Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x01\0\0\0\0\0\0')
metadata = segment(0xffe2, bytes(65000)) * 17
frame = struct.pack('>BHHB', 8, n, n, 4) + b''.join(bytes([i + 1, 0x11, 0]) for i in range(4))
scan = bytes([4]) + b''.join(bytes([i + 1, 0]) for i in range(4)) + bytes(3)
open(out + '/cmyk.jpg', 'wb').write(
    b'\xff\xd8' + exif + metadata + segment(0xffee, b'Adobe\0\x64\0\0\0\0\0') +
    segment(0xffdb, bytes(1) + bytes([1] * 64)) + segment(0xffc2, frame) +
    segment(0xffc4, bytes([0, 1] + [0] * 15 + [0])) + segment(0xffda, scan) + bytes(16) + b'\xff\xd9')
sparse('big.y4m', b'YUV4MPEG2 W16000 H16000 F15:1 Ip A1:1 C420jpeg\nFRAME\n', 16000 * 16000 * 3 // 2)
# An 8-bit picture at the cap, read: 8000x8000 of grey.
open(out + '/cap.png', 'wb').write(png(n, n, (b'\0' + bytes([128]) * (n * 3)) * n))
PY
truncate -s 5G "$tmp/long.png" "$tmp/long.jpg"
refused() { echo " ($tmp/$1: refused, it declares ${2}more than 64 megapixels)"; }
decodes() { echo " ($tmp/$1: refused, it declares 8000x8000 pixels, $2 MB to decode, more than 448 MB)"; }
# Each still and what the probe's source line says of it after "images <path>" (after
# "video <path>" where a third field says so).
cases=(
  "huge.jpg|$(refused huge.jpg '65500x65500 pixels, ')"
  "huge.png|$(refused huge.png '65535x65535 pixels, ')"
  "huge.bmp|$(refused huge.bmp '100000x100000 pixels, ')"
  "jpeg.png|$(refused jpeg.png '65500x65500 pixels, ')"
  "sshort.tiff|$(refused sshort.tiff '20000x20000 pixels, ')"
  "slong.tiff|$(refused slong.tiff '20000x20000 pixels, ')"
  "letter.pbm|$(refused letter.pbm '20000x20000 pixels, ')"
  "long.pfm|$(refused long.pfm '9000x9000 pixels, ')"
  "huge.dcm|$(refused huge.dcm '9000x9000 pixels, ')"
  "runs.qoi| ($tmp/runs.qoi: unreadable, no reader takes it)"
  "long.png|"
  "long.jpg|"
  "wide.pfm|$(decodes wide.pfm 1728)"
  "wide.hdr|$(decodes wide.hdr 960)"
  "wide.tiff|$(decodes wide.tiff 704)"
  "wide.j2k|$(decodes wide.j2k 961)"
  "cmyk.jpg|$(decodes cmyk.jpg 704)"
  "big.y4m|$(refused big.y4m '16000x16000 pixels, ')|video"
)
for c in "${cases[@]}"; do
  file=$tmp/${c%%|*}
  kind=images
  rest=${c#*|}
  [[ $rest == *"|"* ]] && { kind=${rest##*|}; rest=${rest%|*}; }
  c="${c%%|*}|$rest"
  # The source line tells what became of the still only once it has been opened: a run that
  # ended before (the module and a reader loading, a DICOM file read whole) is tried again
  # with more time, then far more.
  for seconds in 1 8 60; do
    # A 6 GB address-space limit; AddressSanitizer reserves far more than that for itself, so
    # a sanitizer build is given the same ceiling as its largest allowed allocation instead.
    if [ -n "${ASAN_OPTIONS:-}" ]; then
      out=$(ASAN_OPTIONS="$ASAN_OPTIONS:max_allocation_size_mb=6000:allocator_may_return_null=1" \
            SORVELIMAK_CAMERA=$file PROBE_SECONDS=$seconds "$bin" --probe 2>&1); rc=$?
    else
      # The probe's largest resident size follows its output on a line of its own.
      out=$(ulimit -v 6000000; SORVELIMAK_CAMERA=$file PROBE_SECONDS=$seconds \
            /usr/bin/time -f "max resident kB %M" "$bin" --probe 2>&1); rc=$?
    fi
    echo "$out" | grep -qxF "probe source $kind $file${c#*|}" && break
  done
  [ $rc -eq 0 ] || { echo "$out" | tail -5; echo "FAIL: probe on $file exited $rc"; exit 1; }
  echo "$out" | grep -qxF "probe source $kind $file${c#*|}" \
      || { echo "$out" | tail -5; echo "FAIL: no source line for $file"; exit 1; }
  if [ -z "${ASAN_OPTIONS:-}" ]; then
    rss=$(echo "$out" | sed -n 's/^max resident kB //p')
    [ -n "$rss" ] && [ "$rss" -lt 700000 ] || { echo "FAIL: probe on $file held $rss kB resident"; exit 1; }
  fi
done

# A FIFO as the camera (its open would wait for a writer for ever) and a JPEG of endless scans
# (one DC scan and 2,000 end-of-band refinements over 8000x8000: a decoder walks every block in
# each, some 60 ms a scan): the probe ends within its time and a few seconds more (a stuck
# reader is left behind), its summary saying why it read no frame.
mkfifo "$tmp/pipe.mp4"
python3 - "$tmp/scans.jpg" <<'PY'
import struct, sys
def segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack('>H', len(body) + 2) + body
def bits(values):
    out, acc, n = bytearray(), 0, 0
    for value, length in values + [(0xFF, (8 - sum(l for _, l in values) % 8) % 8)]:
        for i in range(length - 1, -1, -1):
            acc, n = acc << 1 | (value >> i & 1), n + 1
            if n == 8:
                out += bytes([acc]) + (b'\0' if acc == 0xFF else b'')
                acc, n = 0, 0
    return bytes(out)
side, blocks = 8000, 1000 * 1000
runs = []
for start in range(0, blocks, 32767):
    run = min(32767, blocks - start)
    r = run.bit_length() - 1
    runs += [(r, 4), (run - (1 << r), r)]
data = (b'\xff\xd8' + segment(0xDB, bytes([0] + [1] * 64)) +
        segment(0xC2, struct.pack('>BHHB', 8, side, side, 1) + b'\x01\x11\x00') +
        segment(0xC4, bytes([0x00, 1] + [0] * 15 + [0])) +
        segment(0xC4, bytes([0x10, 0, 0, 0, 15] + [0] * 12) + bytes(r << 4 for r in range(15))) +
        segment(0xDA, b'\x01\x01\x00\x00\x00\x00') + bits([(0, 1)] * blocks) +
        (segment(0xDA, b'\x01\x01\x00\x01\x3f\x10') + bits(runs)) * 2000 + b'\xff\xd9')
open(sys.argv[1], 'wb').write(data)
PY
# Each file, its source line and why no frame was read (patterns: a machine fast enough may be
# done with the hundred scans it decodes within the time; on a busy one the decoder may not have
# said what it opened yet, and the source is named as the file given).
held=(
  "pipe.mp4;probe source $tmp/pipe.mp4: refused, it is a FIFO, not a regular file;the source did not open"
  "scans.jpg;probe source (images $tmp/scans.jpg( \($tmp/scans.jpg: unreadable, a JPEG of more than 100 scans\))?|file $tmp/scans.jpg);the source (was still opening after [0-9.]+ s|did not open)"
)
for h in "${held[@]}"; do
  IFS=';' read -r file source why <<<"$h"
  # A busy machine may start the probe, or load its decoders, slowly: a run past the bound, or
  # one whose time was up before a FIFO's refusal came, is tried once more with more time.
  for seconds in 2 10; do
    start=$(date +%s%N)
    out=$(SORVELIMAK_CAMERA=$tmp/$file PROBE_SECONDS=$seconds timeout 60 "$bin" --probe 2>&1); rc=$?
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    bound=$(( seconds * 1000 + 3000 ))
    [ $took -lt $bound ] && echo "$out" | grep -qE "^probe done .*\(($why)\)$" && break
  done
  echo "$file: ended after $took ms, given $seconds s"
  [ $rc -eq 0 ] || { echo "$out" | tail -5; echo "FAIL: probe on $file exited $rc"; exit 1; }
  [ $took -lt $bound ] || { echo "FAIL: probe on $file took $took ms"; exit 1; }
  echo "$out" | grep -qxE "$source" || { echo "$out" | tail -5; echo "FAIL: no source line for $file"; exit 1; }
  echo "$out" | grep -qxE "probe done frames=0 faces=0 shoulders=0 ratios=0 side=0/0 \(($why)\)" \
      || { echo "$out" | tail -5; echo "FAIL: no reason for $file"; exit 1; }
done
# A file given as the camera that is not there is said at once, with its path and why (not
# waited on for 30 seconds as a permission); recordings the video reader cannot open are said
# by the summary and one line of the program's own with why, the video libraries' own messages
# (FFmpeg's, GStreamer's, OpenCV's) kept out of the probe's output.
out=$(SORVELIMAK_CAMERA=$tmp/gone.jpg PROBE_SECONDS=2 timeout 60 "$bin" --probe 2>&1); rc=$?
[ $rc -eq 1 ] || { echo "$out" | tail -5; echo "FAIL: probe on a missing file exited $rc"; exit 1; }
echo "$out" | tail -1 | grep -qxF "probe no camera: $tmp/gone.jpg: cannot be read, No such file or directory" \
    || { echo "$out" | tail -5; echo "FAIL: no line for a missing file"; exit 1; }
python3 - "$tmp" <<'PY'
import struct, sys
out = sys.argv[1]
open(out + '/broken.mp4', 'wb').write(struct.pack('>I', 24) + b'ftypisom\0\0\2\0isomiso2' +
                                     struct.pack('>I', 16) + b'mdat' + bytes(8) + b'garbage' * 100)
open(out + '/broken.avi', 'wb').write(b'RIFF' + struct.pack('<I', 1000) + b'AVI LIST' + bytes(200))
PY
# Damaged and left long ago: no recorder's first bytes, whose head is read once more come.
touch -d '1 hour ago' "$tmp/broken.mp4" "$tmp/broken.avi"
for file in broken.mp4 broken.avi; do
  out=$(SORVELIMAK_CAMERA=$tmp/$file PROBE_SECONDS=2 timeout 60 "$bin" --probe 2>&1); rc=$?
  [ $rc -eq 0 ] || { echo "$out" | tail -5; echo "FAIL: probe on $file exited $rc"; exit 1; }
  echo "$out" | grep -q '^probe done frames=0 .* (the source ' || { echo "$out" | tail -5; echo "FAIL: no summary for $file"; exit 1; }
  echo "$out" | grep -q "^camera decoder says: $tmp/$file: unreadable, " || { echo "$out" | tail -5; echo "FAIL: no reason said for $file"; exit 1; }
  # The program's own word that it reads the file again once it changes is no library's noise.
  others=$(echo "$out" | grep -v -e '^probe ' -e '^QStandardPaths: ' -e "^camera decoder says: $tmp/$file: unreadable, " \
           -e "^camera: video $tmp/$file (.*) ended; it is opened again while wanted, its file read again once it has changed$")
  [ -z "$others" ] || { echo "$others"; echo "FAIL: the probe on $file printed more than its own lines"; exit 1; }
done

# The 8-bit still at the cap is read, and frame after frame handed on as that one picture,
# within the same bound.
if [ -z "${ASAN_OPTIONS:-}" ]; then
  for seconds in 20 60 200; do
    out=$(ulimit -v 6000000; SORVELIMAK_CAMERA=$tmp/cap.png PROBE_SECONDS=$seconds \
          /usr/bin/time -f "max resident kB %M" "$bin" --probe 2>&1); rc=$?
    echo "$out" | grep -Eq '^probe done frames=([2-9]|[1-9][0-9]+) ' && break
  done
  [ $rc -eq 0 ] || { echo "$out" | tail -5; echo "FAIL: probe on the still at the cap exited $rc"; exit 1; }
  echo "$out" | grep -qxF "probe source images $tmp/cap.png" || { echo "$out" | tail -5; echo "FAIL: the still at the cap was not read"; exit 1; }
  echo "$out" | grep -Eq '^probe done frames=([2-9]|[1-9][0-9]+) ' || { echo "$out" | tail -5; echo "FAIL: fewer than two frames of the still at the cap"; exit 1; }
  rss=$(echo "$out" | sed -n 's/^max resident kB //p')
  [ -n "$rss" ] && [ "$rss" -lt 700000 ] || { echo "FAIL: probe on the still at the cap held $rss kB resident"; exit 1; }
fi

if ls /dev/video* >/dev/null 2>&1; then echo "a camera is attached: skipping the no-camera case"; exit 0; fi
out=$(env -u SORVELIMAK_CAMERA PROBE_SECONDS=1 "$bin" --probe 2>&1); rc=$?
[ $rc -eq 1 ] || { echo "FAIL: probe without a camera exited $rc"; exit 1; }
echo "$out" | tail -1 | grep -qx 'probe no camera permission' || { echo "FAIL: no permission line"; exit 1; }
echo "probe cli: ok"
