#include "font.h"

#include "codec.h"
#include "logging.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <charconv>

namespace pm::qt {

namespace {

constexpr int kDefaultPointSize = 10;

// The writing system a DBCS codepage's characters need, or Any.
QFontDatabase::WritingSystem writingSystemFor(ULONG codepage) {
    switch (codepage) {
    case 932:
    case 943: return QFontDatabase::Japanese;
    case 949: return QFontDatabase::Korean;
    case 950: return QFontDatabase::TraditionalChinese;
    case 1386: return QFontDatabase::SimplifiedChinese;
    default: return QFontDatabase::Any;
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
    const QFontDatabase::WritingSystem system = writingSystemFor(codepage);
    if (system != QFontDatabase::Any) {
        // Prefer a face made for code and for the codepage's own region
        // ("Noto Sans Mono CJK JP" for Japanese), then any face made for
        // code, then whatever covers the script at all.  CJK faces for code
        // have full-width ideographs, so fontconfig does not call them
        // fixed pitch; their name says what they are.
        const QStringList families = QFontDatabase::families(system);
        const QString region = regionTagFor(system);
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
