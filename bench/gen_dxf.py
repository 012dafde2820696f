#!/usr/bin/env python3
"""Writes a large R2000 drawing as ASCII DXF and as binary DXF.

The drawing holds lines, circles, arcs, lightweight polylines and texts on
100 layers, with the header, tables, blocks and objects a CAD program
writes. With --mix full it also holds multi-line texts, inserts of ten
blocks (every other one with two attributes), hatches (bulged polyline
paths with a pattern, and solid edge paths of lines and arcs) and cubic
splines. Both files carry the same groups, so their reads can be compared.

    gen_dxf.py OUT_DIR [--mb 100] [--mix basic|full]
        ->  OUT_DIR/bench_ascii.dxf, OUT_DIR/bench_binary.dxf
"""
import argparse
import os
import random
import struct

LAYERS = 100
BLOCKS = 10


def value_kind(code):
    """How a group code's value is stored in binary DXF."""
    ranges = [
        ((10, 59), "d"), ((110, 149), "d"), ((210, 239), "d"), ((460, 469), "d"), ((1010, 1059), "d"),
        ((60, 79), "h"), ((170, 179), "h"), ((270, 289), "h"), ((370, 389), "h"), ((400, 409), "h"), ((1060, 1070), "h"),
        ((90, 99), "i"), ((420, 429), "i"), ((440, 459), "i"), ((1071, 1071), "i"),
        ((160, 169), "q"), ((290, 299), "?"), ((310, 319), "b"), ((1004, 1004), "b"),
    ]
    for (lo, hi), kind in ranges:
        if lo <= code <= hi:
            return kind
    return "s"


class Writer:
    def __init__(self, ascii_file, binary_file):
        self.a = ascii_file
        self.b = binary_file
        self.b.write(b"AutoCAD Binary DXF\r\n\x1a\x00")
        self.abuf = []
        self.bbuf = []
        self.handle = 0x100

    def next_handle(self):
        self.handle += 1
        return "%X" % self.handle

    def group(self, code, value):
        kind = value_kind(code)
        if kind == "d":
            text = repr(float(value))
            packed = struct.pack("<d", float(value))
        elif kind in "hiq":
            text = str(int(value))
            packed = struct.pack("<" + kind, int(value))
        elif kind == "?":
            text = str(int(value))
            packed = struct.pack("<B", 1 if value else 0)
        else:
            text = str(value)
            packed = text.encode("cp1252") + b"\x00"
        self.abuf.append("%3d\n%s\n" % (code, text))
        self.bbuf.append(struct.pack("<H", code) + packed)
        if len(self.abuf) > 4096:
            self.flush()

    def groups(self, *pairs):
        for code, value in pairs:
            self.group(code, value)

    def flush(self):
        self.a.write("".join(self.abuf).encode("cp1252"))
        self.b.write(b"".join(self.bbuf))
        self.abuf.clear()
        self.bbuf.clear()


def entity_head(w, kind, layer, subclass):
    w.groups((0, kind), (5, w.next_handle()), (330, "1F"), (100, "AcDbEntity"), (8, "L%02d" % layer), (100, subclass))


def write_block(w, i):
    """Block B{i}: a square, a circle and an attribute definition."""
    w.groups((0, "BLOCK"), (5, "%X" % (0x60 + 2 * i)), (330, "%X" % (0x40 + i)), (100, "AcDbEntity"), (8, "0"),
             (100, "AcDbBlockBegin"), (2, "B%d" % i), (70, 2), (10, 0.0), (20, 0.0), (30, 0.0), (3, "B%d" % i),
             (1, ""))
    for k, (x0, y0, x1, y1) in enumerate([(0, 0, 10, 0), (10, 0, 10, 10), (10, 10, 0, 10), (0, 10, 0, 0)]):
        w.groups((0, "LINE"), (5, "%X" % (0x80 + 8 * i + k)), (330, "%X" % (0x40 + i)), (100, "AcDbEntity"),
                 (8, "0"), (100, "AcDbLine"), (10, x0), (20, y0), (30, 0.0), (11, x1), (21, y1), (31, 0.0))
    w.groups((0, "CIRCLE"), (5, "%X" % (0x80 + 8 * i + 4)), (330, "%X" % (0x40 + i)), (100, "AcDbEntity"), (8, "0"),
             (100, "AcDbCircle"), (10, 5.0), (20, 5.0), (30, 0.0), (40, 2.0 + i))
    w.groups((0, "ATTDEF"), (5, "%X" % (0x80 + 8 * i + 5)), (330, "%X" % (0x40 + i)), (100, "AcDbEntity"),
             (8, "0"), (100, "AcDbText"), (10, 0.0), (20, -3.0), (30, 0.0), (40, 2.0), (1, "?"),
             (100, "AcDbAttributeDefinition"), (3, "Number?"), (2, "NUMBER"), (70, 0))
    w.groups((0, "ENDBLK"), (5, "%X" % (0x61 + 2 * i)), (330, "%X" % (0x40 + i)), (100, "AcDbEntity"), (8, "0"),
             (100, "AcDbBlockEnd"))


def write_full_kind(w, rnd, kind, n, layer, x, y):
    """One of the entities of the full mix; `kind` 5 to 8."""
    if kind == 5:
        entity_head(w, "MTEXT", layer, "AcDbMText")
        w.groups((10, x), (20, y), (30, 0.0), (40, 2.5), (41, 60.0), (71, 1 + n % 9), (72, 5),
                 (1, "{\\fArial|b1;Note %d}\\Psecond line with %%%%d and \\U+00E9" % n), (7, "Standard"),
                 (11, 1.0), (21, 0.0), (31, 0.0))
    elif kind == 6:
        block = (n // 9) % BLOCKS
        with_attribs = (n // 9) % 2 == 0
        entity_head(w, "INSERT", layer, "AcDbBlockReference")
        handle = "%X" % w.handle
        if with_attribs:
            w.group(66, 1)
        w.groups((2, "B%d" % block), (10, x), (20, y), (30, 0.0), (41, 1.5), (42, 1.5), (43, 1.0),
                 (50, rnd.uniform(0, 360)))
        if with_attribs:
            for tag, value in (("NUMBER", str(n)), ("NOTE", "door %d" % (n % 50))):
                w.groups((0, "ATTRIB"), (5, w.next_handle()), (330, handle), (100, "AcDbEntity"), (8, "L%02d" % layer),
                         (100, "AcDbText"), (10, x), (20, y - 3.0), (30, 0.0), (40, 2.0), (1, value),
                         (100, "AcDbAttribute"), (2, tag), (70, 0))
            w.groups((0, "SEQEND"), (5, w.next_handle()), (330, handle), (100, "AcDbEntity"), (8, "L%02d" % layer))
    elif kind == 7:
        entity_head(w, "HATCH", layer, "AcDbHatch")
        w.groups((10, 0.0), (20, 0.0), (30, 0.0), (210, 0.0), (220, 0.0), (230, 1.0))
        if (n // 9) % 2 == 0:
            # A bulged polyline path with the ANSI31 pattern.
            w.groups((2, "ANSI31"), (70, 0), (71, 0), (91, 1), (92, 3), (72, 1), (73, 1), (93, 4))
            for dx, dy, bulge in ((0, 0, 0.0), (20, 0, 0.4), (20, 15, 0.0), (0, 15, -0.4)):
                w.groups((10, x + dx), (20, y + dy), (42, bulge))
            w.groups((97, 0), (75, 0), (76, 1), (52, 0.0), (41, 1.0), (77, 0), (78, 1), (53, 45.0), (43, 0.0),
                     (44, 0.0), (45, -0.0883883476483184), (46, 0.0883883476483184), (79, 0), (98, 1),
                     (10, x + 5.0), (20, y + 5.0))
        else:
            # A solid edge path: three lines and an arc.
            w.groups((2, "SOLID"), (70, 1), (71, 0), (91, 1), (92, 1), (93, 4),
                     (72, 1), (10, x), (20, y), (11, x + 20.0), (21, y),
                     (72, 1), (10, x + 20.0), (20, y), (11, x + 20.0), (21, y + 20.0),
                     (72, 2), (10, x + 10.0), (20, y + 20.0), (40, 10.0), (50, 0.0), (51, 180.0), (73, 1),
                     (72, 1), (10, x), (20, y + 20.0), (11, x), (21, y),
                     (97, 0), (75, 0), (76, 1), (98, 1), (10, x + 5.0), (20, y + 5.0))
    else:
        entity_head(w, "SPLINE", layer, "AcDbSpline")
        w.groups((210, 0.0), (220, 0.0), (230, 1.0), (70, 8), (71, 3), (72, 11), (73, 7), (74, 0),
                 (42, 1e-10), (43, 1e-10))
        for k in (0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4):
            w.group(40, float(k))
        for k in range(7):
            w.groups((10, x + k * 5.0), (20, y + rnd.uniform(-10, 10)), (30, 0.0))


def write_drawing(w, target_bytes, mix="basic"):
    rnd = random.Random(7)
    full = mix == "full"
    if full:
        # Above the fixed handles of the tables, blocks and layouts (up to 1A0).
        w.handle = 0x1000
    w.groups((0, "SECTION"), (2, "HEADER"), (9, "$ACADVER"), (1, "AC1015"), (9, "$DWGCODEPAGE"), (3, "ANSI_1252"),
             (9, "$INSUNITS"), (70, 4), (9, "$EXTMIN"), (10, 0.0), (20, 0.0), (30, 0.0),
             (9, "$EXTMAX"), (10, 10000.0), (20, 10000.0), (30, 0.0), (0, "ENDSEC"))
    w.groups((0, "SECTION"), (2, "TABLES"), (0, "TABLE"), (2, "LTYPE"), (5, "5"), (70, 1),
             (0, "LTYPE"), (5, "14"), (100, "AcDbSymbolTableRecord"), (100, "AcDbLinetypeTableRecord"),
             (2, "Continuous"), (70, 0), (3, "Solid line"), (72, 65), (73, 0), (40, 0.0), (0, "ENDTAB"))
    w.groups((0, "TABLE"), (2, "LAYER"), (5, "2"), (70, LAYERS))
    for i in range(LAYERS):
        w.groups((0, "LAYER"), (5, w.next_handle()), (100, "AcDbSymbolTableRecord"), (100, "AcDbLayerTableRecord"),
                 (2, "L%02d" % i), (70, 0), (62, 1 + i % 255), (6, "Continuous"), (370, -3))
    w.groups((0, "ENDTAB"), (0, "TABLE"), (2, "STYLE"), (5, "3"), (70, 1),
             (0, "STYLE"), (5, "11"), (2, "Standard"), (70, 0), (40, 0.0), (41, 1.0), (50, 0.0), (3, "txt"),
             (0, "ENDTAB"), (0, "TABLE"), (2, "BLOCK_RECORD"), (5, "1"), (70, 2),
             (0, "BLOCK_RECORD"), (5, "1F"), (2, "*Model_Space"), (0, "BLOCK_RECORD"), (5, "1B"), (2, "*Paper_Space"))
    if full:
        for i in range(BLOCKS):
            w.groups((0, "BLOCK_RECORD"), (5, "%X" % (0x40 + i)), (330, "1"), (100, "AcDbSymbolTableRecord"),
                     (100, "AcDbBlockTableRecord"), (2, "B%d" % i))
    w.groups((0, "ENDTAB"), (0, "ENDSEC"))
    w.groups((0, "SECTION"), (2, "BLOCKS"),
             (0, "BLOCK"), (5, "20"), (330, "1F"), (8, "0"), (2, "*Model_Space"), (70, 0), (10, 0.0), (20, 0.0), (30, 0.0),
             (0, "ENDBLK"), (5, "21"), (8, "0"),
             (0, "BLOCK"), (5, "1C"), (330, "1B"), (8, "0"), (2, "*Paper_Space"), (70, 0), (10, 0.0), (20, 0.0), (30, 0.0),
             (0, "ENDBLK"), (5, "1D"), (8, "0"))
    if full:
        for i in range(BLOCKS):
            write_block(w, i)
    w.groups((0, "ENDSEC"))
    w.groups((0, "SECTION"), (2, "ENTITIES"))
    written = 0
    n = 0
    while True:
        if n % 1000 == 0:
            w.flush()
            written = w.a.tell()
            if written >= target_bytes:
                break
        layer = n % LAYERS
        x = rnd.uniform(0, 10000)
        y = rnd.uniform(0, 10000)
        kind = n % (9 if full else 5)
        if kind == 0:
            entity_head(w, "LINE", layer, "AcDbLine")
            w.groups((10, x), (20, y), (30, 0.0), (11, x + rnd.uniform(-50, 50)), (21, y + rnd.uniform(-50, 50)), (31, 0.0))
        elif kind == 1:
            entity_head(w, "CIRCLE", layer, "AcDbCircle")
            w.groups((10, x), (20, y), (30, 0.0), (40, rnd.uniform(1, 20)))
        elif kind == 2:
            entity_head(w, "ARC", layer, "AcDbCircle")
            w.groups((10, x), (20, y), (30, 0.0), (40, rnd.uniform(1, 20)), (100, "AcDbArc"),
                     (50, rnd.uniform(0, 360)), (51, rnd.uniform(0, 360)))
        elif kind == 3:
            entity_head(w, "LWPOLYLINE", layer, "AcDbPolyline")
            count = 4 + n % 5
            w.groups((90, count), (70, n % 2), (43, 0.0))
            for k in range(count):
                w.groups((10, x + k * 3.5), (20, y + (k % 2) * 2.25))
        elif kind == 4:
            entity_head(w, "TEXT", layer, "AcDbText")
            w.groups((10, x), (20, y), (30, 0.0), (40, 2.5), (1, "Label %d" % n), (100, "AcDbText"))
        else:
            write_full_kind(w, rnd, kind, n, layer, x, y)
        n += 1
    w.groups((0, "ENDSEC"))
    w.groups((0, "SECTION"), (2, "OBJECTS"),
             (0, "DICTIONARY"), (5, "C"), (330, "0"), (100, "AcDbDictionary"), (3, "ACAD_LAYOUT"), (350, "1A"))
    if full:
        w.groups((0, "DICTIONARY"), (5, "1A"), (330, "C"), (100, "AcDbDictionary"), (3, "Layout1"), (350, "1A0"),
                 (3, "Model"), (350, "1E"))
    w.groups((0, "LAYOUT"), (5, "1E"), (330, "1A"), (100, "AcDbPlotSettings"), (1, ""), (100, "AcDbLayout"),
             (1, "Model"), (70, 1), (71, 0), (330, "1F"),
             (0, "LAYOUT"), (5, "1A0"), (330, "1A"), (100, "AcDbPlotSettings"), (1, ""), (100, "AcDbLayout"),
             (1, "Layout1"), (70, 1), (71, 1), (330, "1B"),
             (0, "ENDSEC"), (0, "EOF"))
    w.flush()
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out_dir")
    ap.add_argument("--mb", type=float, default=100.0, help="approximate size of the ASCII file")
    ap.add_argument("--mix", choices=("basic", "full"), default="basic", help="entity kinds of the drawing")
    args = ap.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    a_path = os.path.join(args.out_dir, "bench_ascii.dxf")
    b_path = os.path.join(args.out_dir, "bench_binary.dxf")
    with open(a_path, "wb") as a, open(b_path, "wb") as b:
        n = write_drawing(Writer(a, b), int(args.mb * 1e6), args.mix)
    print("%d entities: %s (%d bytes), %s (%d bytes)" % (n, a_path, os.path.getsize(a_path), b_path, os.path.getsize(b_path)))


if __name__ == "__main__":
    main()
