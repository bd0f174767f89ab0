// pm::uconv: codepage conversion for the platform layer's own use, on the
// converters the conversion objects use (path=no).

#include "codepages.h"

#include "bigbuffer.h"
#include "uconv_internal.h"

#include <unicode/uset.h>

#include <algorithm>
#include <memory>

namespace pm::uconv {
namespace {

using detail::Lease;
using detail::Outcome;
using detail::Path;

bool isSurrogate(char16_t u) { return (u & 0xF800) == 0xD800; }
bool isLead(char16_t u) { return (u & 0xFC00) == 0xD800; }
bool isTrail(char16_t u) { return (u & 0xFC00) == 0xDC00; }

// Bytes of the text in UTF-8, a lone surrogate counting as one
// substitution byte.
std::size_t utf8Length(std::u16string_view text) {
    std::size_t bytes = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = text[i];
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800) {
            bytes += 2;
        } else if (!isSurrogate(u)) {
            bytes += 3;
        } else if (isLead(u) && i + 1 < n && isTrail(text[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 1;
        }
    }
    return bytes;
}

bool hasLoneSurrogate(std::u16string_view text) {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = text[i];
        if (!isSurrogate(u)) continue;
        if (isLead(u) && i + 1 < n && isTrail(text[i + 1])) {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

// Sets another substitution byte for the length of one call and puts the
// services' own back before the converter returns to its pool.
class SubstitutionScope {
public:
    SubstitutionScope(UConverter* converter, char substitute) : m_converter(converter) {
        UErrorCode err = U_ZERO_ERROR;
        ucnv_setSubstChars(m_converter, &substitute, 1, &err);
    }
    ~SubstitutionScope() {
        UErrorCode err = U_ZERO_ERROR;
        ucnv_setSubstChars(m_converter, &detail::kSubstitutionByte, 1, &err);
    }
    SubstitutionScope(const SubstitutionScope&) = delete;
    SubstitutionScope& operator=(const SubstitutionScope&) = delete;

private:
    UConverter* m_converter;
};

}  // namespace

const char* scriptName(Script script) {
    switch (script) {
        case Script::Latin: return "Latin";
        case Script::Vietnamese: return "Vietnamese";
        case Script::Greek: return "Greek";
        case Script::Cyrillic: return "Cyrillic";
        case Script::Arabic: return "Arabic";
        case Script::Hebrew: return "Hebrew";
        case Script::Thai: return "Thai";
        case Script::Lao: return "Lao";
        case Script::Japanese: return "Japanese";
        case Script::Korean: return "Korean";
        case Script::TraditionalChinese: return "Traditional Chinese";
        case Script::SimplifiedChinese: return "Simplified Chinese";
        case Script::Unicode: return "all (Unicode)";
    }
    return "";
}

bool isRightToLeft(Script script) { return script == Script::Arabic || script == Script::Hebrew; }

std::optional<CodepageInfo> describe(ULONG codepage) {
    const detail::Table* table = detail::findTable(codepage);
    if (!table) return std::nullopt;
    return CodepageInfo{table->codepage, table->name, table->script, table->icuName};
}

std::u32string repertoire(ULONG codepage) {
    const detail::Table* table = detail::findTable(codepage);
    if (!table) return {};
    std::u32string characters;
    if (codepage == 1208) {
        characters.reserve(0x110000 - 0x800);
        for (char32_t c = 0; c < 0x110000; ++c)
            if (c < 0xD800 || c > 0xDFFF) characters += c;
        return characters;
    }
    Lease converter(*table, Path::No);
    if (!converter) return {};
    USet* set = uset_openEmpty();
    UErrorCode err = U_ZERO_ERROR;
    ucnv_getUnicodeSet(converter.get(), set, UCNV_ROUNDTRIP_SET, &err);
    if (U_SUCCESS(err)) {
        const int32_t ranges = uset_getItemCount(set);
        for (int32_t i = 0; i < ranges; ++i) {
            UChar32 first = 0;
            UChar32 last = 0;
            UErrorCode itemErr = U_ZERO_ERROR;
            if (uset_getItem(set, i, &first, &last, nullptr, 0, &itemErr) != 0) continue;  // a string
            for (UChar32 c = first; c <= last; ++c) characters += static_cast<char32_t>(c);
        }
    }
    uset_close(set);
    return characters;
}

bool isSupported(ULONG codepage) { return detail::findTable(codepage) != nullptr; }

std::vector<ULONG> supportedCodepages() {
    std::vector<ULONG> codepages;
    codepages.reserve(detail::tableCount());
    for (std::size_t i = 0; i < detail::tableCount(); ++i) codepages.push_back(detail::tableAt(i).codepage);
    return codepages;
}

std::u16string toUnicode(ULONG codepage, std::string_view bytes) {
    const detail::Table* table = detail::findTable(codepage);
    if (!table || bytes.empty()) return {};
    Lease converter(*table, Path::No);
    if (!converter) return {};

    // Every byte gives at most one unit on a single-byte table and in UTF-8;
    // a multi-byte table may in principle map a sequence to a surrogate
    // pair, so when the first guess overflows the conversion is repeated
    // with room for two units per byte, which always suffices.  The editor
    // keeps a paste's string as it is, unused room and all.
    std::size_t produced = 0;
    const auto decodeInto = [&](char16_t* out, std::size_t room) {
        return detail::toUnicode(converter.get(), bytes.data(), bytes.size(), out, room, produced);
    };
    const UConverterType type = ucnv_getType(converter.get());
    if (type == UCNV_SBCS || type == UCNV_UTF8) {
        // The string is made a unit per byte long and written in place;
        // one that came out far shorter (CJK in UTF-8) moves into a string
        // of its own size.
        std::u16string text;
        text.reserve(bytes.size());
        prepareForWriting(text.data(), bytes.size() * sizeof(char16_t));
        text.resize(bytes.size());
        Outcome outcome = decodeInto(text.data(), text.size());
        if (outcome == Outcome::Overflow) {
            text.assign(2 * bytes.size(), u'\0');
            outcome = decodeInto(text.data(), text.size());
        }
        if (outcome != Outcome::Done) return {};
        text.resize(produced);
        if (text.capacity() - produced >= std::max<std::size_t>(produced / 8, std::size_t{1} << 20))
            return std::u16string(text, 0, produced);
        return text;
    }
    // A double-byte text takes fewer units than it has bytes, mostly far
    // fewer (Japanese, about five in eight).  It is decoded into room of
    // its own, never filled with zeros first, and copied into a string of
    // its size.
    std::size_t room = bytes.size() + 16;
    auto units = std::make_unique_for_overwrite<char16_t[]>(room);
    prepareForWriting(units.get(), room * sizeof(char16_t));
    Outcome outcome = decodeInto(units.get(), room);
    if (outcome == Outcome::Overflow) {
        room = 2 * bytes.size();
        units = std::make_unique_for_overwrite<char16_t[]>(room);
        outcome = decodeInto(units.get(), room);
    }
    if (outcome != Outcome::Done) return {};
    std::u16string text;
    text.reserve(produced);
    prepareForWriting(text.data(), produced * sizeof(char16_t));
    text.append(units.get(), produced);
    return text;
}

std::string fromUnicode(ULONG codepage, std::u16string_view text, char substitute) {
    const detail::Table* table = detail::findTable(codepage);
    if (!table || text.empty()) return {};
    Lease converter(*table, Path::No);
    if (!converter) return {};
    SubstitutionScope scope(converter.get(), substitute);

    std::size_t capacity = 0;
    switch (ucnv_getType(converter.get())) {
        case UCNV_SBCS: capacity = text.size(); break;
        case UCNV_UTF8: capacity = utf8Length(text); break;
        default:
            capacity = text.size() * static_cast<std::size_t>(ucnv_getMaxCharSize(converter.get())) + 16;
            break;
    }
    std::string bytes(capacity, '\0');
    std::size_t produced = 0;
    const Outcome outcome = detail::fromUnicode(converter.get(), text.data(), text.size(),
                                                bytes.data(), bytes.size(), produced);
    if (outcome != Outcome::Done) return {};
    bytes.resize(produced);
    return bytes;
}

std::size_t fromUnicodeInto(ULONG codepage, std::u16string_view text, char substitute, char* out,
                            std::size_t room) {
    const detail::Table* table = detail::findTable(codepage);
    if (!table || text.empty() || room == 0) return 0;
    Lease converter(*table, Path::No);
    if (!converter) return 0;
    SubstitutionScope scope(converter.get(), substitute);
    std::size_t produced = 0;
    detail::fromUnicode(converter.get(), text.data(), text.size(), out, room, produced);
    return produced;
}

bool canEncode(ULONG codepage, std::u16string_view text) {
    const detail::Table* table = detail::findTable(codepage);
    if (!table) return false;
    if (text.empty()) return true;
    if (codepage == 1208) return !hasLoneSurrogate(text);
    Lease converter(*table, Path::No);
    if (!converter) return false;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &err);
    std::size_t bytes = 0;
    const Outcome outcome =
        detail::measureFromUnicode(converter.get(), text.data(), text.size(), bytes);
    err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr,
                          nullptr, &err);
    return outcome == Outcome::Done;
}

}  // namespace pm::uconv
