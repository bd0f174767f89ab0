// Bad content from another application's clipboard, imported by the
// desktop bridge and pasted by the program into the real editor widget
// (offscreen): every case gives a clear result, shows no box unless a
// conversion failed, and leaves the editor working.

#include "program_session.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cctype>
#include <map>
#include <ostream>
#include <memory>
#include <string>

namespace {

using brantisel_test::ProgramSession;

std::string ucs2(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

struct BadInput {
    const char* name;
    ULONG codepage;
    std::map<std::string, std::string> offered;  // target -> bytes
    LONG result;                                 // what PasteClipboardText returns
    std::string text;                            // the editor's text afterwards, export form
    std::vector<std::string> boxes;
};

const std::string kIbm943 = "text/plain;charset=IBM943";

const BadInput kCases[] = {
    // The bridge gives every block a terminator of its own.
    {"UCS-2 without a terminator", 850, {{"text/unicode", ucs2(u"abc")}}, 3, "abc", {}},
    {"UCS-2 of odd length: the half unit is dropped", 850, {{"text/unicode", ucs2(u"ab") + "x"}}, 2, "ab", {}},
    {"a single byte of UCS-2 is no text at all", 850, {{"text/unicode", "x"}}, 0, "", {}},
    // Text ends at the first zero unit or byte, wherever it came from.
    {"UCS-2 with an embedded zero unit", 850, {{"text/unicode", ucs2(std::u16string(u"ab\0cd", 5))}}, 2, "ab", {}},
    {"desktop text with an embedded NUL", 850, {{"text/plain", std::string("ab\0cd", 5)}}, 2, "ab", {}},
    {"codepage text with an embedded NUL", 943, {{kIbm943, std::string("ab\0cd", 5)}}, 2, "ab", {}},
    // Undecodable UTF-8 arrives as U+FFFD (one for each byte that starts
    // no sequence), which codepage 850 lacks: "?".
    {"invalid UTF-8", 850, {{"text/plain", "a\xff" "b\xc3(\xe2\x82"}}, 7, "a?b?(??", {}},
    // Unpaired surrogates cannot be converted into any codepage.
    {"lone surrogates", 850, {{"text/unicode", ucs2(u"a\xD800" "b\xDC00")}}, 4, "a?b?", {}},
    {"a lone high surrogate at the end", 943, {{"text/unicode", ucs2(u"ab\xD83D")}}, 3, "ab?", {}},
    // A DBCS lead byte without its trail byte is one undecodable byte.
    {"a DBCS lead byte at the end", 943, {{kIbm943, "abc\x81"}}, 4, "abc?", {}},
    {"a DBCS lead byte at the end of UTF-8 turned codepage", 943, {{"text/plain", "\xe6\x97\xa5\x81"}}, 3,
     "\x93\xfa?", {}},
    // Plain text in another codepage than the queue's is not taken.
    {"codepage text of another codepage only", 850, {{kIbm943, "abc"}}, 0, "", {}},
    {"nothing but an unknown target", 850, {{"application/x-other", "abc"}}, 0, "", {}},
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BadForeignInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadForeignInput, GivesAClearResultAndLeavesTheEditorWorking) {
    const BadInput& c = GetParam();
    ProgramSession s(c.codepage);
    ASSERT_TRUE(s.ok());
    ProgramSession::offer(c.offered);
    EXPECT_EQ(PasteClipboardText(s.editor), c.result);
    EXPECT_EQ(s.text(), c.text);
    EXPECT_EQ(s.boxes, c.boxes);

    // The editor still works: a good paste and a copy behave as always.
    ProgramSession::offer({{"text/plain", "ok\n"}});
    EXPECT_EQ(PasteClipboardText(s.editor), 4);
    EXPECT_EQ(s.text(), c.text + "ok\r\n");
    s.selectAll();
    EXPECT_EQ(CopySelection(s.editor, FALSE), static_cast<LONG>(c.text.size() + 4));
}

INSTANTIATE_TEST_SUITE_P(Table, BadForeignInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// An offer over the bound is refused as a whole: nothing is copied out of
// it, nothing is inserted, the other format is not taken instead, and the
// person is told in a box how large the text is and what the bound is.
TEST(HugeForeignOffer, OverTheBoundIsRefusedAndTold) {
    ProgramSession s(850);
    ASSERT_TRUE(s.ok());
    const std::size_t size = pm::qt::ClipboardBridge::kTransferLimit + 2;
    auto mime = std::make_unique<QMimeData>();
    mime->setData("text/unicode", QByteArray(static_cast<qsizetype>(size), 'a'));
    mime->setData("text/plain;charset=IBM850", QByteArray("small"));
    QGuiApplication::clipboard()->setMimeData(mime.release(), QClipboard::Clipboard);

    // The box is the driver's own, not the program's: it is answered here.
    QStringList told;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            told << box->windowTitle() + ": " + box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start();
    EXPECT_EQ(PasteClipboardText(s.editor), 0);
    answer.stop();
    EXPECT_EQ(s.text(), "");
    EXPECT_TRUE(s.boxes.empty());
    ASSERT_EQ(told.size(), 1) << told.join("\n").toStdString();
    EXPECT_EQ(told[0].toStdString(),
              "Clipboard: The text on the clipboard is too large to paste: 268435458 bytes (as text/unicode), and "
              "Brantisel takes at most 268435456 bytes (256 MiB) from the clipboard.\n\nNothing was pasted; the "
              "editor's text is unchanged.");
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

}  // namespace
