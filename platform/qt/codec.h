// The driver's view of codepage text: Qt strings in, codepage bytes out,
// through the platform's conversion services (pm::uconv).
#pragma once

#include "pmtypes.h"

#include <QString>

#include <string>
#include <string_view>

namespace pm::qt {

// Decodes codepage bytes (menu texts, the character of a sent WM_CHAR).
QString decodeText(ULONG codepage, std::string_view bytes);

// True when every character of `text` exists in the codepage.
bool canEncodeText(ULONG codepage, const QString& text);

// The codepage bytes of `text`; empty when it cannot be represented.
std::string encodeText(ULONG codepage, const QString& text);

// The layer's UTF-16 text (the editor's store) as a Qt string, unit for unit.
inline QString toQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace pm::qt
