#include "font.h"

#include "codec.h"
#include "codepages.h"
#include "logging.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <charconv>
#include <cmath>

namespace pm::qt {

namespace {

constexpr int kDefaultPointSize = 10;

using pm::uconv::Script;

Script scriptOf(ULONG codepage) {
    const auto info = pm::uconv::describe(codepage);
    return info ? info->script : Script::Latin;
}

// The writing system of a CJK script, or Any.
QFontDatabase::WritingSystem cjkWritingSystem(Script script) {
    switch (script) {
    case Script::Japanese: return QFontDatabase::Japanese;
    case Script::Korean: return QFontDatabase::Korean;
    case Script::TraditionalChinese: return QFontDatabase::TraditionalChinese;
    case Script::SimplifiedChinese: return QFontDatabase::SimplifiedChinese;
    default: return QFontDatabase::Any;
    }
}

// The faces preferred for a script, best first; the first one installed is
// taken.  Fixed-width faces come first where Debian has one for the script:
// Thabit (fonts-hosny-thabit) for Arabic, FreeMono (fonts-freefont-ttf) for
// Hebrew, Tlwg Typo (fonts-tlwg-typo) for Thai, DejaVu Sans Mono for Latin,
// Greek, Cyrillic, Vietnamese and the PC tables' box drawing.  Lao has no
// fixed-width face in Debian; Phetsarath OT (fonts-lao) draws it.
// Whatever a face lacks (the presentation forms of PC Arabic, say) Qt
// takes from its fallback faces, which the glyph coverage test checks for
// every codepage.
QStringList preferredFamilies(Script script) {
    switch (script) {
    case Script::Arabic: return {QStringLiteral("Thabit"), QStringLiteral("DejaVu Sans Mono")};
    case Script::Hebrew: return {QStringLiteral("FreeMono"), QStringLiteral("DejaVu Sans Mono")};
    // Not Tlwg Mono: made for a terminal's cells, it gives each Thai mark
    // a cell of its own and no mark positioning, so a layout sets the mark
    // over the next letter.  Tlwg Typo and Typist are as wide and position
    // their marks.
    case Script::Thai:
        return {QStringLiteral("Tlwg Typo"), QStringLiteral("Tlwg Typist"), QStringLiteral("Noto Sans Thai")};
    case Script::Lao: return {QStringLiteral("Phetsarath OT"), QStringLiteral("Noto Sans Lao")};
    case Script::Latin:
    case Script::Vietnamese:
    case Script::Greek:
    case Script::Cyrillic:
    case Script::Unicode:
        return {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono"), QStringLiteral("FreeMono")};
    default: return {};
    }
}

// How font families name the region of a CJK face.
QString regionTagFor(QFontDatabase::WritingSystem system) {
    switch (system) {
    case QFontDatabase::Japanese: return QStringLiteral(" JP");
    case QFontDatabase::Korean: return QStringLiteral(" KR");
    case QFontDatabase::TraditionalChinese: return QStringLiteral(" TC");
    case QFontDatabase::SimplifiedChinese: return QStringLiteral(" SC");
    default: return QString();
    }
}

}  // namespace

QString fallbackFamily(ULONG codepage) {
    const Script script = scriptOf(codepage);
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : preferredFamilies(script))
        if (installed.contains(family, Qt::CaseInsensitive)) return family;

    const QFontDatabase::WritingSystem system = cjkWritingSystem(script);
    if (system != QFontDatabase::Any) {
        // Prefer a face made for code and for the codepage's own region
        // ("Noto Sans Mono CJK JP" for Japanese), then any face made for
        // code, then whatever covers the script at all.  CJK faces for code
        // have full-width ideographs, so fontconfig does not call them
        // fixed pitch; their name says what they are.
        const QStringList families = QFontDatabase::families(system);
        // The Hong Kong codepages (Big5-HKSCS) have the Hong Kong face,
        // whose glyphs follow Hong Kong's forms and hold its added
        // characters.
        const bool hongKong = codepage == 1375 || codepage == 5471;
        const QString region = hongKong ? QStringLiteral(" HK") : regionTagFor(system);
        QString mono;
        QString fixed;
        for (const QString& family : families) {
            const bool isMono = family.contains(QLatin1String("Mono"), Qt::CaseInsensitive);
            if (isMono && family.endsWith(region)) return family;
            if (isMono && mono.isEmpty()) mono = family;
            if (QFontDatabase::isFixedPitch(family) && fixed.isEmpty()) fixed = family;
        }
        if (!mono.isEmpty()) return mono;
        if (!fixed.isEmpty()) return fixed;
        if (!families.isEmpty()) return families.front();
    }
    // The desktop's fixed font, named by the face it resolves to rather
    // than by an alias such as "monospace".
    const QString desktopFixed = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    if (QFontDatabase::isFixedPitch(desktopFixed)) return desktopFixed;
    for (const QString& family : QFontDatabase::families(QFontDatabase::Latin))
        if (QFontDatabase::isFixedPitch(family)) return family;
    return desktopFixed;
}

Qt::LayoutDirection textDirection(ULONG codepage) {
    return pm::uconv::isRightToLeft(scriptOf(codepage)) ? Qt::RightToLeft : Qt::LeftToRight;
}

QTextOption textOption(ULONG codepage) {
    QTextOption option;
    option.setTextDirection(textDirection(codepage));
    // Qt::AlignLeft without Qt::AlignAbsolute is the leading edge: the
    // right one for right-to-left text.
    option.setAlignment(Qt::AlignLeft);
    return option;
}

QFont onWholePixels(const QFont& font) {
    QFont spaced = font;
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    // Fixed pitch as the glyphs show it: fontconfig does not say so of
    // every such face (Noto Sans Mono, for one).
    const QFontMetricsF metrics(spaced);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('0'));
    for (QChar c : {QLatin1Char('i'), QLatin1Char('M'), QLatin1Char(' '), QLatin1Char('.')})
        if (metrics.horizontalAdvance(c) != advance) return font;
    const qreal whole = std::round(advance);
    if (whole < 1) return font;
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, whole - advance);
    return spaced;
}

QFont fontForPresParam(const std::string& sizeDotFace, ULONG codepage) {
    int pointSize = kDefaultPointSize;
    std::string faceBytes = sizeDotFace;
    if (const auto dot = sizeDotFace.find('.'); dot != std::string::npos) {
        int parsed = 0;
        const auto [end, error] = std::from_chars(sizeDotFace.data(), sizeDotFace.data() + dot, parsed);
        if (error == std::errc() && end == sizeDotFace.data() + dot && parsed > 0) pointSize = parsed;
        faceBytes = sizeDotFace.substr(dot + 1);
    }
    const QString face = decodeText(codepage, faceBytes).trimmed();

    const QStringList installed = QFontDatabase::families();
    if (!face.isEmpty() && installed.contains(face, Qt::CaseInsensitive)) {
        QFont font(face, pointSize);
        font.setStyleHint(QFont::TypeWriter);
        return font;
    }
    const QString family = fallbackFamily(codepage);
    qCInfo(lcQtDriver) << "font" << face << "is not installed; using" << family;
    QFont font(family, pointSize);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

}  // namespace pm::qt
