// The conversion object services and the UCS-2 string functions of pmuni.h.

#include "codepages.h"
#include "pmuni.h"
#include "trace.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unicode/ucnv.h>
#include <unicode/uset.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The codepages the program is expected to run under.
const ULONG kRequired[] = {437, 850, 852, 857, 858, 862, 866, 1250,
                           1251, 1252, 932, 943, 949, 950, 1386, 1208};

// An ICU converter for a codepage's table, as ICU itself opens it.
struct IcuTable {
    // The codepage must be one that describe() knows, because its result is dereferenced at once.
    explicit IcuTable(ULONG codepage) {
        UErrorCode err = U_ZERO_ERROR;
        converter = ucnv_open(pm::uconv::describe(codepage)->icuName, &err);
    }
    ~IcuTable() { ucnv_close(converter); }
    // Each table closes its converter in the destructor, so a copy would close the same one twice.
    IcuTable(const IcuTable&) = delete;
    IcuTable& operator=(const IcuTable&) = delete;
    UConverter* converter = nullptr;
};

// The double-byte tables (and the EUC ones, of up to four bytes).
const std::set<ULONG>& multiByteCodepages() {
    // Built on the first call and kept, so the converters are opened for this question once per
    // run.
    static const std::set<ULONG> codepages = [] {
        std::set<ULONG> found;
        for (ULONG cp : pm::uconv::supportedCodepages()) {
            IcuTable table(cp);
            // UTF-8 also takes more than one byte per character, but it does not fit the lead and
            // trail loops that use this set and has a round trip test of its own.
            if (cp != 1208 && ucnv_getMaxCharSize(table.converter) > 1) found.insert(cp);
        }
        return found;
    }();
    return codepages;
}

// The result owns the terminated string the services read, so it must outlive the use of its
// data(). An empty text gives one zero unit.
std::vector<UniChar> ucs(std::u16string_view text) {
    std::vector<UniChar> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Reads up to the first zero unit, so the buffer must be terminated; callers check for success
// before they come here.
std::u16string fromUniChars(const UniChar* text) {
    std::u16string out;
    while (*text) out += static_cast<char16_t>(*text++);
    return out;
}

// Hex keeps control and non-ASCII bytes readable in failure messages: 0x93 0xFA becomes "93 FA "
// with a space at the end. The loop variable is unsigned because a negative char would print as
// more than two digits.
std::string hexOf(std::string_view bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// Works by unit and not by character, so a surrogate pair shows as two groups: U+1F600 gives "D83D
// DE00 ".
std::string hexOf(std::u16string_view text) {
    std::string out;
    char buf[8];
    for (char16_t c : text) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// A conversion object for the length of a test.
class Object {
public:
    // A failed creation is not reported here: the code stays in rc for the test to check, and
    // handle starts as null.
    explicit Object(std::u16string_view name) {
        auto units = ucs(name);
        rc = UniCreateUconvObject(units.data(), &handle);
    }
    // The modifiers are appended as they are, so they must bring their own "@": 850 with
    // "@path=no" gives "IBM-850@path=no", and empty modifiers give the bare name.
    Object(ULONG codepage, std::u16string_view modifiers)
        : Object(u"IBM-" + std::u16string(toU16(std::to_string(codepage))) + std::u16string(modifiers)) {}
    ~Object() {
        // Tests create objects that are meant to fail, and those have no handle to free.
        if (handle) UniFreeUconvObject(handle);
    }
    // One handle belongs to one Object; a copy would free it a second time.
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Converts with a buffer that is always large enough.
    std::u16string toUcs(std::string bytes, int* code = nullptr) const {
        // One unit per byte plus the terminator: "ab" gets three units, and a four-byte UTF-8
        // character needs just two of its four. The filling is not zero, so a missing terminator
        // is not hidden.
        std::vector<UniChar> out(bytes.size() + 1, 0xEEEE);
        const int result = UniStrToUcs(handle, out.data(), bytes.data(), out.size());
        if (code) *code = result;
        // A failure also gives an empty text, so a test that must tell the two apart has to pass
        // code.
        return result == ULS_SUCCESS ? fromUniChars(out.data()) : u"";
    }
    std::string fromUcs(std::u16string_view text, int* code = nullptr) const {
        auto in = ucs(text);
        // Four bytes per unit cover the widest characters of the tables used here; in UTF-8 a unit
        // takes three at most, and a surrogate pair takes four for its two units.
        std::vector<char> out(4 * text.size() + 1, '\xEE');
        const int result = UniStrFromUcs(handle, out.data(), in.data(), out.size());
        if (code) *code = result;
        return result == ULS_SUCCESS ? std::string(out.data()) : "";
    }

    UconvObject handle = nullptr;
    int rc = -1;

private:
    static std::u16string toU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
};

// The union of both lists, sorted and without duplicates. A required codepage that the library
// does not list is therefore still tried, and shows up as a failure.
std::vector<ULONG> allCodepages() {
    std::set<ULONG> all(std::begin(kRequired), std::end(kRequired));
    for (ULONG cp : pm::uconv::supportedCodepages()) all.insert(cp);
    return {all.begin(), all.end()};
}

// ---- Creating and freeing objects ------------------------------------------

TEST(UconvObjects, EverySupportedCodepageOpensUnderEachPathSetting) {
    for (ULONG cp : allCodepages()) {
        // The bare name tests the defaults, and the other two give the modifiers in either order
        // as well as both path values.
        for (std::u16string_view modifiers : {u"", u"@map=cdra,path=no", u"@path=yes,map=cdra"}) {
            Object object(cp, modifiers);
            EXPECT_EQ(object.rc, ULS_SUCCESS) << "codepage " << cp;
            EXPECT_NE(object.handle, nullptr) << "codepage " << cp;
        }
    }
}

struct NameCase {
    std::u16string_view name;
    int rc;
};

TEST(UconvObjects, NamesAndModifiersAreParsed) {
    // ULS_INVALID stands for a name that is malformed, ULS_UNSUPPORTED for a well-formed one that
    // asks for something unknown. The last case has both troubles, the unknown "endian" and a
    // "path" without a value, and expects ULS_INVALID: the syntax of the whole list counts before
    // its contents.
    const NameCase cases[] = {
        {u"IBM-850", ULS_SUCCESS},
        {u"ibm-850", ULS_SUCCESS},
        {u"IBM-850@map=cdra", ULS_SUCCESS},
        {u"IBM-850@path=no", ULS_SUCCESS},
        {u"IBM-943@path=yes,map=cdra", ULS_SUCCESS},
        {u"IBM-1208@MAP=CDRA,PATH=NO", ULS_SUCCESS},
        // Unknown codepages and names.
        {u"IBM-12345", ULS_UNSUPPORTED},
        {u"IBM-0", ULS_UNSUPPORTED},
        {u"IBM-", ULS_UNSUPPORTED},
        {u"IBM-85O", ULS_UNSUPPORTED},
        {u"IBM-99999999999", ULS_UNSUPPORTED},
        {u"UTF-8", ULS_UNSUPPORTED},
        {u"IBM-12345@map=cdra,path=no", ULS_UNSUPPORTED},
        // Unknown modifiers and values.
        {u"IBM-850@map=display", ULS_UNSUPPORTED},
        {u"IBM-850@path=maybe", ULS_UNSUPPORTED},
        {u"IBM-850@endian=big", ULS_UNSUPPORTED},
        {u"IBM-850@map=cdra,subuni=yes", ULS_UNSUPPORTED},
        // Malformed names and modifier lists.
        {u"", ULS_INVALID},
        {u"@map=cdra", ULS_INVALID},
        {u"IBM-850@", ULS_INVALID},
        {u"IBM-850@map", ULS_INVALID},
        {u"IBM-850@map=", ULS_INVALID},
        {u"IBM-850@=cdra", ULS_INVALID},
        {u"IBM-850@map=cdra,", ULS_INVALID},
        {u"IBM-850@map=cdra,,path=no", ULS_INVALID},
        {u"IBM-850@map=cd ra", ULS_INVALID},
        {u"IBM-850@endian=big,path", ULS_INVALID},
    };
    for (const auto& c : cases) {
        Object object(c.name);
        // Narrowing each unit to a char is enough for the message, as the names in the table are
        // plain ASCII.
        const std::string shown(c.name.begin(), c.name.end());
        EXPECT_EQ(object.rc, c.rc) << shown;
        // The handle must be set exactly when the call succeeds, so a failed call may not leave
        // one behind.
        EXPECT_EQ(object.handle != nullptr, c.rc == ULS_SUCCESS) << shown;
    }
}

TEST(UconvObjects, OverlongNameIsMalformed) {
    // The name grows from 16 units in steps of 8 until it has 304. Each part is well formed by
    // itself, so a syntax error is not what gets it refused.
    std::u16string name = u"IBM-850@map=cdra";
    while (name.size() < 300) name += u",path=no";
    Object object(name);
    EXPECT_EQ(object.rc, ULS_INVALID);
    EXPECT_EQ(object.handle, nullptr);
}

TEST(UconvObjects, MissingArgumentsAreInvalid) {
    UconvObject handle = nullptr;
    EXPECT_EQ(UniCreateUconvObject(nullptr, &handle), ULS_INVALID);
    auto name = ucs(u"IBM-850");
    EXPECT_EQ(UniCreateUconvObject(name.data(), nullptr), ULS_INVALID);

    // The object has to be a valid one here, so that the null pointer is the one thing wrong with
    // each call.
    Object object(u"IBM-850");
    UniChar out[4];
    char bytes[4] = "ab";
    UniChar text[] = {'a', 0};
    EXPECT_EQ(UniStrToUcs(object.handle, nullptr, bytes, 4), ULS_INVALID);
    EXPECT_EQ(UniStrToUcs(object.handle, out, nullptr, 4), ULS_INVALID);
    EXPECT_EQ(UniStrFromUcs(object.handle, nullptr, text, 4), ULS_INVALID);
    EXPECT_EQ(UniStrFromUcs(object.handle, bytes, nullptr, 4), ULS_INVALID);
}

TEST(UconvObjects, HandlesThatAreNotObjectsAreRefused) {
    long notAnObject = 0x1234;
    // The handle is kept after the free on purpose. No object is created before it is tried again,
    // since a new one could receive the same address and make it valid.
    UconvObject freed = nullptr;
    {
        auto name = ucs(u"IBM-850");
        ASSERT_EQ(UniCreateUconvObject(name.data(), &freed), ULS_SUCCESS);
        ASSERT_EQ(UniFreeUconvObject(freed), ULS_SUCCESS);
    }
    // Three kinds of bad handle: null, the address of readable memory that holds something else,
    // and an object already freed.
    const UconvObject bad[] = {nullptr, reinterpret_cast<UconvObject>(&notAnObject), freed};
    for (UconvObject handle : bad) {
        UniChar out[4];
        char bytes[4] = "ab";
        UniChar text[] = {'a', 0};
        EXPECT_EQ(UniFreeUconvObject(handle), ULS_BADOBJECT);
        EXPECT_EQ(UniStrToUcs(handle, out, bytes, 4), ULS_BADOBJECT);
        EXPECT_EQ(UniStrFromUcs(handle, bytes, text, 4), ULS_BADOBJECT);
    }
    // Refusing the handle must not have written to the memory it points to.
    EXPECT_EQ(notAnObject, 0x1234);
}

// ---- UniMapCpToUcsCp -------------------------------------------------------

TEST(UniMapCpToUcsCp, WritesTheIbmNameWithinTheSize) {
    UniChar name[16];
    std::fill(std::begin(name), std::end(name), 0xEEEE);
    // The size counts units and includes the terminator: "IBM-850" has seven units, so eight is
    // the smallest size that works, and name[8] is the first unit that must stay untouched.
    ASSERT_EQ(UniMapCpToUcsCp(850, name, 8), ULS_SUCCESS);
    EXPECT_EQ(fromUniChars(name), u"IBM-850");
    EXPECT_EQ(name[8], 0xEEEE);

    std::fill(std::begin(name), std::end(name), 0xEEEE);
    EXPECT_EQ(UniMapCpToUcsCp(850, name, 7), ULS_BUFFERFULL);
    // When the name does not fit, not even a part of it is written.
    for (UniChar unit : name) EXPECT_EQ(unit, 0xEEEE);

    ASSERT_EQ(UniMapCpToUcsCp(1208, name, 12), ULS_SUCCESS);
    EXPECT_EQ(fromUniChars(name), u"IBM-1208");
    // The ten digits make a name of 14 units, 15 with the terminator, against a size of 12. The
    // size decides the result here, not whether such a codepage exists.
    EXPECT_EQ(UniMapCpToUcsCp(4294967295u, name, 12), ULS_BUFFERFULL);
    EXPECT_EQ(UniMapCpToUcsCp(850, nullptr, 12), ULS_INVALID);
}

// ---- What the conversions give ---------------------------------------------

struct MappingCase {
    ULONG codepage;
    // Either empty or starting with "@", because it is joined directly to the codepage's name.
    std::u16string_view modifiers;
    // The length is taken from the literal up to its first zero, so a case cannot contain a zero
    // byte.
    std::string_view bytes;
    std::u16string_view text;
};

// Cases that hold in both directions.
TEST(UconvConversion, PathSettingDecidesBackslashAndTilde) {
    const MappingCase cases[] = {
        // IBM-943 reads 0x5C and 0x7E as yen sign and overline; path=yes keeps
        // them as backslash and tilde, also behind a half-width katakana, but
        // never touches a 0x5C that is the second byte of a double-byte
        // character (0x955C is U+8868).
        {943, u"@map=cdra,path=no", "\x5c\x7e", u"\u00a5\u203e"},
        {943, u"@map=cdra,path=yes", "\x5c\x7e", u"\\~"},
        {943, u"@map=cdra,path=no", "\xb1\x5c", u"\uff71\u00a5"},
        {943, u"@map=cdra,path=yes", "\xb1\x5c", u"\uff71\\"},
        {943, u"@map=cdra,path=no", "\x95\x5c", u"\u8868"},
        {943, u"@map=cdra,path=yes", "\x95\x5c", u"\u8868"},
        {943, u"@map=cdra,path=yes", "C:\\\x95\x5c~1", u"C:\\\u8868~1"},
        // IBM-949 reads 0x5C as the won sign.
        {949, u"@map=cdra,path=no", "\x5c", u"\u20a9"},
        {949, u"@map=cdra,path=yes", "\x5c", u"\\"},
        // Where the table has backslash and tilde, both settings agree.
        {850, u"@map=cdra,path=no", "\x5c\x7e", u"\\~"},
        {850, u"@map=cdra,path=yes", "\x5c\x7e", u"\\~"},
        {932, u"@map=cdra,path=no", "\x5c\x7e", u"\\~"},
        {932, u"@map=cdra,path=yes", "\x5c\x7e", u"\\~"},
    };
    // Each row is converted both ways, so its bytes and its text must be the exact image of each
    // other.
    for (const auto& c : cases) {
        Object object(c.codepage, c.modifiers);
        ASSERT_EQ(object.rc, ULS_SUCCESS);
        // Starts at a value that is not success, so a code that was never stored cannot pass for
        // one.
        int rc = -1;
        EXPECT_EQ(hexOf(object.toUcs(std::string(c.bytes), &rc)), hexOf(c.text))
            << c.codepage << " " << hexOf(c.bytes);
        EXPECT_EQ(rc, ULS_SUCCESS);
        EXPECT_EQ(hexOf(object.fromUcs(c.text, &rc)), hexOf(c.bytes)) << c.codepage << " " << hexOf(c.text);
        EXPECT_EQ(rc, ULS_SUCCESS);
    }
}

TEST(UconvConversion, DoubleByteTextConverts) {
    // The literal with mixed widths is split before its "b" because a hex escape takes in every
    // hex digit that follows it; unsplit, the letter would become part of the escape.
    const MappingCase cases[] = {
        {943, u"", "\x93\xfa\x96\x7b\x8c\xea", u"\u65e5\u672c\u8a9e"},  // Japanese
        {932, u"", "\x93\xfa\x96\x7b", u"\u65e5\u672c"},
        {949, u"", "\xc7\xd1\xb1\xb9", u"\ud55c\uad6d"},                  // Korean
        {950, u"", "\xa4\xa4\xa4\xe5", u"\u4e2d\u6587"},                  // Big5
        {1386, u"", "\xd6\xd0\xce\xc4", u"\u4e2d\u6587"},                 // GBK
        {943, u"", "a\x82\xa0" "b", u"a\u3042b"},                          // mixed widths
        {1208, u"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001f600"},
    };
    for (const auto& c : cases) {
        Object object(c.codepage, c.modifiers);
        ASSERT_EQ(object.rc, ULS_SUCCESS);
        EXPECT_EQ(hexOf(object.toUcs(std::string(c.bytes))), hexOf(c.text)) << c.codepage;
        EXPECT_EQ(hexOf(object.fromUcs(c.text)), hexOf(c.bytes)) << c.codepage;
    }
}

// Characters the codepage lacks, and lone surrogates, become the byte 0x1A.
TEST(UconvConversion, UnmappableCharactersBecomeTheSubstitutionByte) {
    // These rows hold in one direction, since 0x1A does not tell which character it replaced. The
    // count matters too: a proper pair gives one byte, while U+DC00 followed by U+D800 is in the
    // wrong order for a pair and gives two.
    const MappingCase cases[] = {
        {850, u"", "a\x1a" "b", u"a\u4e00b"},
        {437, u"", "\x1a", u"\u0100"},
        {1252, u"", "\x1a", u"\u0410"},
        {866, u"", "\x1a", u"\u00e9"},
        {943, u"", "\x1a", u"\u0100"},
        {949, u"", "\x1a", u"\u0e01"},
        {1386, u"", "\x1a", u"\u0e01"},
        {943, u"@map=cdra,path=no", "\x1a", u"\\"},  // backslash is not in that table
        // Lone surrogates at the start, in the middle and at the end.
        {850, u"", "\x1ax", u"\xd800x"},
        {850, u"", "x\x1a", u"x\xdc00"},
        {943, u"", "x\x1a", u"x\xd800"},
        {1208, u"", "a\x1a" "b", u"a\xdfff" "b"},
        {1208, u"", "\x1a\x1a", u"\xdc00\xd800"},
        // A character outside the BMP is one substitution byte.
        {850, u"", "\x1a", u"\U0001f600"},
        {943, u"", "\x1a", u"\U0001f600"},
    };
    for (const auto& c : cases) {
        Object object(c.codepage, c.modifiers);
        ASSERT_EQ(object.rc, ULS_SUCCESS);
        int rc = -1;
        EXPECT_EQ(hexOf(object.fromUcs(c.text, &rc)), hexOf(c.bytes)) << c.codepage << " " << hexOf(c.text);
        EXPECT_EQ(rc, ULS_SUCCESS);
    }
}

// Bytes that do not decode become U+FFFD; the conversion still succeeds.
TEST(UconvConversion, UndecodableBytesBecomeReplacementCharacters) {
    // The number of replacements is part of what is tested: the cut sequence E6 97 gives a single
    // U+FFFD for its two bytes, but C0 AF gives two.
    const MappingCase cases[] = {
        {852, u"", "a\xaa" "b", u"a\ufffdb"},     // unassigned in IBM-852
        {857, u"", "\xd5", u"\ufffd"},            // unassigned in IBM-857
        {943, u"", "a\x93", u"a\ufffd"},          // lead byte at the end
        {1208, u"", "\xc3(", u"\ufffd("},         // lead byte without its trail
        {1208, u"", "a\xff", u"a\ufffd"},         // never a UTF-8 byte
        {1208, u"", "a\xe6\x97", u"a\ufffd"},     // sequence cut short at the end
        {1208, u"", "\xc0\xaf", u"\ufffd\ufffd"},  // overlong form
    };
    for (const auto& c : cases) {
        Object object(c.codepage, c.modifiers);
        ASSERT_EQ(object.rc, ULS_SUCCESS);
        int rc = -1;
        EXPECT_EQ(hexOf(object.toUcs(std::string(c.bytes), &rc)), hexOf(c.text))
            << c.codepage << " " << hexOf(c.bytes);
        EXPECT_EQ(rc, ULS_SUCCESS);
    }
}

// ---- Output sizes ----------------------------------------------------------

constexpr UniChar kGuardUnit = 0xEEEE;
// Not zero, so an untouched buffer does not look terminated, and not a byte that the cases below
// produce.
constexpr char kGuardByte = '\xEE';
// Space kept behind the size that the service is told, where a write past the end can be seen
// without damaging other memory.
constexpr std::size_t kGuard = 8;

TEST(UconvBuffers, ResultFitsExactlyOrIsBufferFull) {
    const MappingCase cases[] = {
        {850, u"", "abc", u"abc"},
        {850, u"", "", u""},
        {943, u"", "\x93\xfa\x96\x7b\x8c\xea", u"\u65e5\u672c\u8a9e"},
        {943, u"", "ab\x93\xfa", u"ab\u65e5"},
        {943, u"@path=yes", "\\\x95\x5c", u"\\\u8868"},
        {1208, u"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001f600"},
    };
    for (const auto& c : cases) {
        Object object(c.codepage, c.modifiers);
        ASSERT_EQ(object.rc, ULS_SUCCESS);
        const std::string where = std::to_string(c.codepage) + " " + hexOf(c.bytes);

        // Into UCS-2: the text's units and the terminator, then one less.
        std::string bytes(c.bytes);
        // For "abc" the sizes are 4 and 3. For the empty text they are 1 and 0, so a size of zero
        // is covered as well: it has no room even for the terminator.
        for (std::size_t size : {c.text.size() + 1, c.text.size()}) {
            std::vector<UniChar> out(size + kGuard, kGuardUnit);
            const int rc = UniStrToUcs(object.handle, out.data(), bytes.data(), size);
            if (size == c.text.size() + 1) {
                EXPECT_EQ(rc, ULS_SUCCESS) << where;
                EXPECT_EQ(hexOf(fromUniChars(out.data())), hexOf(c.text)) << where;
            } else {
                EXPECT_EQ(rc, ULS_BUFFERFULL) << where;
            }
            // Checked after success and failure alike. What a failed call leaves within the size
            // is not tested, just that nothing lies beyond it.
            for (std::size_t i = size; i < out.size(); ++i)
                EXPECT_EQ(out[i], kGuardUnit) << where << " unit " << i << " of size " << size;
        }

        // Into the codepage: the bytes and the terminator, then one less.
        auto text = ucs(c.text);
        // The sizes count bytes in this direction: the three Japanese characters need four units
        // above but seven bytes here.
        for (std::size_t size : {c.bytes.size() + 1, c.bytes.size()}) {
            std::vector<char> out(size + kGuard, kGuardByte);
            const int rc = UniStrFromUcs(object.handle, out.data(), text.data(), size);
            if (size == c.bytes.size() + 1) {
                EXPECT_EQ(rc, ULS_SUCCESS) << where;
                EXPECT_EQ(hexOf(std::string(out.data())), hexOf(c.bytes)) << where;
            } else {
                EXPECT_EQ(rc, ULS_BUFFERFULL) << where;
            }
            for (std::size_t i = size; i < out.size(); ++i)
                EXPECT_EQ(out[i], kGuardByte) << where << " byte " << i << " of size " << size;
        }
    }
}

// The converter is reset between calls: a failed conversion leaves nothing
// behind for the next one.
TEST(UconvBuffers, ConversionAfterBufferFullStartsClean) {
    // Half of a surrogate pair, or of a double-byte character, is left over
    // inside the converter when the buffer is full.
    Object utf8(u"IBM-1208");
    ASSERT_EQ(utf8.rc, ULS_SUCCESS);
    char bytes[] = "\xf0\x9f\x98\x80";
    UniChar small[2];
    // The character needs two units and a terminator, one more than the buffer has.
    EXPECT_EQ(UniStrToUcs(utf8.handle, small, bytes, 2), ULS_BUFFERFULL);
    // The same handle is used again, so a unit left over from the failed call would appear in
    // front of this text.
    EXPECT_EQ(utf8.toUcs("ab"), u"ab");

    Object japanese(u"IBM-943");
    ASSERT_EQ(japanese.rc, ULS_SUCCESS);
    auto text = ucs(u"\u65e5\u672c");
    char out[4];
    // Two double-byte characters and the terminator need five bytes, and out has four.
    EXPECT_EQ(UniStrFromUcs(japanese.handle, out, text.data(), sizeof out), ULS_BUFFERFULL);
    EXPECT_EQ(japanese.fromUcs(u"xy"), "xy");
}

// ---- Round trips -----------------------------------------------------------

// Bytes that ICU's own table decodes one way only (874's 0xDB..0xDE decode
// to characters that map back to other bytes) are left out.
TEST(UconvRoundTrip, EverySingleByteWithAMappingComesBack) {
    for (ULONG cp : allCodepages()) {
        if (multiByteCodepages().count(cp) || cp == 1208) continue;
        // With path=no the object uses the table's own mappings, which is what makes the
        // comparison with a plain ICU converter below valid.
        Object object(cp, u"@map=cdra,path=no");
        ASSERT_EQ(object.rc, ULS_SUCCESS);
        IcuTable table(cp);
        // Zero is left out because it ends the string.
        for (unsigned b = 1; b < 256; ++b) {
            const std::string byte(1, static_cast<char>(b));
            const std::u16string text = object.toUcs(byte);
            // A fatal check, as the lines below read text[0].
            ASSERT_EQ(text.size(), 1u) << cp << " " << hexOf(byte);
            if (text[0] == 0xFFFD) continue;
            char icuBack[4] = {};
            UErrorCode err = U_ZERO_ERROR;
            // ICU is asked for the way back, so the one-way bytes are found from the table itself
            // and need no list of exceptions.
            ucnv_fromUChars(table.converter, icuBack, sizeof icuBack, text.data(), 1, &err);
            if (std::string(icuBack) != byte) continue;
            EXPECT_EQ(hexOf(object.fromUcs(text)), hexOf(byte)) << "codepage " << cp;
        }
    }
}

// Every double-byte character that decodes to one character is encoded
// back to the same bytes, or, where the table holds the character twice, to
// bytes that decode to the same character.
TEST(UconvRoundTrip, DoubleByteCharactersComeBack) {
    for (ULONG cp : multiByteCodepages()) {
        for (std::u16string_view modifiers : {u"@path=no", u"@path=yes"}) {
            Object object(cp, modifiers);
            ASSERT_EQ(object.rc, ULS_SUCCESS);
            // The ranges are wider than the double-byte area of a given codepage; pairs that are
            // not characters there are sorted out after decoding.
            for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
                for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                    // The braces make a string of these two bytes; with parentheses the first
                    // would be taken as a repeat count.
                    const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
                    const std::u16string text = object.toUcs(bytes);
                    // Two units mean that the pair was not one character of the BMP. In IBM-943,
                    // B1 5C decodes to a half-width katakana followed by a yen sign or backslash.
                    if (text.size() != 1 || text[0] == 0xFFFD) continue;
                    const std::string back = object.fromUcs(text);
                    if (back == bytes) continue;
                    // Different bytes are accepted if they decode to the same text, which is how a
                    // character that the table holds twice passes.
                    EXPECT_EQ(hexOf(object.toUcs(back)), hexOf(text))
                        << cp << " " << hexOf(bytes) << "-> " << hexOf(back);
                }
            }
        }
    }
}

TEST(UconvRoundTrip, Utf8CarriesEveryCharacter) {
    std::u16string text;
    // Starts at 1 because zero would end the text, and leaves out the surrogates because alone
    // they would become 0x1A and not come back.
    for (char32_t c = 1; c < 0x10000; ++c)
        if (c < 0xD800 || c > 0xDFFF) text += static_cast<char16_t>(c);
    // Adds the first and the last character outside the BMP and one between them, each as a
    // surrogate pair.
    text += u"\U00010000\U0001F600\U0010FFFF";
    Object object(u"IBM-1208");
    ASSERT_EQ(object.rc, ULS_SUCCESS);
    int rc = -1;
    const std::string bytes = object.fromUcs(text, &rc);
    ASSERT_EQ(rc, ULS_SUCCESS);
    EXPECT_EQ(object.toUcs(bytes), text);
}

// ---- Trace and fail points -------------------------------------------------

class UconvDiagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink stores a copy of each line, so the lines stay readable after the call that
        // traced them.
        pm::diag::setTraceSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture and is set outside it, so it must be removed
        // before the fixture is destroyed. The fail points are reset as well, to keep them from
        // reaching later tests.
        pm::diag::setTraceSink({});
        pm::diag::setFailPoints("");
    }
    // Writes an address as the trace does, with 0x and lower-case digits without padding; the form
    // that %p gives depends on the C library.
    static std::string ptr(const void* p) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
        return buf;
    }
    std::vector<std::string> lines;
};

TEST_F(UconvDiagnostics, EachServiceCallIsOneTraceLine) {
    // Created and freed by hand, not through Object, because the line for the free must be there
    // before the lines are counted.
    UconvObject handle = nullptr;
    auto name = ucs(u"IBM-850@path=no");
    ASSERT_EQ(UniCreateUconvObject(name.data(), &handle), ULS_SUCCESS);
    UniChar out[8];
    char text[] = "a\"b";
    ASSERT_EQ(UniStrToUcs(handle, out, text, 8), ULS_SUCCESS);
    EXPECT_EQ(UniStrchr(out, 'b'), out + 2);
    ASSERT_EQ(UniFreeUconvObject(handle), ULS_SUCCESS);

    // Fatal, since the lines are read by index below. The exact count also shows that no call
    // traces a second line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "UniCreateUconvObject(u\"IBM-850@path=no\", " + ptr(&handle) + ") = 0x0");
    // Input text is shown as its content with the quote escaped, the output buffer as an address,
    // and the size and the result in hex.
    EXPECT_EQ(lines[1], "UniStrToUcs(" + ptr(handle) + ", " + ptr(out) + ", \"a\\\"b\", 0x8) = 0x0");
    EXPECT_EQ(lines[2], "UniStrchr(" + ptr(out) + ", 0x62) = " + ptr(out + 2));
    EXPECT_EQ(lines[3], "UniFreeUconvObject(" + ptr(handle) + ") = 0x0");
}

TEST_F(UconvDiagnostics, FailPointCodeIsReturnedAndNothingElseIsDone) {
    Object object(u"IBM-850");
    ASSERT_EQ(object.rc, ULS_SUCCESS);
    // The "@2" picks the second call: of the three UniStrFromUcs calls below the first and third
    // succeed and the second returns 0x1234. Without a number, the first call to UniStrToUcs
    // already fails.
    ASSERT_TRUE(pm::diag::setFailPoints("UniStrToUcs=0x20005,UniStrFromUcs=0x1234@2"));

    UniChar out[4] = {kGuardUnit, kGuardUnit, kGuardUnit, kGuardUnit};
    char text[] = "ab";
    EXPECT_EQ(UniStrToUcs(object.handle, out, text, 4), 0x20005);
    for (UniChar unit : out) EXPECT_EQ(unit, kGuardUnit);

    int rc = -1;
    EXPECT_EQ(object.fromUcs(u"ab", &rc), "ab");
    EXPECT_EQ(rc, ULS_SUCCESS);
    object.fromUcs(u"ab", &rc);
    EXPECT_EQ(rc, 0x1234);
    EXPECT_EQ(object.fromUcs(u"ab", &rc), "ab");

    ASSERT_TRUE(pm::diag::setFailPoints("UniCreateUconvObject=0x20004"));
    // Any recognisable address that is not null will do: if the failing call stored either null or
    // a new object, the comparison below would notice.
    UconvObject handle = reinterpret_cast<UconvObject>(&rc);
    auto name = ucs(u"IBM-850");
    EXPECT_EQ(UniCreateUconvObject(name.data(), &handle), 0x20004);
    EXPECT_EQ(handle, reinterpret_cast<UconvObject>(&rc));
}

// ---- UCS-2 string functions ------------------------------------------------

TEST(UniStrings, BehaveLikeTheirByteStringNamesakes) {
    auto text = ucs(u"abcab");
    EXPECT_EQ(UniStrlen(text.data()), 5u);
    EXPECT_EQ(UniStrlen(ucs(u"").data()), 0u);
    EXPECT_EQ(UniStrchr(text.data(), 'b'), text.data() + 1);
    // Starting at index 2 skips the first "b", so the one at index 4 must be found.
    EXPECT_EQ(UniStrchr(text.data() + 2, 'b'), text.data() + 4);
    EXPECT_EQ(UniStrchr(text.data(), 'z'), nullptr);
    // Zero can be searched for like another unit, and its match is the terminator.
    EXPECT_EQ(UniStrchr(text.data(), 0), text.data() + 5);

    UniChar buffer[12] = {'x', 'y', 0};
    // The two strings and the terminator fill the units 0 to 4, so the unit at index 5 must keep
    // this value.
    std::fill(buffer + 3, buffer + 12, kGuardUnit);
    auto tail = ucs(u"\u0131z");
    EXPECT_EQ(UniStrcat(buffer, tail.data()), buffer);
    EXPECT_EQ(fromUniChars(buffer), u"xy\u0131z");
    EXPECT_EQ(buffer[5], kGuardUnit);
}

TEST(UniStrings, StrncpyCopiesAtMostNUnits) {
    auto text = ucs(u"abc");
    UniChar out[6];

    std::fill(std::begin(out), std::end(out), kGuardUnit);
    UniStrncpy(out, text.data(), 2);  // no room for the terminator
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 'b');
    EXPECT_EQ(out[2], kGuardUnit);

    std::fill(std::begin(out), std::end(out), kGuardUnit);
    // Unlike C's strncpy, the copy does not fill the rest with zeros: with n = 5 the terminator
    // lands at index 3 and the unit at index 4 stays as it was.
    UniStrncpy(out, text.data(), 5);  // stops at the terminator
    EXPECT_EQ(fromUniChars(out), u"abc");
    EXPECT_EQ(out[4], kGuardUnit);
}

// Strings that end right before a page nobody may read: the scans and the
// conversions read no further than the terminator, at every alignment.
class GuardPage : public ::testing::Test {
protected:
    void SetUp() override {
        page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Two neighbouring pages are mapped and the second is then closed to all access, so
        // reading a single byte past the first page ends the test with a fault.
        void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        base = static_cast<char*>(p);
        ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    }
    void TearDown() override { munmap(base, 2 * page); }

    // A UCS-2 string of `length` units whose terminator is the page's last unit.
    UniChar* ucsAtEnd(std::size_t length, UniChar fill) {
        // The end is fixed and the start moves with the length, so different lengths also give
        // different alignments. The text must fit in one page, and it is valid until the next call
        // of either helper, since both write to the same place.
        auto* end = reinterpret_cast<UniChar*>(base + page) - 1;
        *end = 0;
        UniChar* start = end - length;
        std::fill(start, end, fill);
        return start;
    }
    // The same for bytes: here the terminator is the last byte of the page, so each added byte
    // moves the start by one.
    char* bytesAtEnd(std::size_t length, char fill) {
        char* end = base + page - 1;
        *end = 0;
        std::fill(end - length, end, fill);
        return end - length;
    }

    std::size_t page = 0;
    char* base = nullptr;
};

TEST_F(GuardPage, ScansStopAtTheTerminator) {
    // Lengths from 0 to 79 move the start by two bytes each time, which covers texts shorter and
    // longer than the blocks a scan may read at once.
    for (std::size_t length = 0; length < 80; ++length) {
        UniChar* text = ucsAtEnd(length, 'a');
        EXPECT_EQ(UniStrlen(text), length);
        EXPECT_EQ(UniStrchr(text, 'b'), nullptr);
        EXPECT_EQ(UniStrchr(text, 0), text + length);
        if (length > 0) {
            // The match is now the last unit before the terminator, where a scan that works in
            // blocks has to handle the remainder.
            text[length - 1] = 'b';
            EXPECT_EQ(UniStrchr(text, 'b'), text + length - 1);
        }
        UniChar out[96];
        std::fill(std::begin(out), std::end(out), kGuardUnit);
        // A size of 96 would allow reading far into the closed page, so the terminator has to end
        // the copy.
        UniStrncpy(out, text, 96);
        EXPECT_EQ(out[length], 0);
        EXPECT_EQ(out[length + 1], kGuardUnit);
    }
}

TEST_F(GuardPage, UniStrncpyReadsNoMoreThanNUnits) {
    // No terminator before the guard page: n ends the copy.
    auto* end = reinterpret_cast<UniChar*>(base + page);
    for (std::size_t n = 0; n < 80; ++n) {
        // For n = 0 the text starts at the closed page itself, so even one unit read ahead of the
        // count check would fault.
        UniChar* text = end - n;
        std::fill(text, end, 'c');
        UniChar out[96];
        std::fill(std::begin(out), std::end(out), kGuardUnit);
        UniStrncpy(out, text, n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], 'c');
        // The count ended the copy, so no terminator may have been added after it.
        EXPECT_EQ(out[n], kGuardUnit);
    }
}

TEST_F(GuardPage, ConversionsReadNoFurtherThanTheTerminator) {
    // One codepage each for single-byte, double-byte and UTF-8 text.
    for (ULONG cp : {850u, 943u, 1208u}) {
        Object object(cp, u"");
        ASSERT_EQ(object.rc, ULS_SUCCESS);
        // The lengths include the empty text and both sides of 32, so whole blocks as well as
        // remainders end at the closed page.
        for (std::size_t length : {0u, 1u, 7u, 31u, 33u, 100u}) {
            std::vector<UniChar> ucs(length + 1);
            // The output has exactly the room needed, so reading on past the terminator would show
            // as a full buffer if it did not fault first.
            EXPECT_EQ(UniStrToUcs(object.handle, ucs.data(), bytesAtEnd(length, 'x'), ucs.size()),
                      ULS_SUCCESS);
            std::vector<char> bytes(length + 1);
            EXPECT_EQ(UniStrFromUcs(object.handle, bytes.data(), ucsAtEnd(length, 'y'), bytes.size()),
                      ULS_SUCCESS);
            EXPECT_EQ(std::string(bytes.data()), std::string(length, 'y'));
        }
    }
}

}  // namespace
