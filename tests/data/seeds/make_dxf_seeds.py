#!/usr/bin/env python3
"""Writes the small DXF seeds of the fuzz targets into tests/data/seeds/dxf.

Each drawing is a list of (code, value) pairs, written as ASCII DXF and as
binary DXF (16-bit codes; the R12 drawing also with 8-bit codes), so that
the fuzzer starts from short inputs that reach every section and entity kind
rather than from the large sample files alone. Running it again gives
identical bytes.

    tests/data/seeds/make_dxf_seeds.py
"""
import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "dxf"
SENTINEL = b"AutoCAD Binary DXF\r\n\x1a\x00"


def kind(code):
    """Value type of a group code: f(loat), i16, i32, i64, b(ool), x (bytes), s(tring)."""
    if 10 <= code <= 59 or 110 <= code <= 149 or 210 <= code <= 239 or 460 <= code <= 469 or 1010 <= code <= 1059:
        return "f"
    if 60 <= code <= 79 or 170 <= code <= 179 or 270 <= code <= 289 or 370 <= code <= 389 or 400 <= code <= 409 \
            or 1060 <= code <= 1070:
        return "i16"
    if 90 <= code <= 99 or 420 <= code <= 429 or 440 <= code <= 459 or code == 1071:
        return "i32"
    if 160 <= code <= 169:
        return "i64"
    if 290 <= code <= 299:
        return "b"
    if 310 <= code <= 319 or code == 1004:
        return "x"
    return "s"


def ascii_dxf(pairs, encoding="utf-8"):
    out = []
    for code, value in pairs:
        if isinstance(value, bytes):
            text = value.hex().upper()
        elif isinstance(value, float):
            text = repr(value)
        elif isinstance(value, bool):
            text = "1" if value else "0"
        else:
            text = str(value)
        out.append(f"{code:>3}\n{text}\n".encode(encoding))
    return b"".join(out)


def binary_dxf(pairs, wide=True, encoding="utf-8"):
    out = [SENTINEL]
    for code, value in pairs:
        if wide:
            out.append(struct.pack("<H", code))
        elif code < 255:
            out.append(bytes([code]))
        else:
            out.append(b"\xff" + struct.pack("<H", code))
        k = kind(code)
        if k == "f":
            out.append(struct.pack("<d", float(value)))
        elif k == "i16":
            out.append(struct.pack("<h", int(value)))
        elif k == "i32":
            out.append(struct.pack("<i", int(value)))
        elif k == "i64":
            out.append(struct.pack("<q", int(value)))
        elif k == "b":
            out.append(bytes([1 if value else 0]))
        elif k == "x":
            out.append(bytes([len(value)]) + value)
        else:
            raw = value if isinstance(value, bytes) else str(value).encode(encoding)
            out.append(raw + b"\x00")
    return b"".join(out)


def section(name, body):
    return [(0, "SECTION"), (2, name)] + body + [(0, "ENDSEC")]


def table(name, handle, entries):
    return [(0, "TABLE"), (2, name), (5, handle), (330, "0"), (100, "AcDbSymbolTable"), (70, len(entries))] + \
        [p for e in entries for p in e] + [(0, "ENDTAB")]


def modern():
    header = section("HEADER", [
        (9, "$ACADVER"), (1, "AC1032"), (9, "$DWGCODEPAGE"), (3, "ANSI_1252"),
        (9, "$INSUNITS"), (70, 4), (9, "$EXTMIN"), (10, -1.0), (20, -2.0), (30, 0.0),
        (9, "$HANDSEED"), (5, "FFF"), (9, "$LTSCALE"), (40, 2.5), (9, "$MEASUREMENT"), (70, 1),
    ])
    tables = section("TABLES", [
        *table("LTYPE", "5", [[(0, "LTYPE"), (5, "14"), (330, "5"), (100, "AcDbSymbolTableRecord"),
                               (100, "AcDbLinetypeTableRecord"), (2, "DASHED"), (70, 0), (3, "__ __"), (72, 65),
                               (73, 2), (40, 0.75), (49, 0.5), (74, 0), (49, -0.25), (74, 0)]]),
        *table("LAYER", "2", [[(0, "LAYER"), (5, "10"), (330, "2"), (100, "AcDbSymbolTableRecord"),
                               (100, "AcDbLayerTableRecord"), (2, "0"), (70, 0), (62, 7), (6, "CONTINUOUS"),
                               (370, -3)],
                              [(0, "LAYER"), (5, "11"), (330, "2"), (100, "AcDbSymbolTableRecord"),
                               (100, "AcDbLayerTableRecord"), (2, "Walls"), (70, 5), (62, -3), (420, 0x00FF8000),
                               (6, "DASHED"), (290, False), (370, 35)]]),
        *table("STYLE", "3", [[(0, "STYLE"), (5, "12"), (330, "3"), (100, "AcDbSymbolTableRecord"),
                               (100, "AcDbTextStyleTableRecord"), (2, "Standard"), (70, 0), (40, 0.0),
                               (41, 1.0), (50, 0.0), (3, "txt"), (4, "")]]),
        *table("BLOCK_RECORD", "1", [
            [(0, "BLOCK_RECORD"), (5, "1F"), (330, "1"), (100, "AcDbSymbolTableRecord"),
             (100, "AcDbBlockTableRecord"), (2, "*Model_Space"), (340, "22")],
            [(0, "BLOCK_RECORD"), (5, "1B"), (330, "1"), (100, "AcDbSymbolTableRecord"),
             (100, "AcDbBlockTableRecord"), (2, "*Paper_Space"), (340, "1E")],
            [(0, "BLOCK_RECORD"), (5, "30"), (330, "1"), (100, "AcDbSymbolTableRecord"),
             (100, "AcDbBlockTableRecord"), (2, "Door")]]),
    ])
    blocks = section("BLOCKS", [
        (0, "BLOCK"), (5, "31"), (330, "30"), (100, "AcDbEntity"), (8, "0"), (100, "AcDbBlockBegin"),
        (2, "Door"), (70, 2), (10, 0.0), (20, 0.0), (30, 0.0), (3, "Door"), (1, ""),
        (0, "LINE"), (5, "32"), (330, "30"), (100, "AcDbEntity"), (8, "0"), (62, 0), (100, "AcDbLine"),
        (10, 0.0), (20, 0.0), (30, 0.0), (11, 1.0), (21, 0.0), (31, 0.0),
        (0, "ATTDEF"), (5, "33"), (330, "30"), (100, "AcDbEntity"), (8, "0"), (100, "AcDbText"),
        (10, 0.0), (20, 1.0), (30, 0.0), (40, 0.2), (1, "D1"), (100, "AcDbAttributeDefinition"),
        (3, "Number?"), (2, "NUM"), (70, 0),
        (0, "INSERT"), (5, "34"), (330, "30"), (100, "AcDbEntity"), (8, "0"), (100, "AcDbBlockReference"),
        (2, "Door"), (10, 5.0), (20, 5.0), (30, 0.0),
        (0, "ENDBLK"), (5, "35"), (330, "30"), (100, "AcDbEntity"), (8, "0"), (100, "AcDbBlockEnd"),
    ])
    common = [(330, "1F"), (100, "AcDbEntity"), (8, "Walls")]
    entities = section("ENTITIES", [
        (0, "LINE"), (5, "40"), *common, (6, "DASHED"), (62, 1), (370, 25), (100, "AcDbLine"),
        (10, 0.0), (20, 0.0), (30, 0.0), (11, 10.0), (21, 5.0), (31, 0.0),
        (1001, "ACAD"), (1000, "xdata"), (1002, "{"), (1070, 3), (1040, 1.5), (1010, 1.0), (1020, 2.0),
        (1030, 3.0), (1071, 70000), (1004, b"\x01\x02\xff"), (1005, "40"), (1002, "}"),
        (0, "CIRCLE"), (5, "41"), *common, (420, 0x123456), (100, "AcDbCircle"), (39, 1.0),
        (10, 1.0), (20, 2.0), (30, 3.0), (40, 4.0), (210, 0.0), (220, 0.0), (230, -1.0),
        (0, "ARC"), (5, "42"), *common, (100, "AcDbCircle"), (10, 0.0), (20, 0.0), (30, 0.0), (40, 1.0),
        (100, "AcDbArc"), (50, 30.0), (51, 300.0),
        (0, "POINT"), (5, "43"), *common, (60, 1), (100, "AcDbPoint"), (10, 7.0), (20, 8.0), (30, 9.0),
        (0, "ELLIPSE"), (5, "44"), *common, (100, "AcDbEllipse"), (10, 0.0), (20, 0.0), (30, 0.0),
        (11, 2.0), (21, 0.0), (31, 0.0), (40, 0.5), (41, 0.0), (42, 6.283185307179586),
        (0, "SOLID"), (5, "45"), *common, (100, "AcDbTrace"), (10, 0.0), (20, 0.0), (30, 0.0),
        (11, 1.0), (21, 0.0), (31, 0.0), (12, 0.0), (22, 1.0), (32, 0.0), (13, 1.0), (23, 1.0), (33, 0.0),
        (0, "3DFACE"), (5, "46"), *common, (100, "AcDbFace"), (10, 0.0), (20, 0.0), (30, 0.0),
        (11, 1.0), (21, 0.0), (31, 1.0), (12, 1.0), (22, 1.0), (32, 1.0), (13, 1.0), (23, 1.0), (33, 1.0),
        (70, 3),
        (0, "TEXT"), (5, "47"), *common, (100, "AcDbText"), (10, 1.0), (20, 1.0), (30, 0.0), (40, 0.5),
        (1, "%%c50 %%d \\U+00E9 caf\u00e9"), (50, 45.0), (7, "Standard"), (72, 1), (11, 2.0), (21, 1.0),
        (31, 0.0), (100, "AcDbText"), (73, 2),
        (0, "MTEXT"), (5, "48"), *common, (100, "AcDbMText"), (10, 0.0), (20, 9.0), (30, 0.0), (40, 0.3),
        (41, 10.0), (71, 1), (72, 5), (3, "{\\fArial|b1;Bold} and "), (1, "\\P{\\H2x;big}\\S1^2;"),
        (50, 0.1),
        (0, "LWPOLYLINE"), (5, "49"), *common, (100, "AcDbPolyline"), (90, 3), (70, 1), (43, 0.1),
        (38, 2.0), (10, 0.0), (20, 0.0), (42, 0.5), (10, 5.0), (20, 0.0), (40, 0.2), (41, 0.3),
        (10, 5.0), (20, 5.0),
        (0, "POLYLINE"), (5, "4A"), *common, (100, "AcDb3dPolyline"), (66, 1), (10, 0.0), (20, 0.0),
        (30, 0.0), (70, 8),
        (0, "VERTEX"), (5, "4B"), *common, (100, "AcDbVertex"), (100, "AcDb3dPolylineVertex"),
        (10, 1.0), (20, 1.0), (30, 1.0), (70, 32),
        (0, "VERTEX"), (5, "4C"), *common, (100, "AcDbVertex"), (100, "AcDb3dPolylineVertex"),
        (10, 2.0), (20, 1.0), (30, 0.0), (70, 32),
        (0, "SEQEND"), (5, "4D"), *common,
        (0, "POLYLINE"), (5, "4E"), *common, (100, "AcDbPolyFaceMesh"), (66, 1), (10, 0.0), (20, 0.0),
        (30, 0.0), (70, 64), (71, 3), (72, 1),
        *[p for i, (x, y) in enumerate([(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)]) for p in
          [(0, "VERTEX"), (5, "%X" % (0x50 + i)), *common, (100, "AcDbVertex"), (100, "AcDbPolyFaceMeshVertex"),
           (10, x), (20, y), (30, 0.0), (70, 192)]],
        (0, "VERTEX"), (5, "53"), *common, (100, "AcDbVertex"), (100, "AcDbFaceRecord"), (10, 0.0),
        (20, 0.0), (30, 0.0), (70, 128), (71, 1), (72, 2), (73, -3),
        (0, "SEQEND"), (5, "54"), *common,
        (0, "SPLINE"), (5, "55"), *common, (100, "AcDbSpline"), (70, 8), (71, 3), (72, 8), (73, 4), (74, 0),
        *[(40, k) for k in (0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0)],
        *[p for x, y in [(0.0, 0.0), (1.0, 2.0), (3.0, 2.0), (4.0, 0.0)] for p in [(10, x), (20, y), (30, 0.0)]],
        (0, "HATCH"), (5, "56"), *common, (100, "AcDbHatch"), (10, 0.0), (20, 0.0), (30, 0.0),
        (210, 0.0), (220, 0.0), (230, 1.0), (2, "ANSI31"), (70, 0), (71, 1), (91, 2),
        (92, 2), (72, 1), (73, 1), (93, 3), (10, 0.0), (20, 0.0), (42, 0.5), (10, 4.0), (20, 0.0),
        (10, 4.0), (20, 4.0), (97, 0),
        (92, 1), (93, 4),
        (72, 1), (10, 0.0), (20, 0.0), (11, 1.0), (21, 0.0),
        (72, 2), (10, 1.0), (20, 1.0), (40, 1.0), (50, 0.0), (51, 90.0), (73, 1),
        (72, 3), (10, 0.0), (20, 0.0), (11, 2.0), (21, 0.0), (40, 0.5), (50, 0.0), (51, 180.0), (73, 0),
        (72, 4), (94, 3), (73, 0), (74, 0), (95, 6), (96, 3), *[(40, k) for k in (0.0, 0.0, 0.0, 1.0, 1.0, 1.0)],
        (10, 0.0), (20, 0.0), (10, 1.0), (20, 1.0), (10, 2.0), (20, 0.0), (97, 1), (330, "40"),
        (75, 1), (76, 1), (52, 0.0), (41, 1.0), (77, 0), (78, 1), (53, 45.0), (43, 0.0), (44, 0.0),
        (45, -0.088), (46, 0.088), (79, 0), (98, 1), (10, 1.0), (20, 1.0),
        (0, "INSERT"), (5, "57"), *common, (100, "AcDbBlockReference"), (66, 1), (2, "Door"),
        (10, 1.0), (20, 2.0), (30, 0.0), (41, 2.0), (42, 2.0), (43, 1.0), (50, 90.0), (70, 2), (71, 2),
        (44, 1.0), (45, 1.0),
        (0, "ATTRIB"), (5, "58"), *common, (100, "AcDbText"), (10, 1.0), (20, 3.0), (30, 0.0), (40, 0.2),
        (1, "D-101"), (100, "AcDbAttribute"), (2, "NUM"), (70, 0),
        (0, "SEQEND"), (5, "59"), *common,
        (0, "DIMENSION"), (5, "5A"), *common, (100, "AcDbDimension"), (2, "*D1"), (10, 0.0), (20, 0.0),
        (30, 0.0), (11, 2.0), (21, 1.0), (31, 0.0), (70, 32), (1, "<>"), (3, "Standard"),
        (100, "AcDbAlignedDimension"), (13, 0.0), (23, 0.0), (33, 0.0), (14, 4.0), (24, 0.0), (34, 0.0),
        (100, "AcDbRotatedDimension"),
        (0, "LEADER"), (5, "5B"), *common, (100, "AcDbLeader"), (3, "Standard"), (71, 1), (72, 0),
        (76, 2), (10, 0.0), (20, 0.0), (30, 0.0), (10, 2.0), (20, 2.0), (30, 0.0),
        (0, "IMAGE"), (5, "5C"), *common, (100, "AcDbRasterImage"), (10, 0.0), (20, 0.0), (30, 0.0),
        (11, 0.01), (21, 0.0), (31, 0.0), (12, 0.0), (22, 0.01), (32, 0.0), (13, 640.0), (23, 480.0),
        (340, "70"), (70, 7), (71, 2), (91, 2), (14, -0.5), (24, -0.5), (14, 639.5), (24, 479.5),
        (0, "VIEWPORT"), (5, "5D"), (330, "1B"), (100, "AcDbEntity"), (67, 1), (8, "0"),
        (100, "AcDbViewport"), (10, 5.0), (20, 4.0), (30, 0.0), (40, 10.0), (41, 8.0), (69, 2),
        (12, 5.0), (22, 4.0), (45, 8.0),
        (0, "MESH"), (5, "5E"), *common, (100, "AcDbSubDMesh"), (71, 2), (72, 0), (91, 0), (92, 3),
        (10, 0.0), (20, 0.0), (30, 0.0), (10, 1.0), (20, 0.0), (30, 0.0), (10, 0.0), (20, 1.0), (30, 0.0),
        (93, 4), (90, 3), (90, 0), (90, 1), (90, 2), (94, 0), (95, 0), (90, 0),
        (0, "WIPEOUT"), (5, "5F"), *common, (100, "AcDbRasterImage"), (10, 0.0), (20, 0.0), (30, 0.0),
        (0, "3DSOLID"), (5, "60"), *common, (100, "AcDbModelerGeometry"), (70, 1), (1, "abc"), (3, "def"),
    ])
    objects = section("OBJECTS", [
        (0, "DICTIONARY"), (5, "C"), (330, "0"), (100, "AcDbDictionary"), (281, 1), (3, "ACAD_LAYOUT"),
        (350, "1A"),
        (0, "DICTIONARY"), (5, "1A"), (330, "C"), (100, "AcDbDictionary"), (281, 1), (3, "Model"),
        (350, "22"), (3, "Sheet A"), (350, "1E"),
        (0, "LAYOUT"), (5, "22"), (330, "1A"), (100, "AcDbPlotSettings"), (1, ""), (100, "AcDbLayout"),
        (1, "Model"), (70, 1), (71, 0), (330, "1F"),
        (0, "LAYOUT"), (5, "1E"), (330, "1A"), (100, "AcDbPlotSettings"), (1, ""), (100, "AcDbLayout"),
        (1, "Sheet A"), (70, 1), (71, 1), (330, "1B"),
        (0, "IMAGEDEF"), (5, "70"), (330, "C"), (100, "AcDbRasterImageDef"), (1, "C:\\img\\plan.png"),
        (10, 640.0), (20, 480.0), (11, 0.01), (21, 0.01), (280, 1), (281, 5),
    ])
    return header + [(0, "SECTION"), (2, "CLASSES"), (0, "CLASS"), (1, "WIPEOUT"), (2, "AcDbWipeout"),
                     (3, "WipeOut"), (90, 127), (280, 0), (281, 1), (0, "ENDSEC")] + \
        tables + blocks + entities + objects + [(0, "EOF")]


def r12():
    return section("HEADER", [(9, "$ACADVER"), (1, "AC1009"), (9, "$DWGCODEPAGE"), (3, "ANSI_1251"),
                              (9, "$INSBASE"), (10, 0.0), (20, 0.0), (30, 0.0)]) + \
        section("TABLES", [(0, "TABLE"), (2, "LAYER"), (70, 1), (0, "LAYER"), (2, "Стены"),
                           (70, 0), (62, 3), (6, "CONTINUOUS"), (0, "ENDTAB")]) + \
        section("BLOCKS", [(0, "BLOCK"), (8, "0"), (2, "B"), (70, 0), (10, 0.0), (20, 0.0), (30, 0.0),
                           (0, "CIRCLE"), (8, "0"), (10, 0.0), (20, 0.0), (30, 0.0), (40, 1.0),
                           (0, "ENDBLK"), (8, "0")]) + \
        section("ENTITIES", [
            (0, "POLYLINE"), (8, "Стены"), (66, 1), (10, 0.0), (20, 0.0), (30, 0.0), (70, 1),
            (40, 0.1), (41, 0.2),
            (0, "VERTEX"), (8, "0"), (10, 0.0), (20, 0.0), (30, 0.0), (42, 1.0),
            (0, "VERTEX"), (8, "0"), (10, 3.0), (20, 0.0), (30, 0.0),
            (0, "VERTEX"), (8, "0"), (10, 3.0), (20, 3.0), (30, 0.0), (40, 0.5), (41, 0.0),
            (0, "SEQEND"), (8, "0"),
            (0, "POLYLINE"), (8, "0"), (66, 1), (10, 0.0), (20, 0.0), (30, 0.0), (70, 16), (71, 2), (72, 2),
            *[p for x, y in [(0.0, 0.0), (0.0, 1.0), (1.0, 0.0), (1.0, 1.0)] for p in
              [(0, "VERTEX"), (8, "0"), (10, x), (20, y), (30, x * y), (70, 64)]],
            (0, "SEQEND"), (8, "0"),
            (0, "INSERT"), (8, "0"), (2, "B"), (10, 5.0), (20, 5.0), (30, 0.0), (70, 3), (71, 2),
            (44, 2.0), (45, 2.0),
            (0, "TEXT"), (8, "0"), (10, 0.0), (20, 0.0), (30, 0.0), (40, 1.0), (1, "Привет ^J"),
            (0, "TRACE"), (8, "0"), (10, 0.0), (20, 0.0), (30, 0.0), (11, 1.0), (21, 0.0), (31, 0.0),
            (12, 0.0), (22, 1.0), (32, 0.0), (13, 1.0), (23, 1.0), (33, 0.0),
        ]) + [(0, "EOF")]


def main():
    OUT.mkdir(exist_ok=True)
    files = {
        "r2018_all.dxf": ascii_dxf(modern()),
        "r2018_all_binary.dxf": binary_dxf(modern()),
        "r12_cp1251.dxf": ascii_dxf(r12(), encoding="cp1251"),
        "r12_cp1251_binary_8bit_codes.dxf": binary_dxf(r12(), wide=False, encoding="cp1251"),
    }
    for name, data in files.items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
