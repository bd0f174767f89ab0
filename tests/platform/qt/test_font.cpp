// The editor's font: the face asked for when it is installed, else the face
// chosen for the queue's codepage, which with Qt's fallback faces draws
// every character of the codepage from a real glyph; and the direction the
// codepage's text reads in.
#include "font.h"
#include "qtfixture.h"

#include "codepages.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace qttest;

namespace {

// The face the program asks for, which no Debian package installs.
const char kProgramFace[] = "10.Monotype Sans Duospace WT J";

struct FontCase {
    const char* name;
    ULONG codepage;
    const char* presParam;
    int pointSize;
    const char* family;  // the face expected, or null for any fixed-pitch one
    QFontDatabase::WritingSystem script;  // what the face must cover
};
// How CTest and a failure name the case.
void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

class FontTest : public QtWindowTest, public ::testing::WithParamInterface<FontCase> {
protected:
    FontTest() : QtWindowTest(GetParam().codepage) {}
};

TEST_P(FontTest, EditorGetsAFaceThatShowsTheCodepage) {
    const FontCase& c = GetParam();
    ASSERT_TRUE(!c.family || QFontDatabase::families().contains(QString::fromLatin1(c.family)))
        << c.family << " is not installed (scripts/packages lists its package)";
    ASSERT_FALSE(QFontDatabase::families(c.script).isEmpty()) << "no face for the script is installed";

    ASSERT_TRUE(WinSetPresParam(editor, PP_FONTNAMESIZE, static_cast<ULONG>(std::strlen(c.presParam)),
                                const_cast<char*>(c.presParam)));
    const QFont font = editorWidget()->font();
    EXPECT_EQ(font.pointSize(), c.pointSize);
    const QString family = QFontInfo(font).family();
    if (c.family) {
        EXPECT_EQ(family, QString::fromLatin1(c.family));
    } else {
        // Fontconfig does not call CJK faces for code fixed pitch (their
        // ideographs are full width); their names say what they are.
        EXPECT_TRUE(QFontDatabase::isFixedPitch(family) || family.contains(QLatin1String("Mono")))
            << family.toStdString();
    }
    EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(c.script)) << family.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Faces, FontTest,
    ::testing::Values(
        FontCase{"missing_face_850", 850, kProgramFace, 10, nullptr, QFontDatabase::Latin},
        FontCase{"missing_face_943", 943, kProgramFace, 10, nullptr, QFontDatabase::Japanese},
        FontCase{"missing_face_949", 949, kProgramFace, 10, nullptr, QFontDatabase::Korean},
        FontCase{"missing_face_950", 950, kProgramFace, 10, nullptr, QFontDatabase::TraditionalChinese},
        FontCase{"missing_face_1386", 1386, kProgramFace, 10, nullptr, QFontDatabase::SimplifiedChinese},
        FontCase{"missing_face_1375", 1375, kProgramFace, 10, "Noto Sans Mono CJK HK",
                 QFontDatabase::TraditionalChinese},
        // The fixed-width faces of the scripts that have one in Debian.
        FontCase{"missing_face_864", 864, kProgramFace, 10, "Thabit", QFontDatabase::Arabic},
        FontCase{"missing_face_1255", 1255, kProgramFace, 10, "FreeMono", QFontDatabase::Hebrew},
        FontCase{"missing_face_874", 874, kProgramFace, 10, "Tlwg Typo", QFontDatabase::Thai},
        // (Qt does not list Vietnamese among the face's writing systems; the
        // coverage test below finds every letter and tone mark in it.)
        FontCase{"missing_face_1258", 1258, kProgramFace, 10, "DejaVu Sans Mono", QFontDatabase::Latin},
        FontCase{"missing_face_866", 866, kProgramFace, 10, "DejaVu Sans Mono", QFontDatabase::Cyrillic},
        // Lao has none: a proportional face that has the script.
        FontCase{"missing_face_1133", 1133, kProgramFace, 10, "Phetsarath OT", QFontDatabase::Lao},
        FontCase{"installed_face", 850, "12.DejaVu Sans Mono", 12, "DejaVu Sans Mono", QFontDatabase::Latin}),
    [](const ::testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

// ---- Marks over their letters ------------------------------------------------

struct MarkCase {
    const char* name;
    ULONG codepage;
    std::u16string text;  // a letter and the marks on it
};
// How CTest and a failure name the case.
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class Marks : public QtWindowTest, public ::testing::WithParamInterface<MarkCase> {
protected:
    Marks() : QtWindowTest(GetParam().codepage) {}
};

// The codepage's face puts a letter's marks over that letter.  A face made
// for a terminal's cells (Tlwg Mono) gives each Thai mark a cell of its own
// and no mark positioning, so QTextLayout set it over the next letter.
TEST_P(Marks, StandOverTheLetterTheyBelongTo) {
    const MarkCase& c = GetParam();
    ASSERT_TRUE(WinSetPresParam(editor, PP_FONTNAMESIZE, static_cast<ULONG>(std::strlen(kProgramFace)),
                                const_cast<char*>(kProgramFace)));
    const QFont font = editorWidget()->font();
    QTextLayout layout(QString::fromStdU16String(c.text), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // Each glyph's ink where the layout puts it; the letter is the widest.
    std::vector<QRectF> inks;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size(); ++i)
            inks.push_back(run.rawFont().boundingRect(glyphs[i]).translated(positions[i]));
    }
    ASSERT_GE(inks.size(), 2u) << QFontInfo(font).family().toStdString() << " draws the marks with the letter";
    const QRectF letter = *std::max_element(inks.begin(), inks.end(),
                                            [](const QRectF& a, const QRectF& b) { return a.width() < b.width(); });
    for (const QRectF& ink : inks) {
        if (ink.isEmpty()) continue;
        EXPECT_GE(ink.center().x(), letter.left()) << QFontInfo(font).family().toStdString();
        EXPECT_LE(ink.center().x(), letter.right()) << QFontInfo(font).family().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faces, Marks,
    ::testing::Values(MarkCase{"Thai_874", 874, u"\u0E17\u0E35\u0E48"}, MarkCase{"Lao_1133", 1133, u"\u0EAA\u0EB5\u0EC8"},
                      MarkCase{"Hebrew_1255", 1255, u"\u05E9\u05B8"}, MarkCase{"Arabic_1256", 1256, u"\u0628\u064E"}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// ---- Every character from a real glyph -------------------------------------

// Characters that are drawn at all: not the controls, the invisible format
// characters (direction marks, joiners) nor the private-use characters the
// double-byte tables map their user-defined areas to, which by their nature
// have no glyph in any face.
bool isDrawn(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
    if (c >= 0xE000 && c <= 0xF8FF) return false;
    if (c >= 0xF0000) return false;  // the supplementary private-use planes
    switch (c) {
    case 0x00AD:  // soft hyphen
    case 0x200B: case 0x200C: case 0x200D: case 0x200E: case 0x200F:
    case 0x202A: case 0x202B: case 0x202C: case 0x202D: case 0x202E:
    case 0x2060: case 0xFEFF:
        return false;
    default: return true;
    }
}

QString stringOf(char32_t c) {
    const char32_t text[] = {c};
    return QString::fromUcs4(text, 1);
}

// True when Qt draws the character in `font` from a glyph of some face: the
// face itself or one of the faces Qt falls back to for what it lacks.
bool drawnFromAGlyph(const QFont& font, char32_t c) {
    QTextLayout layout(stringOf(c), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty()) return false;
    for (const QGlyphRun& run : runs) {
        if (!run.rawFont().supportsCharacter(static_cast<uint>(c))) return false;
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0) return false;  // the missing-glyph box
    }
    return true;
}

class GlyphCoverage : public QtWindowTest, public ::testing::WithParamInterface<ULONG> {
protected:
    GlyphCoverage() : QtWindowTest(GetParam()) {}
};

TEST_P(GlyphCoverage, EveryCharacterOfTheCodepageHasAGlyph) {
    const ULONG cp = GetParam();
    ASSERT_TRUE(WinSetPresParam(editor, PP_FONTNAMESIZE, static_cast<ULONG>(std::strlen(kProgramFace)),
                                const_cast<char*>(kProgramFace)));
    const QFont font = editorWidget()->font();
    const QRawFont face = QRawFont::fromFont(font);
    ASSERT_TRUE(face.isValid());

    std::size_t drawn = 0;
    std::size_t beyondAscii = 0;
    std::size_t inFace = 0;
    std::vector<char32_t> missing;
    for (char32_t c : pm::uconv::repertoire(cp)) {
        if (!isDrawn(c)) continue;
        ++drawn;
        if (c >= 0x80) ++beyondAscii;
        // Most characters are the face's own; only the others need Qt's
        // fallback, which a layout of the character shows.
        if (face.supportsCharacter(static_cast<uint>(c))) {
            if (c >= 0x80) ++inFace;
        } else if (!drawnFromAGlyph(font, c)) {
            missing.push_back(c);
        }
    }
    ASSERT_GT(drawn, 64u);
    std::string list;
    for (std::size_t i = 0; i < missing.size() && i < 20; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " U+%04X", static_cast<unsigned>(missing[i]));
        list += buf;
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << drawn << " characters have no glyph in "
                                 << QFontInfo(font).family().toStdString() << " or its fallbacks:" << list;
    // The chosen face itself draws most of the codepage's own characters
    // (beyond ASCII, which the Lao face leaves to a Latin one): the choice
    // is not left to the fallbacks.
    EXPECT_GT(inFace * 10, beyondAscii * 7) << QFontInfo(font).family().toStdString() << " has " << inFace
                                            << " of " << beyondAscii;
}

// The check above finds a missing glyph: a code point that no face has.
TEST_F(QtWindowTest, AMissingGlyphIsSeen) {
    const QFont font = editorWidget()->font();
    EXPECT_FALSE(drawnFromAGlyph(font, 0x0378));  // unassigned
    EXPECT_TRUE(drawnFromAGlyph(font, 0x00E9));
}

// Every codepage but UTF-8, whose repertoire is all of Unicode: no set of
// faces has all of it, and its text is whatever was pasted.
std::vector<ULONG> codepagesWithARepertoire() {
    std::vector<ULONG> list;
    for (ULONG cp : pm::uconv::supportedCodepages())
        if (cp != 1208) list.push_back(cp);
    return list;
}

INSTANTIATE_TEST_SUITE_P(Supported, GlyphCoverage, ::testing::ValuesIn(codepagesWithARepertoire()),
                         [](const ::testing::TestParamInfo<ULONG>& info) { return "cp" + std::to_string(info.param); });

// ---- Reading order -----------------------------------------------------------

TEST(TextDirection, ArabicAndHebrewCodepagesReadRightToLeft) {
    for (ULONG cp : {864u, 1089u, 1098u, 1255u, 1256u, 862u, 916u, 720u, 856u, 867u, 868u, 1006u, 5012u, 5351u,
                     5352u, 9447u, 9448u}) {
        EXPECT_EQ(pm::qt::textDirection(cp), Qt::RightToLeft) << cp;
        EXPECT_EQ(pm::qt::textOption(cp).textDirection(), Qt::RightToLeft) << cp;
    }
    for (ULONG cp : {850u, 943u, 874u, 1133u, 1258u, 1252u, 1208u, 866u}) {
        EXPECT_EQ(pm::qt::textDirection(cp), Qt::LeftToRight) << cp;
        EXPECT_EQ(pm::qt::textOption(cp).textDirection(), Qt::LeftToRight) << cp;
    }
    // Every codepage reads one way or the other, never "whichever the
    // first letter says".
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        EXPECT_NE(pm::qt::textDirection(cp), Qt::LayoutDirectionAuto) << cp;
        EXPECT_EQ(pm::qt::textOption(cp).alignment() & Qt::AlignAbsolute, 0) << cp;
    }
}

}  // namespace
