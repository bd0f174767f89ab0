// The codepages the conversion services support, and the ICU table that
// serves each.  ICU ships IBM's CDRA mappings under their full names
// (ibm-<n>_P<version>); the full names are used so that no alias lookup can
// pick another variant.

#include "uconv_internal.h"

#include <algorithm>
#include <iterator>

namespace pm::uconv::detail {
namespace {

// Sorted by codepage number.
constexpr Table kTables[] = {
    {437, "ibm-437_P100-1995", nullptr, false},    // PC United States
    {737, "ibm-737_P100-1997", nullptr, false},    // PC Greek
    {775, "ibm-775_P100-1996", nullptr, false},    // PC Baltic
    {850, "ibm-850_P100-1995", nullptr, false},    // PC Latin-1
    {852, "ibm-852_P100-1995", nullptr, false},    // PC Latin-2
    {855, "ibm-855_P100-1995", nullptr, false},    // PC Cyrillic
    {857, "ibm-857_P100-1995", nullptr, false},    // PC Turkish
    {858, "ibm-858_P100-1997", nullptr, false},    // PC Latin-1 with euro
    {860, "ibm-860_P100-1995", nullptr, false},    // PC Portuguese
    {861, "ibm-861_P100-1995", nullptr, false},    // PC Icelandic
    {862, "ibm-862_P100-1995", nullptr, false},    // PC Hebrew
    {863, "ibm-863_P100-1995", nullptr, false},    // PC Canadian French
    {865, "ibm-865_P100-1995", nullptr, false},    // PC Nordic
    {866, "ibm-866_P100-1995", nullptr, false},    // PC Russian
    {869, "ibm-869_P100-1995", nullptr, false},    // PC Modern Greek
    {874, "ibm-874_P100-1995", nullptr, false},    // Thai
    // Japanese (IBM-932).  ICU's only table for it, ibm-942_P12A-1999, keeps
    // 0x5C and 0x7E as backslash and tilde, so both path settings read the
    // same there.
    {932, "ibm-942_P12A-1999", nullptr, false},
    // Japanese (IBM-943).  The table maps 0x5C to the yen sign and 0x7E to
    // the overline.  ICU's ASCII variant (ibm-943_P15A-2003, the Microsoft
    // flavour) also differs in the dashes, the wave dash and the minus sign,
    // so path=yes keeps this table and fixes up the two bytes instead.
    {943, "ibm-943_P130-1999", nullptr, true},
    // Korean.  The table maps 0x5C to the won sign; its ASCII variant differs
    // in nothing but that byte.
    {949, "ibm-949_P110-1999", "ibm-949_P11A-1999", false},
    {950, "ibm-950_P110-1999", nullptr, false},     // Traditional Chinese (Big5)
    {1208, "UTF-8", nullptr, false},                // Unicode as UTF-8
    {1250, "ibm-1250_P100-1995", nullptr, false},  // Windows Latin-2
    {1251, "ibm-1251_P100-1995", nullptr, false},  // Windows Cyrillic
    {1252, "ibm-1252_P100-2000", nullptr, false},  // Windows Latin-1
    {1253, "ibm-1253_P100-1995", nullptr, false},  // Windows Greek
    {1254, "ibm-1254_P100-1995", nullptr, false},  // Windows Turkish
    {1255, "ibm-1255_P100-1995", nullptr, false},  // Windows Hebrew
    {1256, "ibm-1256_P110-1997", nullptr, false},  // Windows Arabic
    {1257, "ibm-1257_P100-1995", nullptr, false},  // Windows Baltic
    {1386, "ibm-1386_P100-2001", nullptr, false},  // Simplified Chinese (GBK)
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

std::size_t tableIndex(const Table& table) {
    return static_cast<std::size_t>(&table - std::begin(kTables));
}

std::size_t tableCount() { return std::size(kTables); }

}  // namespace pm::uconv::detail
