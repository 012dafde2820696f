// The header variable sequence: 349 steps in the published order, each a row
// of (name, code, versions). A row whose versions exclude the file reads
// nothing; a row without a name is read and dropped.
#include <array>
#include <cstdint>

#include "dwg/header/header.h"

namespace velmox_dwg::header {

using velmox_core::Result;
using velmox_core::Status;
using velmox_core::model::Value;

namespace {

using enum VarCode;
// Versions are inclusive index ranges compared with Streams::version in run. kAll spans indices 0
// to 7, so its rows are read for any version index in that span. Every range here ends at 7 or
// below, so an index above 7 would skip each row.
constexpr Versions kAll{0, 7};
// A row tagged kR13R14 is read only for indices 0 and 1, so it is skipped from index 2 on. Rows
// like DIMSAV, BLIPMODE and the block of dimension variables read as RC use it.
constexpr Versions kR13R14{0, 1};
// A row tagged kR13R2000 is also read for index 2, so CURRENT_VIEWPORT_ENTITY_HEADER and the
// viewport entity header control object are read through index 2 and skipped from index 3 on.
constexpr Versions kR13R2000{0, 2};
// Opens a range at v that runs to index 7: from(AC1018) is {3, 7}, so such a row is skipped for
// indices 0 to 2 and read from 3 on.
constexpr Versions from(std::uint8_t v) { return {v, 7}; }
// AC1015 is index 2, the first index past kR13R14. Pairs split as kR13R14 plus from(AC1015), such
// as ATTMODE at steps 49 and 52 or DIMTOL at 155 and 198, are read once for any index from 0 to 7,
// each in its version's encoding.
constexpr std::uint8_t AC1015 = 2, AC1018 = 3, AC1021 = 4, AC1024 = 5, AC1027 = 6;



// clang-format off
constexpr VarStep kSequence[] = {
    // Leading fields and drawing modes.
    {"REQUIREDVERSIONS", BLL, from(AC1027)},                                         // 1
    {nullptr, BD, kAll}, {nullptr, BD, kAll}, {nullptr, BD, kAll}, {nullptr, BD, kAll},  // 2-5
    {nullptr, TV, kAll}, {nullptr, TV, kAll}, {nullptr, TV, kAll}, {nullptr, TV, kAll},  // 6-9
    {nullptr, BL, kAll}, {nullptr, BL, kAll},                                        // 10-11
    {nullptr, BS, kR13R14},                                                          // 12
    {"CURRENT_VIEWPORT_ENTITY_HEADER", H, kR13R2000},                                // 13
    {"DIMASO", B, kAll}, {"DIMSHO", B, kAll}, {"DIMSAV", B, kR13R14},                // 14-16
    {"PLINEGEN", B, kAll}, {"ORTHOMODE", B, kAll}, {"REGENMODE", B, kAll},           // 17-19
    {"FILLMODE", B, kAll}, {"QTEXTMODE", B, kAll}, {"PSLTSCALE", B, kAll},           // 20-22
    {"LIMCHECK", B, kAll}, {"BLIPMODE", B, kR13R14}, {nullptr, B, from(AC1018)},     // 23-25
    {"USRTIMER", B, kAll}, {"SKPOLY", B, kAll}, {"ANGDIR", B, kAll},                 // 26-28
    {"SPLFRAME", B, kAll}, {"ATTREQ", B, kR13R14}, {"ATTDIA", B, kR13R14},           // 29-31
    {"MIRRTEXT", B, kAll}, {"WORLDVIEW", B, kAll}, {"WIREFRAME", B, kR13R14},        // 32-34
    {"TILEMODE", B, kAll}, {"PLIMCHECK", B, kAll}, {"VISRETAIN", B, kAll},           // 35-37
    {"DELOBJ", B, kR13R14}, {"DISPSILH", B, kAll}, {"PELLIPSE", B, kAll},            // 38-40
    {"PROXYGRAPHICS", BS, kAll}, {"DRAGMODE", BS, kR13R14}, {"TREEDEPTH", BS, kAll}, // 41-43
    {"LUNITS", BS, kAll}, {"LUPREC", BS, kAll}, {"AUNITS", BS, kAll},                // 44-46
    {"AUPREC", BS, kAll}, {"OSMODE", BS, kR13R14}, {"ATTMODE", BS, kR13R14},         // 47-49
    {"COORDS", BS, kR13R14}, {"PDMODE", BS, kR13R14}, {"ATTMODE", BS, from(AC1015)}, // 50-52
    {"PICKSTYLE", BS, kR13R14}, {"PDMODE", BS, from(AC1015)},                        // 53-54
    {nullptr, BL, from(AC1018)}, {nullptr, BL, from(AC1018)}, {nullptr, BL, from(AC1018)},  // 55-57
    {"USERI1", BS, kAll}, {"USERI2", BS, kAll}, {"USERI3", BS, kAll},                // 58-60
    {"USERI4", BS, kAll}, {"USERI5", BS, kAll}, {"SPLINESEGS", BS, kAll},            // 61-63
    {"SURFU", BS, kAll}, {"SURFV", BS, kAll}, {"SURFTYPE", BS, kAll},                // 64-66
    {"SURFTAB1", BS, kAll}, {"SURFTAB2", BS, kAll}, {"SPLINETYPE", BS, kAll},        // 67-69
    {"SHADEDGE", BS, kAll}, {"SHADEDIF", BS, kAll}, {"UNITMODE", BS, kAll},          // 70-72
    {"MAXACTVP", BS, kAll}, {"ISOLINES", BS, kAll}, {"CMLJUST", BS, kAll},           // 73-75
    {"TEXTQLTY", BS, kAll},                                                          // 76
    {"LTSCALE", BD, kAll}, {"TEXTSIZE", BD, kAll}, {"TRACEWID", BD, kAll},           // 77-79
    {"SKETCHINC", BD, kAll}, {"FILLETRAD", BD, kAll}, {"THICKNESS", BD, kAll},       // 80-82
    {"ANGBASE", BD, kAll}, {"PDSIZE", BD, kAll}, {"PLINEWID", BD, kAll},             // 83-85
    {"USERR1", BD, kAll}, {"USERR2", BD, kAll}, {"USERR3", BD, kAll},                // 86-88
    {"USERR4", BD, kAll}, {"USERR5", BD, kAll}, {"CHAMFERA", BD, kAll},              // 89-91
    {"CHAMFERB", BD, kAll}, {"CHAMFERC", BD, kAll}, {"CHAMFERD", BD, kAll},          // 92-94
    {"FACETRES", BD, kAll}, {"CMLSCALE", BD, kAll}, {"CELTSCALE", BD, kAll},         // 95-97
    {"MENUNAME", TV, kAll},                                                          // 98
    // Dates, current colour, handle seed, current layer and styles.
    {"TDCREATE", Date, kAll}, {"TDUPDATE", Date, kAll},                              // 99-100
    {nullptr, BL, from(AC1018)}, {nullptr, BL, from(AC1018)}, {nullptr, BL, from(AC1018)},  // 101-103
    {"TDINDWG", Date, kAll}, {"TDUSRTIMER", Date, kAll},                             // 104-105
    {"CECOLOR", CMC, kAll},                                                          // 106
    {"HANDSEED", HandSeed, kAll},                                                    // 107
    {"CLAYER", H, kAll}, {"TEXTSTYLE", H, kAll}, {"CELTYPE", H, kAll},               // 108-110
    {"CMATERIAL", H, from(AC1021)}, {"DIMSTYLE", H, kAll}, {"CMLSTYLE", H, kAll},    // 111-113
    // Paper space.
    {"PSVPSCALE", BD, from(AC1015)},                                                 // 114
    {"PINSBASE", BD3, kAll}, {"PEXTMIN", BD3, kAll}, {"PEXTMAX", BD3, kAll},         // 115-117
    {"PLIMMIN", RD2, kAll}, {"PLIMMAX", RD2, kAll}, {"PELEVATION", BD, kAll},        // 118-120
    {"PUCSORG", BD3, kAll}, {"PUCSXDIR", BD3, kAll}, {"PUCSYDIR", BD3, kAll},        // 121-123
    {"PUCSNAME", H, kAll}, {"PUCSORTHOREF", H, from(AC1015)},                        // 124-125
    {"PUCSORTHOVIEW", BS, from(AC1015)}, {"PUCSBASE", H, from(AC1015)},              // 126-127
    {"PUCSORGTOP", BD3, from(AC1015)}, {"PUCSORGBOTTOM", BD3, from(AC1015)},         // 128-129
    {"PUCSORGLEFT", BD3, from(AC1015)}, {"PUCSORGRIGHT", BD3, from(AC1015)},         // 130-131
    {"PUCSORGFRONT", BD3, from(AC1015)}, {"PUCSORGBACK", BD3, from(AC1015)},         // 132-133
    // Model space.
    {"INSBASE", BD3, kAll}, {"EXTMIN", BD3, kAll}, {"EXTMAX", BD3, kAll},            // 134-136
    {"LIMMIN", RD2, kAll}, {"LIMMAX", RD2, kAll}, {"ELEVATION", BD, kAll},           // 137-139
    {"UCSORG", BD3, kAll}, {"UCSXDIR", BD3, kAll}, {"UCSYDIR", BD3, kAll},           // 140-142
    {"UCSNAME", H, kAll}, {"UCSORTHOREF", H, from(AC1015)},                          // 143-144
    {"UCSORTHOVIEW", BS, from(AC1015)}, {"UCSBASE", H, from(AC1015)},                // 145-146
    {"UCSORGTOP", BD3, from(AC1015)}, {"UCSORGBOTTOM", BD3, from(AC1015)},           // 147-148
    {"UCSORGLEFT", BD3, from(AC1015)}, {"UCSORGRIGHT", BD3, from(AC1015)},           // 149-150
    {"UCSORGFRONT", BD3, from(AC1015)}, {"UCSORGBACK", BD3, from(AC1015)},           // 151-152
    {"DIMPOST", TV, from(AC1015)}, {"DIMAPOST", TV, from(AC1015)},                   // 153-154
    // Dimension variables, R13 and R14 layout.
    {"DIMTOL", B, kR13R14}, {"DIMLIM", B, kR13R14}, {"DIMTIH", B, kR13R14},          // 155-157
    {"DIMTOH", B, kR13R14}, {"DIMSE1", B, kR13R14}, {"DIMSE2", B, kR13R14},          // 158-160
    {"DIMALT", B, kR13R14}, {"DIMTOFL", B, kR13R14}, {"DIMSAH", B, kR13R14},         // 161-163
    {"DIMTIX", B, kR13R14}, {"DIMSOXD", B, kR13R14}, {"DIMALTD", RC, kR13R14},       // 164-166
    {"DIMZIN", RC, kR13R14}, {"DIMSD1", B, kR13R14}, {"DIMSD2", B, kR13R14},         // 167-169
    {"DIMTOLJ", RC, kR13R14}, {"DIMJUST", RC, kR13R14}, {"DIMFIT", RC, kR13R14},     // 170-172
    {"DIMUPT", B, kR13R14}, {"DIMTZIN", RC, kR13R14}, {"DIMALTZ", RC, kR13R14},      // 173-175
    {"DIMALTTZ", RC, kR13R14}, {"DIMTAD", RC, kR13R14}, {"DIMUNIT", BS, kR13R14},    // 176-178
    {"DIMAUNIT", BS, kR13R14}, {"DIMDEC", BS, kR13R14}, {"DIMTDEC", BS, kR13R14},    // 179-181
    {"DIMALTU", BS, kR13R14}, {"DIMALTTD", BS, kR13R14}, {"DIMTXSTY", H, kR13R14},   // 182-184
    // Dimension variables, both layouts.
    {"DIMSCALE", BD, kAll}, {"DIMASZ", BD, kAll}, {"DIMEXO", BD, kAll},              // 185-187
    {"DIMDLI", BD, kAll}, {"DIMEXE", BD, kAll}, {"DIMRND", BD, kAll},                // 188-190
    {"DIMDLE", BD, kAll}, {"DIMTP", BD, kAll}, {"DIMTM", BD, kAll},                  // 191-193
    {"DIMFXL", BD, from(AC1021)}, {"DIMJOGANG", BD, from(AC1021)},                   // 194-195
    {"DIMTFILL", BS, from(AC1021)}, {"DIMTFILLCLR", CMC, from(AC1021)},              // 196-197
    {"DIMTOL", B, from(AC1015)}, {"DIMLIM", B, from(AC1015)}, {"DIMTIH", B, from(AC1015)},  // 198-200
    {"DIMTOH", B, from(AC1015)}, {"DIMSE1", B, from(AC1015)}, {"DIMSE2", B, from(AC1015)},  // 201-203
    {"DIMTAD", BS, from(AC1015)}, {"DIMZIN", BS, from(AC1015)},                      // 204-205
    {"DIMAZIN", BS, from(AC1015)}, {"DIMARCSYM", BS, from(AC1021)},                  // 206-207
    {"DIMTXT", BD, kAll}, {"DIMCEN", BD, kAll}, {"DIMTSZ", BD, kAll},                // 208-210
    {"DIMALTF", BD, kAll}, {"DIMLFAC", BD, kAll}, {"DIMTVP", BD, kAll},              // 211-213
    {"DIMTFAC", BD, kAll}, {"DIMGAP", BD, kAll},                                     // 214-215
    {"DIMPOST", TV, kR13R14}, {"DIMAPOST", TV, kR13R14}, {"DIMBLK", TV, kR13R14},    // 216-218
    {"DIMBLK1", TV, kR13R14}, {"DIMBLK2", TV, kR13R14},                              // 219-220
    {"DIMALTRND", BD, from(AC1015)}, {"DIMALT", B, from(AC1015)},                    // 221-222
    {"DIMALTD", BS, from(AC1015)}, {"DIMTOFL", B, from(AC1015)},                     // 223-224
    {"DIMSAH", B, from(AC1015)}, {"DIMTIX", B, from(AC1015)}, {"DIMSOXD", B, from(AC1015)},  // 225-227
    {"DIMCLRD", CMC, kAll}, {"DIMCLRE", CMC, kAll}, {"DIMCLRT", CMC, kAll},          // 228-230
    {"DIMADEC", BS, from(AC1015)}, {"DIMDEC", BS, from(AC1015)},                     // 231-232
    {"DIMTDEC", BS, from(AC1015)}, {"DIMALTU", BS, from(AC1015)},                    // 233-234
    {"DIMALTTD", BS, from(AC1015)}, {"DIMAUNIT", BS, from(AC1015)},                  // 235-236
    {"DIMFRAC", BS, from(AC1015)}, {"DIMLUNIT", BS, from(AC1015)},                   // 237-238
    {"DIMDSEP", BS, from(AC1015)}, {"DIMTMOVE", BS, from(AC1015)},                   // 239-240
    {"DIMJUST", BS, from(AC1015)}, {"DIMSD1", B, from(AC1015)}, {"DIMSD2", B, from(AC1015)},  // 241-243
    {"DIMTOLJ", BS, from(AC1015)}, {"DIMTZIN", BS, from(AC1015)},                    // 244-245
    {"DIMALTZ", BS, from(AC1015)}, {"DIMALTTZ", BS, from(AC1015)},                   // 246-247
    {"DIMUPT", B, from(AC1015)}, {"DIMATFIT", BS, from(AC1015)},                     // 248-249
    {"DIMFXLON", B, from(AC1021)}, {"DIMTXTDIRECTION", B, from(AC1024)},             // 250-251
    {"DIMALTMZF", BD, from(AC1024)}, {"DIMALTMZS", TV, from(AC1024)},                // 252-253
    {"DIMMZF", BD, from(AC1024)}, {"DIMMZS", TV, from(AC1024)},                      // 254-255
    {"DIMTXSTY", H, from(AC1015)}, {"DIMLDRBLK", H, from(AC1015)},                   // 256-257
    {"DIMBLK", H, from(AC1015)}, {"DIMBLK1", H, from(AC1015)}, {"DIMBLK2", H, from(AC1015)},  // 258-260
    {"DIMLTYPE", H, from(AC1021)}, {"DIMLTEX1", H, from(AC1021)}, {"DIMLTEX2", H, from(AC1021)},  // 261-263
    {"DIMLWD", BS, from(AC1015)}, {"DIMLWE", BS, from(AC1015)},                      // 264-265
    // Table control objects and dictionaries.
    {"BLOCK_CONTROL_OBJECT", H, kAll}, {"LAYER_CONTROL_OBJECT", H, kAll},            // 266-267
    {"STYLE_CONTROL_OBJECT", H, kAll}, {"LINETYPE_CONTROL_OBJECT", H, kAll},         // 268-269
    {"VIEW_CONTROL_OBJECT", H, kAll}, {"UCS_CONTROL_OBJECT", H, kAll},               // 270-271
    {"VPORT_CONTROL_OBJECT", H, kAll}, {"APPID_CONTROL_OBJECT", H, kAll},            // 272-273
    {"DIMSTYLE_CONTROL_OBJECT", H, kAll},                                            // 274
    {"VIEWPORT_ENTITY_HEADER_CONTROL_OBJECT", H, kR13R2000},                         // 275
    {"DICTIONARY_ACAD_GROUP", H, kAll}, {"DICTIONARY_ACAD_MLINESTYLE", H, kAll},     // 276-277
    {"DICTIONARY_NAMED_OBJECTS", H, kAll},                                           // 278
    {"TSTACKALIGN", BS, from(AC1015)}, {"TSTACKSIZE", BS, from(AC1015)},             // 279-280
    {"HYPERLINKBASE", TV, from(AC1015)}, {"STYLESHEET", TV, from(AC1015)},           // 281-282
    {"DICTIONARY_LAYOUTS", H, from(AC1015)}, {"DICTIONARY_PLOTSETTINGS", H, from(AC1015)},  // 283-284
    {"DICTIONARY_PLOTSTYLES", H, from(AC1015)}, {"DICTIONARY_MATERIALS", H, from(AC1018)},  // 285-286
    {"DICTIONARY_COLORS", H, from(AC1018)}, {"DICTIONARY_VISUALSTYLE", H, from(AC1021)},    // 287-288
    {"UNKNOWN_DICTIONARY_R2013", H, from(AC1027)},                                   // 289
    // Settings of R2000 and later.
    {"FLAGS", Flags, from(AC1015)},                                                  // 290
    {"CELWEIGHT", Celweight, from(AC1015)}, {"LWDISPLAY", Lwdisplay, from(AC1015)},  // 291-292
    {"EXTNAMES", Extnames, from(AC1015)}, {"PSTYLEMODE", Pstylemode, from(AC1015)},  // 293-294
    {"INSUNITS", BS, from(AC1015)}, {"CEPSNTYPE", Cepsntype, from(AC1015)},          // 295-296
    {"CPSNID", Cpsnid, from(AC1015)},                                                // 297
    {"FINGERPRINTGUID", TV, from(AC1015)}, {"VERSIONGUID", TV, from(AC1015)},        // 298-299
    // Settings of R2004 and later.
    {"SORTENTS", RC, from(AC1018)}, {"INDEXCTL", RC, from(AC1018)},                  // 300-301
    {"HIDETEXT", RC, from(AC1018)}, {"XCLIPFRAME", RC, from(AC1018)},                // 302-303
    {"DIMASSOC", RC, from(AC1018)}, {"HALOGAP", RC, from(AC1018)},                   // 304-305
    {"OBSCUREDCOLOR", BS, from(AC1018)}, {"INTERSECTIONCOLOR", BS, from(AC1018)},    // 306-307
    {"OBSCUREDLTYPE", RC, from(AC1018)}, {"INTERSECTIONDISPLAY", RC, from(AC1018)},  // 308-309
    {"PROJECTNAME", TV, from(AC1018)},                                               // 310
    // Space block records and standard linetypes.
    {"BLOCK_RECORD_PAPER_SPACE", H, kAll}, {"BLOCK_RECORD_MODEL_SPACE", H, kAll},    // 311-312
    {"LTYPE_BYLAYER", H, kAll}, {"LTYPE_BYBLOCK", H, kAll}, {"LTYPE_CONTINUOUS", H, kAll},  // 313-315
    // Settings of R2007 and later.
    {"CAMERADISPLAY", B, from(AC1021)},                                              // 316
    {nullptr, BL, from(AC1021)}, {nullptr, BL, from(AC1021)}, {nullptr, BD, from(AC1021)},  // 317-319
    {"STEPSPERSEC", BD, from(AC1021)}, {"STEPSIZE", BD, from(AC1021)},               // 320-321
    {"3DDWFPREC", BD, from(AC1021)}, {"LENSLENGTH", BD, from(AC1021)},               // 322-323
    {"CAMERAHEIGHT", BD, from(AC1021)}, {"SOLIDHIST", RC, from(AC1021)},             // 324-325
    {"SHOWHIST", RC, from(AC1021)}, {"PSOLWIDTH", BD, from(AC1021)},                 // 326-327
    {"PSOLHEIGHT", BD, from(AC1021)}, {"LOFTANG1", BD, from(AC1021)},                // 328-329
    {"LOFTANG2", BD, from(AC1021)}, {"LOFTMAG1", BD, from(AC1021)},                  // 330-331
    {"LOFTMAG2", BD, from(AC1021)}, {"LOFTPARAM", BS, from(AC1021)},                 // 332-333
    {"LOFTNORMALS", RC, from(AC1021)}, {"LATITUDE", BD, from(AC1021)},               // 334-335
    {"LONGITUDE", BD, from(AC1021)}, {"NORTHDIRECTION", BD, from(AC1021)},           // 336-337
    {"TIMEZONE", BL, from(AC1021)}, {"LIGHTGLYPHDISPLAY", RC, from(AC1021)},         // 338-339
    {"TILEMODELIGHTSYNCH", RC, from(AC1021)}, {"DWFFRAME", RC, from(AC1021)},        // 340-341
    {"DGNFRAME", RC, from(AC1021)}, {nullptr, B, from(AC1021)},                      // 342-343
    {"INTERFERECOLOR", CMC, from(AC1021)}, {"INTERFEREOBJVS", H, from(AC1021)},      // 344-345
    {"INTERFEREVPVS", H, from(AC1021)}, {"DRAGVS", H, from(AC1021)},                 // 346-347
    {"CSHADOW", RC, from(AC1021)}, {"SHADOWPLANELOCATION", BD, from(AC1021)},        // 348-349
};
// clang-format on
static_assert(std::size(kSequence) == 349, "the header sequence has 349 steps");

// BS values come back unsigned, and the cast reinterprets them as two's complement: a BS of 0xFFFF
// stores -1 and 0x8000 stores -32768, while 0x7FFF stays 32767.
Value sext16(std::uint16_t v) { return Value::integer(static_cast<std::int16_t>(v)); }
// Used for BL, Date and FLAGS values: a BL of 0xFFFFFFFF stores -1. The raw unsigned FLAGS stays
// in Parser::flags, so the rows derived from it test bits on the value as read.
Value sext32(std::uint32_t v) { return Value::integer(static_cast<std::int32_t>(v)); }

// Moves the error out of a failed read of any value type into the Status that run returns, so the
// walk ends at the first failing step.
template <class T>
Status fail(Result<T>& r) {
  return std::unexpected(std::move(r).error());
}

}  // namespace

// Views the static table, so the span stays valid for the whole program. Callers see every row in
// file order, including the unnamed and version-excluded ones.
std::span<const VarStep> sequence() { return kSequence; }

// Appends rather than replaces, so values keeps walk order and a name read twice would appear
// twice. The paired rows checked above, such as ATTMODE and DIMTOL, have disjoint version ranges
// and give one entry each.
void Parser::put(std::string_view name, Value v) { vars.values.emplace_back(std::string(name), std::move(v)); }

// Walks kSequence once in table order. A step outside the file's version range reads nothing; any
// other step reads its value and, when named, appends it through put. The first failed read
// returns its error at once. vars then holds everything stored before that step, and parse keeps
// it and marks the record incomplete.
Status Parser::run() {
  auto& s = streams;
  // TV, H and CMC go through Streams, which holds the string and handle readers set up by frame
  // and parse, the encoding and the limits. The other codes, including HANDSEED, read d, the data
  // stream, directly.
  auto& d = s.data;
  for (const VarStep& step : kSequence) {
    // With version index 2, a kR13R14 row (0 to 1) is skipped and a from(AC1015) row (2 to 7) is
    // read. A skipped step consumes no bits, so the stream stays aligned with the rows that do
    // apply.
    if (s.version < step.versions.first || s.version > step.versions.last) continue;
    // v stays empty when a step stores nothing, as for CPSNID when CEPSNTYPE is not 3.
    std::optional<Value> v;
    switch (step.code) {
      case B: { auto r = d.b(); if (!r) return fail(r); v = Value::boolean(*r); break; }
      // The raw byte is stored as an unsigned integer, with no sign extension, unlike BS and BL.
      case RC: { auto r = d.rc(); if (!r) return fail(r); v = Value::integer(*r); break; }
      case BS: { auto r = d.bs(); if (!r) return fail(r); v = sext16(*r); break; }
      case BL: { auto r = d.bl(); if (!r) return fail(r); v = sext32(*r); break; }
      // Only REQUIREDVERSIONS uses BLL. The cast to a signed 64-bit integer turns values of 2^63
      // and above negative.
      case BLL: { auto r = d.bll(); if (!r) return fail(r); v = Value::integer(static_cast<std::int64_t>(*r)); break; }
      case BD: { auto r = d.bd(); if (!r) return fail(r); v = Value::real(*r); break; }
      // The three doubles are stored as a three-element list in the order they are read.
      case BD3: {
        auto r = d.bd3();
        if (!r) return fail(r);
        v = Value::list({Value::real((*r)[0]), Value::real((*r)[1]), Value::real((*r)[2])});
        break;
      }
      // RD2 reads two raw doubles; the limit rows PLIMMIN, PLIMMAX, LIMMIN and LIMMAX use it.
      case RD2: {
        auto r = d.rd2();
        if (!r) return fail(r);
        v = Value::list({Value::real((*r)[0]), Value::real((*r)[1])});
        break;
      }
      // Read through Streams, which carries the encoding pointer and max_string_bytes that parse
      // set before the walk.
      case TV: { auto r = s.tv(); if (!r) return fail(r); v = Value::text(std::move(*r)); break; }
      case H:
      case Cpsnid: {
        // CPSNID shares the handle read with H but depends on cepsntype, which the CEPSNTYPE row
        // sets earlier in the same walk. When that value is not 3, nothing is read, v stays empty
        // and no handle is recorded. Both rows share the from(AC1015) range, so below index 2
        // neither runs.
        if (step.code == Cpsnid && cepsntype != 3) break;
        auto r = s.h();
        if (!r) return fail(r);
        // Each named handle also goes into the handles map by name; a later assignment to the same
        // name replaces the earlier one.
        if (step.name) vars.handles[step.name] = *r;
        v = Value::integer(static_cast<std::int64_t>(*r));
        break;
      }
      // HANDSEED is read with d.handle from the data stream, not through Streams like the H rows.
      // Only the handle's value is kept, in both the map and values.
      case HandSeed: {
        auto r = d.handle();
        if (!r) return fail(r);
        vars.handles[step.name] = r->value;
        v = Value::integer(static_cast<std::int64_t>(r->value));
        break;
      }
      case CMC: {
        auto r = s.cmc();
        if (!r) return fail(r);
        // Before kR2004 only the colour index is stored. From kR2004 an index and RGB pair is
        // stored, with 0 when the colour carries no RGB.
        if (s.version < object::kR2004) {
          v = Value::integer(r->index);
        } else {
          v = Value::list({Value::integer(r->index), Value::integer(r->rgb.value_or(0))});
        }
        break;
      }
      // Two BLs, day number first and then milliseconds, each sign-extended and stored as a
      // two-element list. A failure on either one ends the walk.
      case Date: {
        auto day = d.bl();
        if (!day) return fail(day);
        auto ms = d.bl();
        if (!ms) return fail(ms);
        v = Value::list({sext32(*day), sext32(*ms)});
        break;
      }
      // FLAGS must come before the four rows derived from it, and its table order keeps it there.
      // Those rows share its from(AC1015) range, so they never run without it. With flags 0x2A05,
      // CELWEIGHT is 5, LWDISPLAY false, EXTNAMES true and PSTYLEMODE true.
      case Flags: { auto r = d.bl(); if (!r) return fail(r); flags = *r; v = sext32(*r); break; }
      // The low five bits give a value from 0 to 31; these four derived rows read no bits.
      case Celweight: v = Value::integer(flags & 0x1F); break;
      // LWDISPLAY is true when bit 0x200 is clear, the inverse of the two rows after it.
      case Lwdisplay: v = Value::boolean((flags & 0x200) == 0); break;
      case Extnames: v = Value::boolean((flags & 0x800) != 0); break;
      case Pstylemode: v = Value::boolean((flags & 0x2000) != 0); break;
      // The raw value is kept unsigned in cepsntype for the CPSNID test and stored sign-extended
      // like any other BS.
      case Cepsntype: { auto r = d.bs(); if (!r) return fail(r); cepsntype = *r; v = sext16(*r); break; }
    }
    // Unnamed rows are still read above, which keeps the stream aligned, and their values are
    // dropped here.
    if (v && step.name) put(step.name, std::move(*v));
  }
  // Success means every applicable step was read. Bits left before the CRC are not examined here;
  // close_section checks the trailer from Framed::end.
  return {};
}

}  // namespace velmox_dwg::header
