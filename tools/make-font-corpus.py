#!/usr/bin/env python3
"""Writes the font-file fuzz corpus: tiny WOFF and plain fonts, whole and damaged.

usage: tools/make-font-corpus.py <folder>
"""
import struct, sys, zlib, os

def name_table(records):
    storage = b''
    head = b''
    for pid, eid, lid, nid, text in records:
        raw = text.encode('utf-16-be') if pid in (0, 3) else text.encode('ascii')
        head += struct.pack('>6H', pid, eid, lid, nid, len(raw), len(storage))
        storage += raw
    return struct.pack('>3H', 0, len(records), 6 + len(head)) + head + storage

def os2(weight):
    return struct.pack('>HhH', 4, 0, weight) + bytes(90)

def head():
    return struct.pack('>IIII', 0x00010000, 0x00010000, 0, 0x5F0F3CF5) + bytes(38)

def sfnt(tables):
    tags = sorted(tables)
    out = struct.pack('>IHHHH', 0x00010000, len(tags), 16, 0, len(tags) * 16 - 16)
    offset = 12 + 16 * len(tags)
    body = b''
    for t in tags:
        data = tables[t]
        out += struct.pack('>4sIII', t, 0, offset + len(body), len(data))
        body += data + bytes((4 - len(data) % 4) % 4)
    return out + body

def woff(tables, compress=True):
    tags = sorted(tables)
    entries, body = b'', b''
    offset = 44 + 20 * len(tags)
    for t in tags:
        data = tables[t]
        packed = zlib.compress(data)
        if not compress or len(packed) >= len(data):
            packed = data
        entries += struct.pack('>4sIIII', t, offset + len(body), len(packed), len(data), 0)
        body += packed + bytes((4 - len(packed) % 4) % 4)
    total = 44 + len(entries) + len(body)
    header = struct.pack('>4sIIHHIHHIIIII', b'wOFF', 0x00010000, total, len(tags), 0, 0, 1, 0, 0, 0, 0, 0, 0)
    return header + entries + body

def medium():
    return {
        b'name': name_table([(1, 0, 0, 1, 'Tiny Medium'), (1, 0, 0, 2, 'Regular'),
                             (3, 1, 0x409, 1, 'Tiny Medium'), (3, 1, 0x409, 2, 'Regular'),
                             (3, 1, 0x409, 6, 'Tiny-Medium')]),
        b'OS/2': os2(500),
        b'head': head(),
    }

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
files = {
    'medium.woff': woff(medium()),
    'medium-stored.woff': woff(medium(), compress=False),
    'medium.ttf': sfnt(medium()),
    'typographic.ttf': sfnt({b'name': name_table([(3, 1, 0x409, 1, 'Tiny Light'), (3, 1, 0x409, 2, 'Regular'),
                                                  (3, 1, 0x409, 16, 'Tiny'), (3, 1, 0x409, 17, 'Light')]),
                             b'OS/2': os2(300)}),
    'truncated.woff': woff(medium())[:60],
}
bad = bytearray(woff(medium()))
bad[44 + 8:44 + 12] = struct.pack('>I', 0x7FFFFFF0)   # first table packed past the end
files['table-outside.woff'] = bytes(bad)
bad = bytearray(woff(medium()))
bad[12:14] = struct.pack('>H', 0xFFFF)                 # table count past the directory
files['many-tables.woff'] = bytes(bad)
bad = bytearray(woff(medium()))
bad[44 + 12:44 + 16] = struct.pack('>I', 0x7FFFFFF0)   # unpacks to more than a font may hold
files['huge-table.woff'] = bytes(bad)
bad = bytearray(woff(medium()))
start = struct.unpack('>I', bad[44 + 4:44 + 8])[0]
bad[start + 2:start + 10] = b'\xff' * 8                # damaged deflate stream
files['bad-zlib.woff'] = bytes(bad)
bad = bytearray(sfnt(medium()))
bad[12 + 12:12 + 16] = struct.pack('>I', 0xFFFF)      # a table longer than the file
files['table-outside.ttf'] = bytes(bad)
files['garbage'] = b'wOFF' + bytes(range(200))
for name, data in files.items():
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)
