// The desktop's UTF-8 both ways must be exactly Qt's: the clipboard bridge
// reads and writes whole pastes and copies with it, and other Qt programs
// read and write the same text with Qt's codec.  Texts are put together at
// random from pieces that sit at every edge the fast paths have: blocks of
// plain ASCII, runs of two- and three-byte characters, pairs, and every
// kind of broken or unusual sequence.
#include "desktoputf8.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::u16string qtRead(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Into exactly a unit of room per byte, the most the caller gives (a
// sanitizer build sees a write past it).
std::u16string ourRead(const std::string& bytes) {
    std::vector<char16_t> out(bytes.size());
    const std::size_t units = pm::qt::readUtf8(bytes, out.data());
    return {out.data(), units};
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

TEST(DesktopUtf8, ReadsEveryKindOfSequenceAsQtDoes) {
    const std::string pieces[] = {
        "a", "plain ascii text", "\n", "\r\n", "caf\xC3\xA9", "\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
        "\xD0\xBF\xD1\x80\xD0\xB8", "\xC2\x80", "\xDF\xBF",  // two bytes: every bit of the code point
        "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF",   // a byte-order mark
        "\xEF\xBB", "\xEF",                                    // the start of one
        "\xC0\x80", "\xC1\xBF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",  // overlong
        "\xED\xA0\x80", "\xED\xBF\xBF",                        // surrogates
        "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xEF\xB7\x90", "\xF0\x9F\xBF\xBF",  // noncharacters
        "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",  // the last code point, and past it
        "\x80", "\xBF", "\xFE", "\xFF", "\xC3", "\xE6\x97", "\xF0\x9F\x98",  // lone or cut short
        std::string(1, '\0')};
    // Each piece alone and after ASCII, then texts of many pieces, long
    // enough to cross the sixteen-byte blocks in every way.
    std::vector<std::string> texts;
    for (const std::string& p : pieces) {
        texts.push_back(p);
        texts.push_back("x" + p);
        texts.push_back(p + "0123456789abcdef");
    }
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
        texts.push_back(std::move(text));
    }
    for (const std::string& text : texts) {
        const std::u16string ours = ourRead(text);
        ASSERT_TRUE(ours == qtRead(text)) << hex(text);
    }
}

TEST(DesktopUtf8, WritesAsQtWritesWithLineFeedsForCrLf) {
    const std::u16string pieces[] = {u"a", u"sixteen  units!!", u"\r\n", u"\r", u"\n", u"\u00e9", u"\u07ff",
                                     u"\u0800", u"\u65e5\u672c\u8a9e", u"\uffff", u"\U0001F600", u"\xd83d",
                                     u"\xde00", u"\u007f\u0080"};
    std::mt19937 random(5);
    for (int round = 0; round < 20000; ++round) {
        std::u16string text;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
        const QByteArray expected = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()))
                                        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                        .toUtf8();
        // Three bytes per unit of room, the most the caller gives; nothing
        // past the text's bytes may change, as a second thread writes the
        // next part of a large text right behind them.
        std::vector<char> out(3 * text.size(), '#');
        const std::size_t written = pm::qt::writeDesktopUtf8(text, out.data());
        ASSERT_EQ(std::string(out.data(), written), expected.toStdString()) << "round " << round;
        ASSERT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(written), out.end()),
                  std::string(out.size() - written, '#'))
            << "round " << round;
        ASSERT_EQ(pm::qt::desktopUtf8Size(text), written) << "round " << round;
    }
}

}  // namespace
