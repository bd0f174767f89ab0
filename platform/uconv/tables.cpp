// The codepages the conversion services support, and the ICU table that
// serves each.
//
// The list is every ASCII-based IBM table that ICU ships (an available
// converter named ibm-<n>_<version>), under every IBM number ICU knows it
// by, and UTF-8 as 1208; tests/platform/uconv/test_uconv_tables.cpp walks
// ICU's own converter list and holds this table to it.  ICU's EBCDIC tables
// (ibm-37, ibm-930, ...) are left out: their bytes are not ASCII, and no
// desktop's plain-text clipboard carries EBCDIC text.  So are UTF-16 and
// UTF-32 (ibm-1200, ibm-1232, ...): their units are not bytes of a
// zero-terminated string, which is what the program's codepage text is.
//
// The full ICU names (ibm-<n>_P<version>) are used so that no alias lookup
// can pick another variant.  Where ICU has more than one table for a number,
// or serves a number from another table, the entry says why it is the one.
//
// The layer makes every table behave alike where ICU's tables differ:
// - The substitution byte is 0x1A on every table (see kSubstitutionByte);
//   ICU's own is 0x7F on the PC tables and a two-byte code on the
//   double-byte ones.
// - The tables keep their own control characters.  IBM's PC tables (marked
//   "PC" below, and the double-byte tables 942, 943, 949, 950, 1363, 1373
//   and 1386) rotate three of them: byte 0x1A is U+001C, 0x1C is U+007F and
//   0x7F is U+001A.  All other tables map every byte below 0x80 to the same
//   code point.  Either way every byte below 0x80 comes back as itself.
// - Bytes 0x5C and 0x7E: see the Japanese and Korean entries.

#include "uconv_internal.h"

#include <algorithm>
#include <iterator>

namespace pm::uconv::detail {
namespace {

using S = Script;

// Sorted by codepage number.
constexpr Table kTables[] = {
    {437, "PC United States", S::Latin, "ibm-437_P100-1995", nullptr, false},
    {720, "PC Arabic (MS-DOS)", S::Arabic, "ibm-720_P100-1997", nullptr, false},
    {737, "PC Greek", S::Greek, "ibm-737_P100-1997", nullptr, false},
    {775, "PC Baltic", S::Latin, "ibm-775_P100-1996", nullptr, false},
    {813, "ISO 8859-7 Greek", S::Greek, "ibm-813_P100-1995", nullptr, false},
    {850, "PC Latin-1", S::Latin, "ibm-850_P100-1995", nullptr, false},
    {851, "PC Greek (old)", S::Greek, "ibm-851_P100-1995", nullptr, false},
    {852, "PC Latin-2", S::Latin, "ibm-852_P100-1995", nullptr, false},
    {855, "PC Cyrillic", S::Cyrillic, "ibm-855_P100-1995", nullptr, false},
    {856, "PC Hebrew (old)", S::Hebrew, "ibm-856_P100-1995", nullptr, false},
    {857, "PC Turkish", S::Latin, "ibm-857_P100-1995", nullptr, false},
    {858, "PC Latin-1 with euro", S::Latin, "ibm-858_P100-1997", nullptr, false},
    {860, "PC Portuguese", S::Latin, "ibm-860_P100-1995", nullptr, false},
    {861, "PC Icelandic", S::Latin, "ibm-861_P100-1995", nullptr, false},
    {862, "PC Hebrew", S::Hebrew, "ibm-862_P100-1995", nullptr, false},
    {863, "PC Canadian French", S::Latin, "ibm-863_P100-1995", nullptr, false},
    {864, "PC Arabic", S::Arabic, "ibm-864_X110-1999", nullptr, false},
    {865, "PC Nordic", S::Latin, "ibm-865_P100-1995", nullptr, false},
    {866, "PC Russian", S::Cyrillic, "ibm-866_P100-1995", nullptr, false},
    {867, "PC Hebrew with euro", S::Hebrew, "ibm-867_P100-1998", nullptr, false},
    {868, "PC Urdu", S::Arabic, "ibm-868_P100-1995", nullptr, false},
    {869, "PC Modern Greek", S::Greek, "ibm-869_P100-1995", nullptr, false},
    {874, "PC Thai", S::Thai, "ibm-874_P100-1995", nullptr, false},
    {878, "KOI8-R Russian", S::Cyrillic, "ibm-878_P100-1996", nullptr, false},
    {901, "ISO Baltic with euro", S::Latin, "ibm-901_P100-1999", nullptr, false},
    {902, "ISO Estonian with euro", S::Latin, "ibm-902_P100-1999", nullptr, false},
    {912, "ISO 8859-2 Latin-2", S::Latin, "ibm-912_P100-1995", nullptr, false},
    {913, "ISO 8859-3 Latin-3", S::Latin, "ibm-913_P100-2000", nullptr, false},
    {914, "ISO 8859-4 Latin-4", S::Latin, "ibm-914_P100-1995", nullptr, false},
    {915, "ISO 8859-5 Cyrillic", S::Cyrillic, "ibm-915_P100-1995", nullptr, false},
    {916, "ISO 8859-8 Hebrew", S::Hebrew, "ibm-916_P100-1995", nullptr, false},
    {920, "ISO 8859-9 Turkish", S::Latin, "ibm-920_P100-1995", nullptr, false},
    {921, "ISO 8859-13 Baltic", S::Latin, "ibm-921_P100-1995", nullptr, false},
    {922, "ISO Estonian", S::Latin, "ibm-922_P100-1999", nullptr, false},
    {923, "ISO 8859-15 Latin-9", S::Latin, "ibm-923_P100-1998", nullptr, false},
    // Japanese (IBM-932).  ICU has no table of its own for it; its alias
    // ibm-932 names ibm-942_P12A-1999, IBM's ASCII variant of 942, which
    // keeps 0x5C and 0x7E as backslash and tilde, so both path settings
    // read the same there.
    {932, "Japanese (Shift-JIS, IBM-932)", S::Japanese, "ibm-942_P12A-1999", nullptr, false},
    {942, "Japanese (Shift-JIS, extended)", S::Japanese, "ibm-942_P12A-1999", nullptr, false},
    // Japanese (IBM-943).  The table maps 0x5C to the yen sign and 0x7E to
    // the overline.  ICU's ASCII variant (ibm-943_P15A-2003, the Microsoft
    // flavour) also differs in the dashes, the wave dash and the minus sign,
    // so path=yes keeps this table and fixes up the two bytes instead.
    {943, "Japanese (Shift-JIS)", S::Japanese, "ibm-943_P130-1999", nullptr, true},
    // Korean.  The table maps 0x5C to the won sign; its ASCII variant differs
    // in nothing but that byte.
    {949, "Korean (KS C 5601)", S::Korean, "ibm-949_P110-1999", "ibm-949_P11A-1999", false},
    {950, "Traditional Chinese (Big5)", S::TraditionalChinese, "ibm-950_P110-1999", nullptr, false},
    {954, "Japanese (EUC-JP)", S::Japanese, "ibm-954_P101-2007", nullptr, false},
    {964, "Traditional Chinese (EUC-TW)", S::TraditionalChinese, "ibm-964_P110-1999", nullptr, false},
    {970, "Korean (EUC-KR)", S::Korean, "ibm-970_P110_P110-2006_U2", nullptr, false},
    {1006, "ISO Urdu", S::Arabic, "ibm-1006_P100-1995", nullptr, false},
    {1051, "HP Roman-8", S::Latin, "ibm-1051_P100-1995", nullptr, false},
    {1089, "ISO 8859-6 Arabic", S::Arabic, "ibm-1089_P100-1995", nullptr, false},
    {1098, "PC Farsi", S::Arabic, "ibm-1098_P100-1995", nullptr, false},
    {1124, "ISO Belarusian", S::Cyrillic, "ibm-1124_P100-1996", nullptr, false},
    {1125, "PC Ukrainian", S::Cyrillic, "ibm-1125_P100-1997", nullptr, false},
    {1129, "ISO Vietnamese", S::Vietnamese, "ibm-1129_P100-1997", nullptr, false},
    {1131, "PC Belarusian", S::Cyrillic, "ibm-1131_P100-1997", nullptr, false},
    {1133, "ISO Lao", S::Lao, "ibm-1133_P100-1997", nullptr, false},
    {1162, "Windows Thai", S::Thai, "ibm-1162_P100-1999", nullptr, false},
    {1168, "KOI8-U Ukrainian", S::Cyrillic, "ibm-1168_P100-2002", nullptr, false},
    {1208, "Unicode (UTF-8)", S::Unicode, "UTF-8", nullptr, false},
    // Windows 1250-1258.  IBM's tables of these numbers predate the euro
    // (pasting the euro sign on 1252 gave "?"), while every other system's
    // Windows-125x has it at 0x80.  So they are served from IBM's
    // euro-updated tables 5346-5354, which ICU also names windows-125x.
    {1250, "Windows Latin-2", S::Latin, "ibm-5346_P100-1998", nullptr, false},
    {1251, "Windows Cyrillic", S::Cyrillic, "ibm-5347_P100-1998", nullptr, false},
    {1252, "Windows Latin-1", S::Latin, "ibm-5348_P100-1997", nullptr, false},
    {1253, "Windows Greek", S::Greek, "ibm-5349_P100-1998", nullptr, false},
    {1254, "Windows Turkish", S::Latin, "ibm-5350_P100-1998", nullptr, false},
    {1255, "Windows Hebrew", S::Hebrew, "ibm-5351_P100-1998", nullptr, false},
    {1256, "Windows Arabic", S::Arabic, "ibm-5352_P100-1998", nullptr, false},
    {1257, "Windows Baltic", S::Latin, "ibm-5353_P100-1998", nullptr, false},
    {1258, "Windows Vietnamese", S::Vietnamese, "ibm-5354_P100-1998", nullptr, false},
    {1276, "Adobe Standard Encoding", S::Latin, "ibm-1276_P100-1995", nullptr, false},
    // Korean (Windows, Unified Hangul Code).  As on 949: the table maps 0x5C
    // to the won sign, and its ASCII variant differs in that byte alone.
    {1363, "Korean (Windows, Unified Hangul)", S::Korean, "ibm-1363_P110-1997", "ibm-1363_P11B-1998",
     false},
    {1373, "Traditional Chinese (Windows Big5)", S::TraditionalChinese, "ibm-1373_P100-2002", nullptr,
     false},
    {1375, "Traditional Chinese (Big5-HKSCS)", S::TraditionalChinese, "ibm-1375_P100-2008", nullptr,
     false},
    {1383, "Simplified Chinese (EUC-CN, GB 2312)", S::SimplifiedChinese, "ibm-1383_P110-1999", nullptr,
     false},
    {1386, "Simplified Chinese (GBK)", S::SimplifiedChinese, "ibm-1386_P100-2001", nullptr, false},
    {4909, "ISO Greek with euro", S::Greek, "ibm-4909_P100-1999", nullptr, false},
    {5012, "ISO 8859-8 Hebrew with euro", S::Hebrew, "ibm-5012_P100-1999", nullptr, false},
    // Japanese EUC under IBM's second number for it; ICU aliases ibm-5050
    // to the tables of 33722 (see there).
    {5050, "Japanese (EUC-JP)", S::Japanese, "ibm-33722_P12A_P12A-2009_U2", nullptr, false},
    {5346, "Windows Latin-2 with euro", S::Latin, "ibm-5346_P100-1998", nullptr, false},
    {5347, "Windows Cyrillic with euro", S::Cyrillic, "ibm-5347_P100-1998", nullptr, false},
    {5348, "Windows Latin-1 with euro", S::Latin, "ibm-5348_P100-1997", nullptr, false},
    {5349, "Windows Greek with euro", S::Greek, "ibm-5349_P100-1998", nullptr, false},
    {5350, "Windows Turkish with euro", S::Latin, "ibm-5350_P100-1998", nullptr, false},
    {5351, "Windows Hebrew with euro", S::Hebrew, "ibm-5351_P100-1998", nullptr, false},
    {5352, "Windows Arabic with euro", S::Arabic, "ibm-5352_P100-1998", nullptr, false},
    {5353, "Windows Baltic with euro", S::Latin, "ibm-5353_P100-1998", nullptr, false},
    {5354, "Windows Vietnamese with euro", S::Vietnamese, "ibm-5354_P100-1998", nullptr, false},
    {5471, "Traditional Chinese (Big5-HKSCS, Microsoft)", S::TraditionalChinese, "ibm-5471_P100-2006",
     nullptr, false},
    {9005, "ISO 8859-7 Greek (2003)", S::Greek, "ibm-9005_X110-2007", nullptr, false},
    // Thai PC extended: ICU aliases ibm-9066 to the table of 874.
    {9066, "PC Thai (extended)", S::Thai, "ibm-874_P100-1995", nullptr, false},
    {9447, "Windows Hebrew (2002)", S::Hebrew, "ibm-9447_P100-2002", nullptr, false},
    {9448, "Windows Arabic (2005)", S::Arabic, "ibm-9448_X100-2005", nullptr, false},
    {9449, "Windows Baltic (2002)", S::Latin, "ibm-9449_P100-2002", nullptr, false},
    // Japanese EUC (IBM-eucJP).  ICU has two tables: ibm-33722_P120-1999
    // reads 0x5C and 0x7E as yen sign and overline but also has two-byte
    // codes of its own for backslash and tilde (0x8EE3, 0x8EE4), so no
    // fix-up could make path=yes keep file names byte for byte.  The
    // updated table, which ICU opens for ibm-33722 and IBM-eucJP, keeps
    // both bytes ASCII as EUC-JP has them everywhere else; both path
    // settings read the same on it.
    {33722, "Japanese (EUC-JP)", S::Japanese, "ibm-33722_P12A_P12A-2009_U2", nullptr, false},
};

static_assert(std::is_sorted(std::begin(kTables), std::end(kTables),
                             [](const Table& a, const Table& b) { return a.codepage < b.codepage; }));

}  // namespace

const Table* findTable(ULONG codepage) {
    auto it = std::lower_bound(std::begin(kTables), std::end(kTables), codepage,
                               [](const Table& t, ULONG cp) { return t.codepage < cp; });
    if (it == std::end(kTables) || it->codepage != codepage) return nullptr;
    return &*it;
}

const Table& tableAt(std::size_t index) { return kTables[index]; }

std::size_t tableIndex(const Table& table) {
    return static_cast<std::size_t>(&table - std::begin(kTables));
}

std::size_t tableCount() { return std::size(kTables); }

}  // namespace pm::uconv::detail
