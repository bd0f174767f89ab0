// The desktop clipboard bridge on a real X server, with xclip as the other
// application: what we publish as xclip reads it, and what xclip offers as
// the bridge imports it.

#include "clipboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using pm::qt::ClipboardBridge;

constexpr ULONG kUnicodeFormat = 0xC001;  // any registered format's number
constexpr int kTimeoutMs = 120000;         // generous: nothing here is timed

// One QApplication on the X server for the whole program.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_xvfb_clipboard";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        clock = std::make_unique<QWindow>();
        clock->create();
    }
    void TearDown() override {
        clock.reset();
        m_app.reset();
    }

    // A window whose title changes give Qt fresh X timestamps (see publish).
    static inline std::unique_ptr<QWindow> clock;

private:
    std::unique_ptr<QApplication> m_app;
};
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

std::string utf16le(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

pm::BlockPtr blockOf(std::string_view bytes) {
    pm::BlockPtr block = pm::host::allocateBlock(bytes.size());
    if (!block) throw std::bad_alloc();
    std::memcpy(block->data(), bytes.data(), bytes.size());
    return block;
}

std::string bytesOf(const pm::BlockPtr& block) {
    return block ? std::string(reinterpret_cast<const char*>(block->data()), block->size()) : std::string();
}

struct XclipRun {
    int exitCode = -1;
    QByteArray output;
};

// Runs xclip on the clipboard selection while our event loop serves it.
XclipRun xclip(const QStringList& args) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    process.start("xclip", QStringList{"-selection", "clipboard"} + args);
    loop.exec();
    XclipRun run;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "xclip " << args.join(' ').toStdString() << " did not finish";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    return run;
}

XclipRun readTarget(const char* target) { return xclip({"-o", "-t", target}); }

// True when the owner lists `target`.  (A target that is not offered reads
// as nothing, and xclip still exits with 0.)
bool offered(const char* target) {
    const XclipRun run = readTarget("TARGETS");
    return run.exitCode == 0 && run.output.split('\n').contains(target);
}

class ClipboardBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { bridge = std::make_unique<ClipboardBridge>(); }

    void TearDown() override {
        if (m_owner) {
            ::kill(static_cast<pid_t>(m_owner->processId()), SIGCONT);
            m_owner->kill();
            m_owner->waitForFinished();
        }
    }

    // Publishes and waits until the X server has made us the owner.  X
    // refuses a new owner whose timestamp is older than the last change of
    // owner, and Qt takes its timestamps from the events it has seen: a
    // program gets fresh ones from every key press, a test has none.  So
    // until the publication holds, a property change on a window of ours
    // gives Qt a newer time, and the publication is repeated.
    void publish(std::vector<pm::ClipboardItem> items, ULONG codepage = 850) {
        static int tick = 0;
        const auto ours = [] { return offered("SAVE_TARGETS"); };  // only Qt offers it
        bridge->publish(items, codepage);
        if (ours()) return;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QtEnvironment::clock->setTitle(QString::number(++tick));
                QCoreApplication::processEvents();
                bridge->publish(items, codepage);
                return ours();
            },
            kTimeoutMs));
    }

    // Makes xclip the clipboard's owner, offering `bytes` as `target`, and
    // waits until Qt has seen the change of owner.
    void offer(const std::string& bytes, const char* target) {
        // Ours first, so that the change to xclip is one Qt reports.
        publish({});
        ASSERT_FALSE(bridge->foreign());
        m_file = std::make_unique<QTemporaryFile>();
        ASSERT_TRUE(m_file->open());
        ASSERT_EQ(m_file->write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
        m_file->flush();
        QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::changed);
        m_owner = std::make_unique<QProcess>();
        m_owner->setStandardInputFile(m_file->fileName());
        m_owner->start("xclip", {"-selection", "clipboard", "-quiet", "-i", "-t", target});
        ASSERT_TRUE(m_owner->waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty() && bridge->foreign(); }, kTimeoutMs))
            << "xclip never took the clipboard";
    }

    std::unique_ptr<ClipboardBridge> bridge;
    std::unique_ptr<QProcess> m_owner;
    std::unique_ptr<QTemporaryFile> m_file;
};

// ---- Export ------------------------------------------------------------------

struct ExportCase {
    const char* name;
    std::u16string unicode;  // the Unicode block's content; empty: no block
    std::string text;        // the CF_TEXT block's content; empty: no block
    const char* target;
    std::string expected;    // xclip's output; `offered` false: not offered
    bool offered = true;
};

// Blocks as the program places them: the text, then zeros to the block's end.
// A Unicode block here also carries units after its terminator, which no
// reader may see.
std::vector<pm::ClipboardItem> itemsOf(const ExportCase& c) {
    std::vector<pm::ClipboardItem> items;
    if (!c.unicode.empty())
        items.push_back({kUnicodeFormat, "text/unicode", blockOf(utf16le(c.unicode + u'\0' + u"after"))});
    if (!c.text.empty()) items.push_back({CF_TEXT, "", blockOf(c.text + std::string(3, '\0'))});
    return items;
}

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

class ExportTest : public ClipboardBridgeTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportTest, ReaderGetsTheTargetRenderedFromTheBlocks) {
    const ExportCase& c = GetParam();
    publish(itemsOf(c));
    EXPECT_FALSE(bridge->foreign());
    const XclipRun run = readTarget(c.target);
    ASSERT_EQ(offered(c.target), c.offered);
    if (!c.offered) {
        EXPECT_TRUE(run.output.isEmpty()) << run.output.toStdString();
        return;
    }
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ExportTest,
    ::testing::Values(
        // UCS-2 code units exactly, without terminator or byte-order mark; CR LF stays.
        ExportCase{"UnicodeRaw", u"Gr\u00FC\u00DFe\r\n\u03A9\U0001F600", "", "text/unicode",
                   utf16le(u"Gr\u00FC\u00DFe\r\n\u03A9\U0001F600")},
        ExportCase{"UnicodeAsUtf8", u"Gr\u00FC\u00DFe\r\n\u03A9\r\rx\n", "", "UTF8_STRING",
                   "Gr\xC3\xBC\xC3\x9F" "e\n\xCE\xA9\r\rx\n"},
        ExportCase{"UnicodeAsPlainText", u"a\r\nb", "", "text/plain", "a\nb"},
        // The desktop text prefers the Unicode block over the plain one.
        ExportCase{"UnicodeWinsOverPlain", u"\u03A9", "O", "UTF8_STRING", "\xCE\xA9"},
        // CF_TEXT alone: the desktop text through the codepage (0x82 is e acute in 850).
        ExportCase{"PlainAsUtf8", u"", "Caf\x82\r\nx", "UTF8_STRING", "Caf\xC3\xA9\nx"},
        ExportCase{"PlainCodepageTarget", u"", "Caf\x82\r\nx", "text/plain;charset=IBM850", "Caf\x82\r\nx"},
        ExportCase{"PlainOffersNoUnicode", u"", "abc", "text/unicode", "", false},
        ExportCase{"UnicodeOffersNoCodepageTarget", u"abc", "", "text/plain;charset=IBM850", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipboardBridgeTest, TargetsListTheFormatsPublished) {
    publish({{kUnicodeFormat, "text/unicode", blockOf(utf16le(u"x\0"))}, {CF_TEXT, "", blockOf({"x\0", 2})}});
    for (const char* target : {"text/unicode", "UTF8_STRING", "STRING", "text/plain", "text/plain;charset=utf-8",
                               "text/plain;charset=IBM850"})
        EXPECT_TRUE(offered(target)) << target;
}

TEST_F(ClipboardBridgeTest, AnEmptyPublicationLeavesTheDesktopClipboardOursAndEmpty) {
    publish({{kUnicodeFormat, "text/unicode", blockOf(utf16le(u"old\0"))}});
    publish({});
    EXPECT_FALSE(bridge->foreign());
    for (const char* target : {"text/unicode", "UTF8_STRING", "text/plain"}) {
        EXPECT_FALSE(offered(target)) << target;
        EXPECT_TRUE(readTarget(target).output.isEmpty()) << target;
    }
}

// Qt keeps the mime data after the bridge is gone (until the application
// object ends and hands it to a clipboard manager); it must hold its blocks
// itself, not borrow them from the store or the bridge.
TEST_F(ClipboardBridgeTest, PublishedContentOutlivesTheStoreAndTheBridge) {
    {
        std::vector<pm::ClipboardItem> items{{kUnicodeFormat, "text/unicode", blockOf(utf16le(u"kept\0"))},
                                             {CF_TEXT, "", blockOf({"plain\0", 6})}};
        publish(std::move(items));
    }
    bridge.reset();
    EXPECT_EQ(readTarget("text/unicode").output.toStdString(), utf16le(u"kept"));
    EXPECT_EQ(readTarget("text/plain;charset=IBM850").output.toStdString(), "plain");
}

// ---- Import ------------------------------------------------------------------

struct ImportCase {
    const char* name;
    const char* target;      // what xclip offers
    std::string bytes;       // ... with this content
    bool unicode;            // the format asked for: Unicode or CF_TEXT
    std::string expected;    // the whole block; `present` false: no block
    bool present = true;
};

void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

class ImportTest : public ClipboardBridgeTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportTest, BlockHoldsTheForeignContentAndAZeroOfItsOwn) {
    const ImportCase& c = GetParam();
    offer(c.bytes, c.target);
    pm::BlockPtr block = c.unicode ? bridge->import(kUnicodeFormat, "text/unicode", 850) : bridge->import(CF_TEXT, "", 850);
    if (!c.present) {
        EXPECT_EQ(block, nullptr) << bytesOf(block);
        return;
    }
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(bytesOf(block), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ImportTest,
    ::testing::Values(
        // Desktop text becomes UCS-2 with CR LF; a CR LF or a lone CR stays as it is.
        ImportCase{"Utf8AsUnicode", "UTF8_STRING", "a\nb\r\nc\rd\n\n\xCE\xA9", true,
                   utf16le(u"a\r\nb\r\nc\rd\r\n\r\n\u03A9") + std::string(2, '\0')},
        ImportCase{"Utf8AsPlain", "UTF8_STRING", "Caf\xC3\xA9\n\xCE\xA9", false, std::string("Caf\x82\r\n?\0", 8)},
        ImportCase{"EmptyUtf8", "UTF8_STRING", "", true, std::string(2, '\0')},
        // A foreign text/unicode is taken as it is: no terminator sent, none trusted.
        ImportCase{"UnicodeAsItIs", "text/unicode", utf16le(u"x\ny\u03A9"), true,
                   utf16le(u"x\ny\u03A9") + std::string(2, '\0')},
        ImportCase{"UnicodeOddByteDropped", "text/unicode", utf16le(u"ab") + "c", true,
                   utf16le(u"ab") + std::string(2, '\0')},
        // An embedded zero unit stays; the block still ends in one of its own,
        // and the program reads up to the first.
        ImportCase{"UnicodeEmbeddedZero", "text/unicode", utf16le(std::u16string(u"h\0i", 3)), true,
                   utf16le(std::u16string(u"h\0i", 3)) + std::string(2, '\0')},
        ImportCase{"UnicodeEmpty", "text/unicode", "", true, std::string(2, '\0')},
        // text/unicode only: there is no desktop text for CF_TEXT.
        ImportCase{"UnicodeOnlyGivesNoPlain", "text/unicode", utf16le(u"x"), false, "", false},
        ImportCase{"CodepageTargetAsItIs", "text/plain;charset=IBM850", "Caf\x82\r\nx\n", false,
                   std::string("Caf\x82\r\nx\n\0", 9)},
        ImportCase{"CodepageTargetOtherCodepage", "text/plain;charset=IBM437", "x", false, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipboardBridgeTest, ImportOfAnUnknownFormatGivesNothing) {
    offer("text", "UTF8_STRING");
    EXPECT_EQ(bridge->import(0xC002, "application/x-other", 850), nullptr);
    EXPECT_EQ(bridge->import(0xC003, "", 850), nullptr);
}

// The bound counts the bytes of the foreign data, in every form: content
// over it is refused and told once, whichever format the paste then asks
// for; content up to it is taken, whatever its UCS-2 form then takes.
TEST_F(ClipboardBridgeTest, ContentOverTheBoundIsRefusedAndTold) {
    QStringList told;
    bridge = std::make_unique<ClipboardBridge>(16, ClipboardBridge::Hooks{{}, [&](const QString& t) { told << t; }});
    offer(utf16le(u"0123456789"), "text/unicode");  // 20 bytes
    ASSERT_TRUE(bridge->foreign());
    EXPECT_EQ(bridge->import(kUnicodeFormat, "text/unicode", 850), nullptr);
    EXPECT_EQ(bridge->import(CF_TEXT, "", 850), nullptr);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("20 bytes (as text/unicode)")) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains("at most 16 bytes")) << told[0].toStdString();

    offer(utf16le(u"01234567"), "text/unicode");  // 16 bytes
    ASSERT_TRUE(bridge->foreign());
    EXPECT_EQ(bytesOf(bridge->import(kUnicodeFormat, "text/unicode", 850)), utf16le(u"01234567") + std::string(2, '\0'));
    // 16 bytes of UTF-8 whose UCS-2 form is larger: within the bound.
    offer("0123456789abcde\n", "UTF8_STRING");
    ASSERT_TRUE(bridge->foreign());
    EXPECT_EQ(bytesOf(bridge->import(kUnicodeFormat, "text/unicode", 850)),
              utf16le(u"0123456789abcde\r\n") + std::string(2, '\0'));
    offer("0123456789abcdef\n", "UTF8_STRING");  // 17 bytes
    ASSERT_TRUE(bridge->foreign());
    EXPECT_EQ(bridge->import(kUnicodeFormat, "text/unicode", 850), nullptr);
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told[1].contains("17 bytes (as UTF8_STRING)")) << told[1].toStdString();
}

// A copy's form over the bound is not offered; the others are, and the
// person is told which was left out.
TEST_F(ClipboardBridgeTest, CopyOverTheBoundOffersOnlyTheFormsWithin) {
    QStringList told;
    bridge = std::make_unique<ClipboardBridge>(16, ClipboardBridge::Hooks{{}, [&](const QString& t) { told << t; }});
    publish({{kUnicodeFormat, "text/unicode", blockOf(utf16le(u"0123456789\0"))},  // 20 bytes of UCS-2
             {CF_TEXT, "", blockOf({"0123456789\0", 11})}});
    EXPECT_FALSE(offered("text/unicode"));
    EXPECT_EQ(readTarget("UTF8_STRING").output.toStdString(), "0123456789");
    EXPECT_EQ(readTarget("text/plain;charset=IBM850").output.toStdString(), "0123456789");
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(told.back().contains("20 bytes as text/unicode")) << told.back().toStdString();
}

// Every reader of a target gets the same rendering: one byte array, shared.
TEST_F(ClipboardBridgeTest, EveryReaderSharesOneRenderingPerTarget) {
    publish({{kUnicodeFormat, "text/unicode", blockOf(utf16le(u"shared\0"))}});
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(mime, nullptr);
    const QByteArray first = mime->data("text/unicode");
    const QByteArray second = mime->data("text/unicode");
    EXPECT_EQ(first.constData(), second.constData());
    EXPECT_EQ(mime->data("text/plain").constData(), mime->data("text/plain;charset=utf-8").constData());
    EXPECT_EQ(readTarget("text/unicode").output.toStdString(), utf16le(u"shared"));
}

// An owner that has stopped answering: Qt gives up on it after its own
// timeout, and the import finds nothing instead of waiting for ever.
TEST_F(ClipboardBridgeTest, AnOwnerThatDoesNotAnswerGivesNothing) {
    offer("text", "UTF8_STRING");
    ASSERT_EQ(::kill(static_cast<pid_t>(m_owner->processId()), SIGSTOP), 0);
    EXPECT_EQ(bridge->import(kUnicodeFormat, "text/unicode", 850), nullptr);
}

// ---- Large content (Qt and xclip both use the incremental transfer) ----------

std::string largeUnicode() {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> unit(1, 0xFFFF);
    std::u16string text(std::size_t{32} << 20, u'\0');  // 64 MiB
    for (char16_t& c : text) c = static_cast<char16_t>(unit(random));
    return utf16le(text);
}

// The desktop text is written eight ASCII units at a time where it can be:
// whatever stands at a block's edge (a CR LF, a lone CR, a character beyond
// ASCII, a pair or half of one) reads as Qt's own UTF-8 of the text.
TEST_F(ClipboardBridgeTest, DesktopTextReadsAsQtsUtf8AtEveryOffset) {
    const std::u16string_view odd[] = {u"\r\n", u"\r", u"\n", u"\u00e9", u"\u20ac", u"\U0001F600", u"\xd83d",
                                       u"\xde00", u"\r\r\n", u"\u007f\u0080"};
    std::u16string text;
    for (int round = 0; round < 300; ++round) {
        text.append(static_cast<std::size_t>(round % 17), static_cast<char16_t>(u'a' + round % 26));
        text += odd[static_cast<std::size_t>(round) % std::size(odd)];
    }
    text += u"\r\n";  // and at the very end
    const QString qt = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    const QByteArray expected = QString(qt).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toUtf8();
    publish({{kUnicodeFormat, "text/unicode", blockOf(utf16le(text) + std::string(2, '\0'))}});
    const XclipRun run = readTarget("UTF8_STRING");
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, expected);
}

// A large text is written in two halves at once: however the middle falls
// (next to a CR LF or a surrogate pair, or within a long run of lone CRs,
// where no cut is found) the desktop text is Qt's UTF-8 of the whole, with
// LF for CR LF.
TEST_F(ClipboardBridgeTest, LargeDesktopTextGoesOutAsQtWritesIt) {
    const std::u16string_view pieces[] = {u"words ", u"\u00e9t\u00e9 ", u"\u65e5\u672c", u"\U0001F600", u"\r\n",
                                          u"\r", u"\n", u"\xd83d", u"\xde00"};
    const std::u16string_view middles[][2] = {{u"\r\n", u"\U0001F600"}, {u"\r", u"\r"}};
    std::mt19937 random(9);
    for (const auto& middle : middles) {
        std::u16string text;
        const std::size_t half = std::size_t{9} << 18;
        while (text.size() < 2 * half) {
            if (text.size() + 70000 > half && text.size() < half + 70000)
                text += middle[random() % 2];
            else
                text += pieces[random() % std::size(pieces)];
        }
        const QByteArray expected = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()))
                                        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                        .toUtf8();
        publish({{kUnicodeFormat, "text/unicode", blockOf(utf16le(text) + std::string(2, '\0'))}});
        const XclipRun run = readTarget("UTF8_STRING");
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.output == expected) << "middle of " << middle[0].size() << " units";
    }
}

TEST_F(ClipboardBridgeTest, SixtyFourMebibytesGoOutByteExact) {
    const std::string bytes = largeUnicode();
    publish({{kUnicodeFormat, "text/unicode", blockOf(bytes + std::string(2, '\0'))}});
    const XclipRun run = readTarget("text/unicode");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(static_cast<std::size_t>(run.output.size()), bytes.size());
    EXPECT_TRUE(run.output.toStdString() == bytes);
}

TEST_F(ClipboardBridgeTest, SixtyFourMebibytesComeInByteExact) {
    // xclip announces no size, so the reader grows its room as the pieces
    // come; a few bytes over 64 MiB make it grow past its first room.
    const std::string bytes = largeUnicode() + utf16le(u"and the end");
    offer(bytes, "text/unicode");
    pm::BlockPtr block = bridge->import(kUnicodeFormat, "text/unicode", 850);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->size(), bytes.size() + 2);
    EXPECT_TRUE(std::memcmp(block->data(), bytes.data(), bytes.size()) == 0);
    EXPECT_EQ(bytesOf(block).substr(bytes.size()), std::string(2, '\0'));
}

// A reader on an X connection of its own that asks for a target, starts
// the incremental transfer and then takes no more pieces, as a program
// that hangs halfway through a paste does.  Our loop serves while it waits.
class StalledReader {
public:
    StalledReader() : m_connection(xcb_connect(nullptr, nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_window = xcb_generate_id(m_connection);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    }
    ~StalledReader() { xcb_disconnect(m_connection); }

    // Asks for `target` and takes its first piece; true when the owner
    // answered with an incremental transfer and sent that piece.
    bool startAndStall(const char* target) {
        const xcb_atom_t property = atom("STALLED_READER");
        xcb_convert_selection(m_connection, m_window, atom("CLIPBOARD"), atom(target), property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        if (!waitFor(XCB_SELECTION_NOTIFY)) return false;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> head(
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
                                   nullptr),
            &std::free);
        if (!head || head->type != atom("INCR")) return false;
        xcb_flush(m_connection);
        return waitFor(XCB_PROPERTY_NOTIFY, XCB_PROPERTY_NEW_VALUE);
    }

private:
    xcb_atom_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(m_connection,
                                  xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    bool waitFor(int type, int state = -1) {
        return QTest::qWaitFor(
            [&] {
                while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                    const bool found =
                        (event->response_type & 0x7F) == type &&
                        (state < 0 || reinterpret_cast<xcb_property_notify_event_t*>(event)->state == state);
                    std::free(event);
                    if (found) return true;
                }
                return false;
            },
            kTimeoutMs);
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
};

// Large content goes to readers in pieces.  A reader that stops halfway
// holds up no other: the next one gets all of it, byte-exact, while the
// first still waits, and so does a reader of another form.
TEST_F(ClipboardBridgeTest, AReaderThatStopsHalfwayHoldsUpNoOther) {
    std::u16string text;
    std::mt19937 random(7);
    while (text.size() < (std::size_t{3} << 20)) text += random() % 2 ? u"\u65e5\u672c " : u"words\n";
    publish({{kUnicodeFormat, "text/unicode", blockOf(utf16le(text) + std::string(2, '\0'))}});
    StalledReader stalled;
    ASSERT_TRUE(stalled.startAndStall("text/unicode"));
    const XclipRun unicode = readTarget("text/unicode");
    ASSERT_EQ(unicode.exitCode, 0);
    EXPECT_TRUE(unicode.output.toStdString() == utf16le(text));
    const XclipRun utf8 = readTarget("UTF8_STRING");
    ASSERT_EQ(utf8.exitCode, 0);
    EXPECT_TRUE(utf8.output == QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toUtf8());
}

// Desktop text of many megabytes is decoded in two halves at once and its
// line ends made the program's in place.  Whatever stands near the middle
// (a long stretch beyond ASCII, broken sequences, line ends of every kind)
// and at the start (a byte-order mark, which the decoder leaves out), the
// block holds what Qt reads of the whole text, with CR LF.
TEST_F(ClipboardBridgeTest, LargeDesktopTextComesInAsQtReadsIt) {
    const std::string pieces[] = {"plain words ", "caf\xC3\xA9 ", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\n",
                                  "\r\n", "\r", "\xFF", "\xE2\x82", "\xC3", "\n\n", "\xEF\xBB\xBF"};
    std::mt19937 random(3);
    std::string bytes = "\xEF\xBB\xBF";
    while (bytes.size() < (std::size_t{9} << 20)) {
        if (bytes.size() > (std::size_t{9} << 19) - 20000 && bytes.size() < (std::size_t{9} << 19) + 20000)
            bytes += "\xE6\x97\xA5\n";  // no plain ASCII pair across the middle
        else
            bytes += pieces[random() % std::size(pieces)];
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString whole = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    std::u16string expected;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        const char16_t u = whole.at(i).unicode();
        if (u == u'\n' && (i == 0 || whole.at(i - 1) != u'\r')) expected += u'\r';
        expected += u;
    }
    offer(bytes, "UTF8_STRING");
    pm::BlockPtr block = bridge->import(kUnicodeFormat, "text/unicode", 850);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->size(), expected.size() * 2 + 2);
    EXPECT_TRUE(bytesOf(block) == utf16le(expected) + std::string(2, '\0'));
}

// ---- Handing over to a clipboard manager at exit ----------------------------

// A minimal clipboard manager on its own X connection: it owns
// CLIPBOARD_MANAGER and, when an owner asks it to SAVE_TARGETS, fetches the
// clipboard's text/unicode and UTF8_STRING before it answers: one target
// after the other, or both in one MULTIPLE request, as the managers of the
// desktops ask.  It takes incremental transfers.  One that never asks
// leaves the request unanswered.
class ClipboardManager {
public:
    enum class Asks { OneByOne, AllAtOnce, Never };

    explicit ClipboardManager(Asks asks = Asks::OneByOne) : m_connection(xcb_connect(nullptr, nullptr)), m_asks(asks) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        xcb_set_selection_owner(m_connection, m_window, atom("CLIPBOARD_MANAGER"), XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        m_thread = std::thread([this] { serve(); });
    }
    ~ClipboardManager() {
        m_stop = true;
        // Wakes the thread with an event of our own.
        xcb_client_message_event_t wake{};
        wake.response_type = XCB_CLIENT_MESSAGE;
        wake.format = 32;
        wake.window = m_window;
        wake.type = atom("WAKE");
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        xcb_send_event(other, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
        xcb_flush(other);
        m_thread.join();
        xcb_disconnect(other);
        xcb_disconnect(m_connection);
    }

    // What the manager saved, by target; set once the save is answered.
    std::atomic<bool> saved{false};
    std::string unicode;
    std::string utf8;

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }

    // Takes a property of the manager's window, deleting it (which asks an
    // incremental owner for its next piece).
    std::string take(xcb_atom_t property, xcb_atom_t* type = nullptr) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 28),
            nullptr);
        std::string value;
        if (type) *type = reply ? reply->type : xcb_atom_t{XCB_ATOM_NONE};
        if (reply)
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        xcb_flush(m_connection);
        return value;
    }

    // Fetches targets of the clipboard into the strings, each into a
    // property of its own; false when the owner refused the request.
    bool fetch(const std::vector<std::pair<xcb_atom_t, std::string*>>& wanted, xcb_timestamp_t time) {
        std::map<xcb_atom_t, std::string*> into;  // by property
        std::vector<xcb_atom_t> pairs;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const xcb_atom_t property = atom(("SAVED" + std::to_string(i)).c_str());
            into[property] = wanted[i].second;
            pairs.push_back(wanted[i].first);
            pairs.push_back(property);
        }
        const bool multiple = wanted.size() > 1;
        const xcb_atom_t asked = multiple ? atom("MULTIPLE_PAIRS") : pairs[1];
        if (multiple)
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, asked, atom("ATOM_PAIR"), 32,
                                static_cast<uint32_t>(pairs.size()), pairs.data());
        xcb_convert_selection(m_connection, m_window, atom("CLIPBOARD"), multiple ? atom("MULTIPLE") : pairs[0],
                              asked, time);
        xcb_flush(m_connection);
        std::set<xcb_atom_t> incremental;
        bool answered = false;
        while (!answered || !incremental.empty()) {
            xcb_generic_event_t* event = xcb_wait_for_event(m_connection);
            if (!event) return false;
            const int kind = event->response_type & 0x7F;
            const auto notify = *reinterpret_cast<xcb_selection_notify_event_t*>(event);
            const auto change = *reinterpret_cast<xcb_property_notify_event_t*>(event);
            std::free(event);
            if (kind == XCB_SELECTION_NOTIFY && !answered) {
                if (notify.property == XCB_ATOM_NONE) return false;
                answered = true;
                if (multiple) {
                    // The owner's answer: None for each target it refused.
                    const std::string back = take(asked);
                    std::vector<xcb_atom_t> done(back.size() / 4);
                    std::memcpy(done.data(), back.data(), done.size() * 4);
                    for (std::size_t i = 1; i < done.size(); i += 2)
                        if (done[i] == XCB_ATOM_NONE) into.erase(pairs[i]);
                }
                for (const auto& [property, value] : into) {
                    xcb_atom_t type = XCB_ATOM_NONE;
                    *value = take(property, &type);
                    if (type == atom("INCR")) {
                        value->clear();
                        incremental.insert(property);
                    }
                }
            } else if (kind == XCB_PROPERTY_NOTIFY && change.state == XCB_PROPERTY_NEW_VALUE &&
                       incremental.count(change.atom)) {
                const std::string piece = take(change.atom);
                if (piece.empty())
                    incremental.erase(change.atom);
                else
                    *into[change.atom] += piece;
            }
        }
        return true;
    }

    void serve() {
        while (!m_stop) {
            xcb_generic_event_t* event = xcb_wait_for_event(m_connection);
            if (!event) return;
            if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
                const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
                xcb_selection_notify_event_t answer{};
                answer.response_type = XCB_SELECTION_NOTIFY;
                answer.time = request.time;
                answer.requestor = request.requestor;
                answer.selection = request.selection;
                answer.target = request.target;
                answer.property = XCB_ATOM_NONE;
                if (request.target == atom("SAVE_TARGETS") && m_asks == Asks::Never) {
                    std::free(event);
                    continue;
                }
                if (request.target == atom("SAVE_TARGETS")) {
                    if (m_asks == Asks::AllAtOnce) {
                        fetch({{atom("text/unicode"), &unicode}, {atom("UTF8_STRING"), &utf8}}, request.time);
                    } else {
                        fetch({{atom("text/unicode"), &unicode}}, request.time);
                        fetch({{atom("UTF8_STRING"), &utf8}}, request.time);
                    }
                    answer.property = request.property;
                }
                // Saved before the owner hears so: it may end at once.
                if (answer.property != XCB_ATOM_NONE) saved = true;
                xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&answer));
                xcb_flush(m_connection);
            }
            std::free(event);
        }
    }

    xcb_connection_t* m_connection;
    Asks m_asks;
    xcb_window_t m_window = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The program's side, run as a child process by the test below: it
// publishes through a bridge, destroys the bridge as the driver does, and
// ends; the application object's end hands the content over.
constexpr char kChildVariable[] = "BRANTISEL_CLIPBOARD_CHILD";
// The units of text the child publishes, when not its few.
constexpr char kChildUnits[] = "BRANTISEL_CLIPBOARD_CHILD_UNITS";

TEST(ClipboardManagerChild, PublishesAndEnds) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by ClipboardManager.TakesOverTheContentWhenTheProgramEnds";
    auto bridge = std::make_unique<ClipboardBridge>();
    std::u16string text = u"saved\r\n\u03A9";
    if (const char* units = std::getenv(kChildUnits)) text.resize(std::strtoul(units, nullptr, 10), u'\u03A9');
    text.push_back(u'\0');
    std::vector<pm::ClipboardItem> items{{kUnicodeFormat, "text/unicode", blockOf(utf16le(text))},
                                         {CF_TEXT, "", blockOf({"plain\0", 6})}};
    bridge->publish(std::move(items), 850);
    bridge.reset();
}

// Runs the child to its end, beside a manager; the child publishes `units`
// units of text ("saved", CR LF, then omegas), or its few.
void endChild(std::size_t units = 0) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildVariable, "1");
    if (units) environment.insert(kChildUnits, QString::number(units));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ClipboardManagerChild.PublishesAndEnds"});
    ASSERT_TRUE(child.waitForFinished(kTimeoutMs));
    EXPECT_EQ(child.exitCode(), 0);
}

TEST(ClipboardManager, TakesOverTheContentWhenTheProgramEnds) {
    for (auto asks : {ClipboardManager::Asks::OneByOne, ClipboardManager::Asks::AllAtOnce}) {
        ClipboardManager manager(asks);
        endChild();
        ASSERT_TRUE(manager.saved);
        EXPECT_EQ(manager.unicode, utf16le(u"saved\r\n\u03A9"));
        EXPECT_EQ(manager.utf8, "saved\n\xCE\xA9");
    }
}

// Qt sends nothing incrementally as it ends, so content larger than one X
// request would reach the manager as nothing; the program hands it over in
// pieces, whole, however the manager asks.
TEST(ClipboardManager, TakesOverLargeContentWhenTheProgramEnds) {
    constexpr std::size_t kUnits = std::size_t{12} << 20;  // 24 MiB of UCS-2 and of UTF-8
    std::u16string text = u"saved\r\n";
    text.resize(kUnits, u'\u03A9');
    std::string utf8 = "saved\n";
    for (std::size_t i = 7; i < kUnits; ++i) utf8 += "\xCE\xA9";
    for (auto asks : {ClipboardManager::Asks::OneByOne, ClipboardManager::Asks::AllAtOnce}) {
        ClipboardManager manager(asks);
        endChild(kUnits);
        ASSERT_TRUE(manager.saved);
        EXPECT_EQ(manager.unicode.size(), text.size() * 2);
        EXPECT_TRUE(manager.unicode == utf16le(text));
        EXPECT_EQ(manager.utf8.size(), utf8.size());
        EXPECT_TRUE(manager.utf8 == utf8);
    }
}

// A manager that never answers holds the end up only for as long as a
// reader that stops is waited for.
TEST(ClipboardManager, AManagerThatNeverAnswersLetsTheProgramEnd) {
    ClipboardManager manager(ClipboardManager::Asks::Never);
    endChild(std::size_t{1} << 20);  // 2 MiB: the program hands it over itself
    EXPECT_FALSE(manager.saved);
}

}  // namespace
