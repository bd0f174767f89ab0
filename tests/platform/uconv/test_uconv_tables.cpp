// The codepage table against ICU itself: every ASCII-based IBM table that
// the installed ICU ships is served under each IBM number ICU gives it, no
// number is served that ICU lacks, and the text rules (substitution byte,
// control characters, path characters) hold on every table.

#include "codepages.h"
#include "pmuni.h"
#include "uconv_internal.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>
#include <unicode/uset.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using pm::uconv::detail::Table;

struct Closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, Closer>;

Converter open(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &err));
    return U_SUCCESS(err) ? std::move(c) : nullptr;
}

std::u16string decodeWith(UConverter* c, std::string_view bytes) {
    std::u16string out(bytes.size() * 2 + 4, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &err);
    out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
    return out;
}

// The bytes of a character, or "-" when the table has no mapping for it
// (fallbacks off, as the services have them).
std::string encodeWith(UConverter* c, UChar32 cp) {
    UChar units[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(units, length, cp);
    char out[8];
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    const int32_t n = ucnv_fromUChars(c, out, sizeof out, units, length, &err);
    return U_SUCCESS(err) ? std::string(out, static_cast<std::size_t>(n)) : std::string("-");
}

// An IBM table is ASCII-based when its single bytes 0x20..0x7E are ASCII's
// letters, digits and space, as a plain-text clipboard carries them.  EBCDIC
// tables put the letters at 0xC1 and up; the pure double-byte tables
// (ibm-971, ibm-5478, ibm-16684) have no single bytes at all.
bool isAsciiBased(UConverter* c) {
    if (ucnv_getMinCharSize(c) != 1) return false;
    const std::string ascii = " 09AZaz";
    const std::u16string text = decodeWith(c, ascii);
    return text == u" 09AZaz";
}

// The IBM numbers of ICU's ASCII-based tables, each with the tables ICU
// lists under that number (ibm-<n> as a name or an alias).
std::map<ULONG, std::set<std::string>> icuAsciiIbmTables() {
    std::map<ULONG, std::set<std::string>> numbers;
    const int32_t count = ucnv_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
        const char* name = ucnv_getAvailableName(i);
        // IBM's own tables are the converters named ibm-<n>_...  ICU's
        // algorithmic converters that also carry IBM numbers as aliases are
        // not tables: the Unicode forms (UTF-16 and UTF-32 as ibm-1200,
        // ibm-1232 ..., SCSU, BOCU-1, CESU-8), ISO-8859-1 (ibm-819),
        // US-ASCII (ibm-367), GB 18030 (ibm-1392), ISO-2022, ISCII and
        // LMBCS.  UTF-8 is served as 1208 on its own (below).
        if (std::strncmp(name, "ibm-", 4) != 0) continue;
        Converter c = open(name);
        if (!c) {
            ADD_FAILURE() << "ICU lists " << name << " but cannot open it";
            continue;
        }
        if (!isAsciiBased(c.get())) continue;  // EBCDIC: not desktop text
        UErrorCode err = U_ZERO_ERROR;
        const uint16_t aliases = ucnv_countAliases(name, &err);
        for (uint16_t a = 0; a < aliases; ++a) {
            err = U_ZERO_ERROR;
            const char* alias = ucnv_getAlias(name, a, &err);
            if (std::strncmp(alias, "ibm-", 4) != 0) continue;
            char* end = nullptr;
            const unsigned long number = std::strtoul(alias + 4, &end, 10);
            if (end == alias + 4 || *end != '\0') continue;  // ibm-943_VSUB_VPUA and the like
            numbers[static_cast<ULONG>(number)].insert(name);
        }
    }
    return numbers;
}

// Numbers served from another table than the one ICU lists for them: the
// Windows codepages from their euro-updated tables (see tables.cpp).
const std::map<ULONG, ULONG> kServedFromOther = {
    {1250, 5346}, {1251, 5347}, {1252, 5348}, {1253, 5349}, {1254, 5350},
    {1255, 5351}, {1256, 5352}, {1257, 5353}, {1258, 5354},
};

TEST(CodepageTable, ServesEveryAsciiBasedIbmTableOfIcuAndNothingElse) {
    const auto icu = icuAsciiIbmTables();
    std::set<ULONG> expected;
    for (const auto& [number, tables] : icu) expected.insert(number);
    expected.insert(1208);  // UTF-8, the program's Unicode codepage

    const std::vector<ULONG> served = pm::uconv::supportedCodepages();
    EXPECT_EQ(std::set<ULONG>(served.begin(), served.end()), expected);
    EXPECT_TRUE(std::is_sorted(served.begin(), served.end()));

    for (ULONG cp : served) {
        const Table* table = pm::uconv::detail::findTable(cp);
        ASSERT_NE(table, nullptr) << cp;
        if (cp == 1208) {
            EXPECT_STREQ(table->icuName, "UTF-8");
            continue;
        }
        const auto other = kServedFromOther.find(cp);
        const ULONG listedUnder = other == kServedFromOther.end() ? cp : other->second;
        const auto it = icu.find(listedUnder);
        ASSERT_NE(it, icu.end()) << cp;
        EXPECT_TRUE(it->second.count(table->icuName)) << cp << ": " << table->icuName;
        if (table->icuNamePathYes) {
            EXPECT_TRUE(it->second.count(table->icuNamePathYes)) << cp;
        }
    }
}

TEST(CodepageTable, TheWindowsCodepagesHaveTheEuroSign) {
    for (ULONG cp : {1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u}) {
        // Windows Cyrillic has it at 0x88, where the others have a letter.
        const std::string euro = cp == 1251 ? "\x88" : "\x80";
        EXPECT_EQ(pm::uconv::fromUnicode(cp, u"\u20ac", '?'), euro) << cp;
        EXPECT_EQ(pm::uconv::fromUnicode(cp + 4096, u"\u20ac", '?'), euro) << cp + 4096;
        EXPECT_EQ(pm::uconv::toUnicode(cp, euro), u"\u20ac") << cp;
    }
}

// The ASCII variant that serves path=yes differs from the codepage's own
// table in the path bytes alone, so that path=yes changes nothing else.
TEST(CodepageTable, PathVariantsDifferOnlyInThePathBytes) {
    const std::set<UChar32> pathCharacters = {0x5C, 0x7E, 0xA5, 0x203E, 0x20A9};
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        const Table* table = pm::uconv::detail::findTable(cp);
        if (!table->icuNamePathYes) continue;
        Converter own = open(table->icuName);
        Converter variant = open(table->icuNamePathYes);
        ASSERT_TRUE(own && variant) << cp;
        USet* all = uset_openEmpty();
        USet* other = uset_openEmpty();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_getUnicodeSet(own.get(), all, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &err);
        ucnv_getUnicodeSet(variant.get(), other, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &err);
        uset_addAll(all, other);
        uset_close(other);
        int differences = 0;
        for (int32_t i = 0; i < uset_getItemCount(all); ++i) {
            UChar32 first = 0, last = 0;
            err = U_ZERO_ERROR;
            if (uset_getItem(all, i, &first, &last, nullptr, 0, &err) != 0) continue;
            for (UChar32 c = first; c <= last; ++c) {
                if (pathCharacters.count(c)) continue;
                if (encodeWith(own.get(), c) != encodeWith(variant.get(), c) && ++differences < 5)
                    ADD_FAILURE() << cp << ": U+" << std::hex << c;
            }
        }
        uset_close(all);
        EXPECT_EQ(differences, 0) << cp;
    }
}

// ---- The text rules on every table -----------------------------------------

// IBM's PC tables, whose control characters 0x1A, 0x1C and 0x7F rotate.
const std::set<ULONG> kRotatingControls = {
    437, 720, 737, 775, 850, 851, 852, 855, 856, 857, 858, 860, 861, 862, 863, 864, 865,
    866, 867, 868, 869, 874, 932, 942, 943, 949, 950, 1098, 1125, 1131, 1363, 1373, 1386, 9066,
};

// Through the conversion objects, as the program converts.
class ConversionObject {
public:
    ConversionObject(ULONG codepage, const char* modifiers) {
        std::string name = "IBM-" + std::to_string(codepage) + modifiers;
        std::vector<UniChar> ucsName(name.begin(), name.end());
        ucsName.push_back(0);
        m_rc = UniCreateUconvObject(ucsName.data(), &m_object);
    }
    ~ConversionObject() {
        if (m_rc == ULS_SUCCESS) UniFreeUconvObject(m_object);
    }
    int rc() const { return m_rc; }

    std::u16string toUcs(std::string bytes) {
        std::vector<UniChar> out(bytes.size() * 2 + 2);
        if (UniStrToUcs(m_object, out.data(), bytes.data(), out.size()) != ULS_SUCCESS) return u"<error>";
        std::u16string text;
        for (std::size_t i = 0; out[i]; ++i) text += static_cast<char16_t>(out[i]);
        return text;
    }
    std::string fromUcs(std::u16string_view text) {
        std::vector<UniChar> in(text.begin(), text.end());
        in.push_back(0);
        std::string out(text.size() * 4 + 2, '\0');
        if (UniStrFromUcs(m_object, out.data(), in.data(), out.size()) != ULS_SUCCESS) return "<error>";
        out.resize(std::strlen(out.c_str()));
        return out;
    }

private:
    UconvObject m_object = nullptr;
    int m_rc = -1;
};

TEST(TextRules, CharactersTheCodepageLacksBecomeByte1AOnEveryTable) {
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        ConversionObject object(cp, "@map=cdra,path=no");
        ASSERT_EQ(object.rc(), ULS_SUCCESS) << cp;
        // A Gothic letter is in no codepage but UTF-8, which instead cannot
        // hold a lone surrogate.
        const std::u16string lacking = cp == 1208 ? u"a\xd800" "b" : u"a\U00010348b";
        EXPECT_EQ(object.fromUcs(lacking), "a\x1a" "b") << cp;
        EXPECT_EQ(pm::uconv::fromUnicode(cp, lacking, '?'), "a?b") << cp;
        EXPECT_FALSE(pm::uconv::canEncode(cp, lacking)) << cp;
    }
}

TEST(TextRules, ControlCharactersAreTheTablesOwnOnEveryTable) {
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        ConversionObject object(cp, "@map=cdra,path=no");
        ASSERT_EQ(object.rc(), ULS_SUCCESS) << cp;
        const bool rotates = kRotatingControls.count(cp) > 0;
        std::string controls;
        for (char b = 1; b < 0x20; ++b) controls += b;
        controls += '\x7f';
        std::u16string expected;
        for (char b : controls) expected += static_cast<char16_t>(b);
        if (rotates) {
            expected[0x1A - 1] = 0x001C;
            expected[0x1C - 1] = 0x007F;
            expected.back() = 0x001A;
        }
        EXPECT_EQ(object.toUcs(controls), expected) << cp;
        EXPECT_EQ(object.fromUcs(expected), controls) << cp;
        // U+001A, SUB itself, is byte 0x7F on the rotating tables and byte
        // 0x1A, the substitution byte, everywhere else.
        EXPECT_EQ(object.fromUcs(u"\u001a"), rotates ? "\x7f" : "\x1a") << cp;
    }
}

TEST(TextRules, PathYesKeepsBackslashAndTildeOnEveryTable) {
    // The tables whose own reading of 0x5C and 0x7E is not ASCII.
    const std::map<ULONG, std::u16string> ownReading = {
        {943, u"\u00a5\u203e"}, {949, u"\u20a9~"}, {1363, u"\u20a9~"}};
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        ConversionObject yes(cp, "@map=cdra,path=yes");
        ConversionObject no(cp, "@map=cdra,path=no");
        ASSERT_EQ(yes.rc(), ULS_SUCCESS) << cp;
        ASSERT_EQ(no.rc(), ULS_SUCCESS) << cp;
        EXPECT_EQ(yes.toUcs("\x5c\x7e"), u"\\~") << cp;
        EXPECT_EQ(yes.fromUcs(u"\\~"), "\x5c\x7e") << cp;
        const auto own = ownReading.find(cp);
        const std::u16string reading = own == ownReading.end() ? u"\\~" : own->second;
        EXPECT_EQ(no.toUcs("\x5c\x7e"), reading) << cp;
        EXPECT_EQ(no.fromUcs(reading), "\x5c\x7e") << cp;
        // ICU's table says the same.
        Converter icu = open(pm::uconv::detail::findTable(cp)->icuName);
        EXPECT_EQ(decodeWith(icu.get(), "\x5c\x7e"), reading) << cp;
    }
}

TEST(TextRules, EveryTableRoundTripsItsRepertoireThroughTheServices) {
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        if (cp == 1208) continue;  // every code point; the round trips of UTF-8 are tested elsewhere
        const std::u32string characters = pm::uconv::repertoire(cp);
        ASSERT_GT(characters.size(), 100u) << cp;
        std::u16string text;
        for (char32_t c : characters) {
            if (c == 0) continue;
            if (c < 0x10000) {
                text += static_cast<char16_t>(c);
            } else {
                text += static_cast<char16_t>(0xD7C0 + (c >> 10));
                text += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
            }
        }
        Converter icu = open(pm::uconv::detail::findTable(cp)->icuName);
        std::string bytes(text.size() * 4, '\0');
        UErrorCode err = U_ZERO_ERROR;
        bytes.resize(static_cast<std::size_t>(ucnv_fromUChars(icu.get(), bytes.data(),
                                                              static_cast<int32_t>(bytes.size()),
                                                              text.data(), static_cast<int32_t>(text.size()),
                                                              &err)));
        ASSERT_TRUE(U_SUCCESS(err)) << cp;
        EXPECT_EQ(pm::uconv::fromUnicode(cp, text, '?'), bytes) << cp;
        EXPECT_TRUE(pm::uconv::toUnicode(cp, bytes) == text) << cp;
        EXPECT_TRUE(pm::uconv::canEncode(cp, text)) << cp;
    }
}

TEST(CodepageTable, DescriptionsNameEveryCodepage) {
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        const auto info = pm::uconv::describe(cp);
        ASSERT_TRUE(info) << cp;
        EXPECT_EQ(info->codepage, cp);
        EXPECT_GT(std::strlen(info->name), 3u) << cp;
        EXPECT_GT(std::strlen(pm::uconv::scriptName(info->script)), 2u) << cp;
    }
    EXPECT_FALSE(pm::uconv::describe(12345));
    EXPECT_TRUE(pm::uconv::repertoire(12345).empty());
    EXPECT_TRUE(pm::uconv::isRightToLeft(pm::uconv::describe(864)->script));
    EXPECT_TRUE(pm::uconv::isRightToLeft(pm::uconv::describe(862)->script));
    EXPECT_FALSE(pm::uconv::isRightToLeft(pm::uconv::describe(850)->script));
}

// ---- The README's table of codepages -----------------------------------------

// The row the README has for a codepage: number, name, script, bytes per
// character, and the ICU table that serves it.
std::string readmeRow(ULONG cp) {
    const auto info = pm::uconv::describe(cp);
    Converter c = open(info->icuName);
    const int lo = ucnv_getMinCharSize(c.get());
    const int hi = ucnv_getMaxCharSize(c.get());
    const std::string bytes = lo == hi ? std::to_string(lo) : std::to_string(lo) + "-" + std::to_string(hi);
    return "| " + std::to_string(cp) + " | " + info->name + " | " + pm::uconv::scriptName(info->script) + " | " +
           bytes + " | `" + info->icuName + "` |";
}

// The README lists every supported codepage, in order, as the table above
// has it; when they differ the test prints the rows to put there.
TEST(CodepageTable, TheReadmeListsEveryCodepageAsServed) {
    std::ifstream readme(BRANTISEL_README);
    ASSERT_TRUE(readme) << BRANTISEL_README;
    std::vector<std::string> rows;
    bool inTable = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("| Codepage | Name | Script | Bytes | ICU table |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.rfind("|---", 0) == 0) continue;
        if (line.rfind("| ", 0) != 0) break;
        rows.push_back(line);
    }
    std::vector<std::string> expected;
    for (ULONG cp : pm::uconv::supportedCodepages()) expected.push_back(readmeRow(cp));
    EXPECT_EQ(rows, expected);
    if (rows != expected) {
        std::cout << "The README's codepage table should read:\n"
                  << "| Codepage | Name | Script | Bytes | ICU table |\n|---|---|---|---|---|\n";
        for (const auto& row : expected) std::cout << row << "\n";
    }
}

}  // namespace
