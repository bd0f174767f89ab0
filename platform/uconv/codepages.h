// Codepage conversion for the rest of the platform layer (the editor
// control, the clipboard bridge).  The same ICU tables as the conversion
// objects of pmuni.h under "@map=cdra,path=no", on converters kept between
// calls.  Not traced: these are the layer's own workings, not services the
// program calls.  Main thread only.
#pragma once

#include "pmtypes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pm::uconv {

// The script a codepage's characters belong to: what its text needs of a
// font, and which way it reads.  Latin covers the Western, Central
// European, Baltic and Turkish codepages; Vietnamese is Latin with stacked
// tone marks, which not every Latin face has.
enum class Script {
    Latin,
    Vietnamese,
    Greek,
    Cyrillic,
    Arabic,
    Hebrew,
    Thai,
    Lao,
    Japanese,
    Korean,
    TraditionalChinese,
    SimplifiedChinese,
    Unicode,  // UTF-8: every script
};

// The script's name as the README's codepage table spells it.
const char* scriptName(Script script);

// True for the scripts written from right to left (Arabic, Hebrew).
bool isRightToLeft(Script script);

// What a supported codepage is and which ICU table serves it.
struct CodepageInfo {
    ULONG codepage;
    const char* name;     // "PC Latin-1", "Windows Arabic", ...
    Script script;
    const char* icuName;  // the table of path=no, as ICU names it
};

// The description of a codepage; nullopt when it is not supported.
std::optional<CodepageInfo> describe(ULONG codepage);

// The characters the codepage maps both ways (its repertoire without the
// one-way mappings), in ascending order; for 1208 every code point but the
// surrogates.  Empty for an unsupported codepage.
std::u32string repertoire(ULONG codepage);

// True when conversion objects can be made for the codepage.
bool isSupported(ULONG codepage);

// The supported codepages, in ascending order.
std::vector<ULONG> supportedCodepages();

// Decodes codepage bytes.  Bytes the codepage cannot decode become U+FFFD.
// An unsupported codepage gives an empty string.
std::u16string toUnicode(ULONG codepage, std::string_view bytes);

// Encodes UCS-2 text.  Characters the codepage lacks, lone surrogates among
// them, become `substitute` (one byte per character).  An unsupported
// codepage gives an empty string.
std::string fromUnicode(ULONG codepage, std::u16string_view text, char substitute);

// The same into `out`, at most `room` bytes of it: returns the bytes
// written, which are the first `room` bytes of fromUnicode's when those do
// not fit.
std::size_t fromUnicodeInto(ULONG codepage, std::u16string_view text, char substitute, char* out,
                            std::size_t room);

// True when every character of `text` has a mapping in the codepage (false
// for an unsupported codepage).
bool canEncode(ULONG codepage, std::u16string_view text);

}  // namespace pm::uconv
