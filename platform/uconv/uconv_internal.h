// Inside the conversion services: the codepage tables, the converter pools
// and the conversion loops shared by the pmuni.h services and pm::uconv.
#pragma once

#include "codepages.h"
#include "pmuni.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstddef>
#include <memory>

namespace pm::uconv::detail {

// The substitution byte for characters a codepage lacks, in every codepage.
// ICU's own default differs from table to table: 0x7F on IBM's PC tables
// (which map that byte to U+001A), two-byte codes such as 0xFCFC or 0xF4FE
// on the double-byte tables.  The program expects the control character
// SUB itself, one byte, everywhere, and turns it into "?".
constexpr char kSubstitutionByte = 0x1A;

// How the bytes 0x5C and 0x7E are read ("path=" modifier).  No keeps the
// codepage's own mapping (yen sign and overline on the Japanese tables, won
// sign on the Korean one); Yes keeps them as backslash and tilde so that
// file names survive.
enum class Path : unsigned char { No, Yes };

// How ICU serves one codepage.
struct Table {
    ULONG codepage;
    // What the codepage is, for people and for the choice of a font.
    const char* name;
    Script script;
    // IBM's CDRA table with the codepage's own mapping (path=no).
    const char* icuName;
    // The table for path=yes when ICU ships one that differs from icuName
    // only in 0x5C and 0x7E; nullptr when icuName serves both.
    const char* icuNamePathYes;
    // path=yes on icuName needs the fix-up of 0x5C/0x7E around the
    // conversion (there is no clean variant table).
    bool pathFixup;
};

// The table of a codepage, or nullptr when it is not supported.
const Table* findTable(ULONG codepage);

// Table number `index`, 0 <= index < tableCount(), in ascending codepage
// order.
const Table& tableAt(std::size_t index);

// Index of a table in the list (for the converter pools).
std::size_t tableIndex(const Table& table);
std::size_t tableCount();

// What the 0x5C and 0x7E bytes decode to on a table that needs the
// path=yes fix-up.
constexpr UniChar kYenSign = 0x00A5;
constexpr UniChar kOverline = 0x203E;

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// An ICU converter for (table, path), set up with the substitution byte and
// the callbacks, taken from the pool of idle ones or cloned from the pool's
// first converter.  Null when ICU cannot open the table.
ConverterPtr acquireConverter(const Table& table, Path path);
// Hands a converter back to its pool (reset; up to a few are kept).
void releaseConverter(const Table& table, Path path, ConverterPtr converter);

// A converter borrowed for the length of one call.
class Lease {
public:
    Lease(const Table& table, Path path)
        : m_table(table), m_path(path), m_converter(acquireConverter(table, path)) {}
    ~Lease() {
        if (m_converter) releaseConverter(m_table, m_path, std::move(m_converter));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    UConverter* get() const { return m_converter.get(); }
    explicit operator bool() const { return m_converter != nullptr; }

private:
    const Table& m_table;
    Path m_path;
    ConverterPtr m_converter;
};

enum class Outcome { Done, Overflow, Failed };

// Converts `length` bytes into at most `capacity` code units at `out`
// (no terminator is written).  `produced` is the number of units written,
// also on Overflow.  The converter is reset first; the whole input is
// converted with flush.  With `prefault`, a large output is written in
// slices of a few megabytes whose pages are made present in bulk first
// (for fresh buffers, whose pages the system has not handed out yet);
// otherwise in as few ICU calls as ICU's size limits allow.
Outcome toUnicode(UConverter* converter, const char* in, std::size_t length, UChar* out,
                  std::size_t capacity, std::size_t& produced, bool prefault = false);

// Converts `length` code units into at most `capacity` bytes at `out`.
Outcome fromUnicode(UConverter* converter, const UChar* in, std::size_t length, char* out,
                    std::size_t capacity, std::size_t& produced, bool prefault = false);

// The number of bytes fromUnicode would produce, without keeping them.
// Outcome::Failed when the converter stops on an unmappable character
// (a converter whose callback is set to stop).
Outcome measureFromUnicode(UConverter* converter, const UChar* in, std::size_t length,
                           std::size_t& bytes);

// Turns the fix-up table's yen sign and overline back into backslash and
// tilde (path=yes on a table without an ASCII variant).
void fixPathCharacters(UniChar* text, std::size_t length);

// The first unit of a zero-terminated UCS-2 string that equals `unit` or
// is the terminator, looking at no more than `maxUnits` units (the result
// is text + maxUnits when none of those matched).
const UniChar* findUnitOrEnd(const UniChar* text, UniChar unit,
                             std::size_t maxUnits = static_cast<std::size_t>(-1));

// Length of a zero-terminated UCS-2 string.
std::size_t unitLength(const UniChar* text);

}  // namespace pm::uconv::detail
