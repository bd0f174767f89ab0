// Codepage conversion for the rest of the platform layer (the editor
// control, the clipboard bridge).  The same ICU tables as the conversion
// objects of pmuni.h under "@map=cdra,path=no", on converters kept between
// calls.  Not traced: these are the layer's own workings, not services the
// program calls.  Main thread only.
#pragma once

#include "pmtypes.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pm::uconv {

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

// True when every character of `text` has a mapping in the codepage (false
// for an unsupported codepage).
bool canEncode(ULONG codepage, std::u16string_view text);

}  // namespace pm::uconv
