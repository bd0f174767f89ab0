// The editor's font: the face asked for when it is installed, else a
// monospace face that covers the queue's codepage.
#include "qtfixture.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <cstring>

using namespace qttest;

namespace {

struct FontCase {
    const char* name;
    ULONG codepage;
    const char* presParam;
    int pointSize;
    const char* family;  // the face expected, or null for a fallback
    QFontDatabase::WritingSystem script;  // what the face must cover
};

class FontTest : public QtWindowTest, public ::testing::WithParamInterface<FontCase> {
protected:
    FontTest() : QtWindowTest(GetParam().codepage) {}
};

TEST_P(FontTest, EditorGetsAFaceThatShowsTheCodepage) {
    const FontCase& c = GetParam();
    if (c.family && !QFontDatabase::families().contains(QString::fromLatin1(c.family)))
        GTEST_SKIP() << c.family << " is not installed";
    if (QFontDatabase::families(c.script).isEmpty()) GTEST_SKIP() << "no face for the script is installed";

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
        FontCase{"missing_face_850", 850, "10.Monotype Sans Duospace WT J", 10, nullptr, QFontDatabase::Latin},
        FontCase{"missing_face_943", 943, "10.Monotype Sans Duospace WT J", 10, nullptr, QFontDatabase::Japanese},
        FontCase{"missing_face_949", 949, "10.Monotype Sans Duospace WT J", 10, nullptr, QFontDatabase::Korean},
        FontCase{"missing_face_950", 950, "10.Monotype Sans Duospace WT J", 10, nullptr,
                 QFontDatabase::TraditionalChinese},
        FontCase{"installed_face", 850, "12.DejaVu Sans Mono", 12, "DejaVu Sans Mono", QFontDatabase::Latin}),
    [](const ::testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

}  // namespace
