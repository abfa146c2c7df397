#!/usr/bin/env bash
# Makes the zip archives the zip container tests read, with the two zip writers plants' tools use:
# Info-ZIP zip and python3's zipfile. Run from anywhere; writes next to this script. The archives are
# committed, so the tests do not need either tool.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The allocation list as a controller keeps it: Windows-1252 text with CR LF line ends.
{
  printf ';CPU Torvi-2 12\r\n'
  printf ';Addr Attr  Array Offset Size Scope  Type  Name\r\n'
  printf '0100  00003 4     0     2    global int  Counts the counts\r\n'
  printf '0108  00006 1     0     4    global real Temperature Temperatur \xb0C\r\n'
  printf '010C  0000E 1     0     4    global long Total Summe in \x80\r\n'
  printf '0110  00002 1     0     1    local  bit  Hidden\r\n'
  for i in $(seq 0 60); do
    printf '%04X  00002 1     0     2    global word Level%d level of tank %d\r\n' $((0x200 + 2 * i)) "$i" "$i"
  done
} >"$work/alc.txt"
cp "$work/alc.txt" alc.txt

(cd "$work" && TZ=UTC touch -t 202401020304.05 alc.txt)
(cd "$work" && zip -q -X -9 deflated.zip alc.txt && zip -q -X -0 stored.zip alc.txt)
# zip writes a data descriptor when its output cannot seek.
(cd "$work" && zip -q -X -9 - alc.txt | cat >descriptor.zip)
(cd "$work" && printf "second member\n" >second.txt && TZ=UTC touch -t 202401020304.05 second.txt && zip -q -X -9 two.zip alc.txt second.txt &&
  printf 'archive comment' | zip -q -z two.zip)
cp "$work/deflated.zip" infozip-deflated.zip
cp "$work/stored.zip" infozip-stored.zip
cp "$work/descriptor.zip" infozip-descriptor.zip
cp "$work/two.zip" infozip-two-members.zip

python3 - "$work/alc.txt" <<'PY'
import io, sys, zipfile

alc = open(sys.argv[1], 'rb').read()
info = zipfile.ZipInfo('alc.txt', date_time=(2024, 1, 2, 3, 4, 6))

def plain(name, method):
    with zipfile.ZipFile(name, 'w') as z:
        info.compress_type = method
        z.writestr(info, alc)

class Unseekable(io.RawIOBase):
    """A stream that cannot seek, so zipfile writes data descriptors."""
    def __init__(self, f):
        self.f = f
    def writable(self):
        return True
    def write(self, b):
        return self.f.write(b)

def streamed(name, method):
    with open(name, 'wb') as f, zipfile.ZipFile(Unseekable(f), 'w', compression=method) as z:
        with z.open('alc.txt', 'w') as m:
            m.write(alc)
        with z.open('second.txt', 'w') as m:
            m.write(b'second member\n')

plain('python-deflated.zip', zipfile.ZIP_DEFLATED)
plain('python-stored.zip', zipfile.ZIP_STORED)
streamed('python-descriptor-deflated.zip', zipfile.ZIP_DEFLATED)
streamed('python-descriptor-stored.zip', zipfile.ZIP_STORED)
PY
