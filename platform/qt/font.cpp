#include "font.h"

#include "codec.h"
#include "logging.h"

#include <QFontDatabase>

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

}  // namespace

QString fallbackFamily(ULONG codepage) {
    const QFontDatabase::WritingSystem system = writingSystemFor(codepage);
    if (system != QFontDatabase::Any) {
        // Prefer a face made for code ("Noto Sans Mono CJK JP"), then any
        // fixed-pitch face, then whatever covers the script at all.
        const QStringList families = QFontDatabase::families(system);
        QString fixed;
        for (const QString& family : families) {
            if (!QFontDatabase::isFixedPitch(family)) continue;
            if (family.contains(QLatin1String("Mono"), Qt::CaseInsensitive)) return family;
            if (fixed.isEmpty()) fixed = family;
        }
        if (!fixed.isEmpty()) return fixed;
        for (const QString& family : families)
            if (family.contains(QLatin1String("Mono"), Qt::CaseInsensitive)) return family;
        if (!families.isEmpty()) return families.front();
    }
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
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
