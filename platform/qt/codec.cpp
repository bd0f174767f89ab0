/*
 * Both directions pass through UTF-16: decoding copies the converted units into a QString,
 * encoding reads the QString's own units in place.
 */
#include "codec.h"

#include "codepages.h"

namespace pm::qt {

namespace {

// The view borrows the string's buffer, so `text` must outlive it unmodified.
std::u16string_view unitsOf(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace

QString decodeText(ULONG codepage, std::string_view bytes) {
    if (bytes.empty()) return {};
    const std::u16string text = pm::uconv::toUnicode(codepage, bytes);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

bool canEncodeText(ULONG codepage, const QString& text) { return pm::uconv::canEncode(codepage, unitsOf(text)); }

std::string encodeText(ULONG codepage, const QString& text) {
    const std::u16string_view units = unitsOf(text);
    // One character outside the codepage empties the whole result; canEncodeText tells that from
    // empty input.
    if (!pm::uconv::canEncode(codepage, units)) return {};
    return pm::uconv::fromUnicode(codepage, units, '\x1A');
}

}  // namespace pm::qt
