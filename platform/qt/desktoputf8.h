// UTF-8, the desktop's text, to and from the UCS-2 of the clipboard's blocks.
//
// A paste or a copy of many megabytes runs its whole text through one of
// these, so both take the common text (plain ASCII, and runs of characters
// of two or three bytes, as most scripts are) without a branch per
// character that the text's mix of scripts could make the processor guess
// wrong.  Both give exactly what Qt's own codec gives.
#pragma once

#include <cstddef>
#include <string_view>

namespace pm::qt {

// The desktop text of UCS-2 text: UTF-8 with every CR LF turned into LF, and
// '?' for a lone surrogate, as Qt's own UTF-8 encoder writes one.  Writes
// the bytes to `out`, which has room for three per unit; returns how many.
std::size_t writeDesktopUtf8(std::u16string_view text, char* out);
// The number of bytes writeDesktopUtf8 writes for `text`.
std::size_t desktopUtf8Size(std::u16string_view text);

// UTF-8 as Qt's stateless decoder reads it: a byte-order mark at the start
// left out, every broken sequence replaced as Qt replaces it.  Writes the
// units to `out`, which has room for one per byte; returns how many.
std::size_t readUtf8(std::string_view bytes, char16_t* out);

}  // namespace pm::qt
