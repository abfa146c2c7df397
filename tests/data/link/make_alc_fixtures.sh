#!/usr/bin/env bash
# Makes the "alc.zip" archives with which the link's allocation-list reading is tried: the same list in
# each of the text encodings and line ends a controller may carry, zipped by python3's zipfile. Run from
# anywhere; writes next to this script. The archives are committed, so the tests need no python.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import zipfile

lines = [
    ';CPU Torvi-2 5',
    ';Addr Attr  Array Offset Size Scope  Type  Name',
    '0100  00002 1     0     4    global real  Oven_Temp Ofen \u00b0C',
    '0104  00002 3     0     2    global word  Level F\u00fcllstand',
    '0200  00002 1     0     1    global bit   Run',
]

variants = {
    'alc-cp1252-crlf.zip': ('\r\n', 'cp1252', b''),
    'alc-cp1252-cr.zip': ('\r', 'cp1252', b''),
    'alc-cp1252-lf.zip': ('\n', 'cp1252', b''),
    'alc-utf8-bom.zip': ('\n', 'utf-8', b'\xef\xbb\xbf'),
    'alc-utf16le-bom.zip': ('\r\n', 'utf-16-le', b'\xff\xfe'),
    'alc-utf16be-bom.zip': ('\r\n', 'utf-16-be', b'\xfe\xff'),
}
for name, (eol, encoding, bom) in variants.items():
    text = bom + eol.join(lines).encode(encoding) + eol.encode(encoding)
    info = zipfile.ZipInfo('torvi.alc', date_time=(2024, 5, 6, 7, 8, 10))
    info.compress_type = zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(name, 'w') as z:
        z.writestr(info, text)

# A list of header lines only: it yields no variable.
info = zipfile.ZipInfo('torvi.alc', date_time=(2024, 5, 6, 7, 8, 10))
info.compress_type = zipfile.ZIP_DEFLATED
with zipfile.ZipFile('alc-no-variables.zip', 'w') as z:
    z.writestr(info, '\r\n'.join(lines[:2]).encode('cp1252') + b'\r\n')
PY
