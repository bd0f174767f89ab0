// The desktop clipboard bridge.
//
// Export: the store's blocks go to Qt inside a DesktopMimeData, which keeps
// shared references to them (no copies) and renders a target only when a
// reader asks for it.  Every request is rendered afresh and the result is
// handed to Qt as its own byte array, so nothing Qt keeps for a transfer in
// progress points into a block: the program may empty the clipboard, and
// Qt may delete the mime data, while an incremental transfer still runs.
//
// Qt owns the mime data from setMimeData on.  It deletes it when another
// application takes the clipboard or when we publish again, and otherwise
// keeps it until the application object ends, which is when the xcb
// platform hands the content to a running clipboard manager.  The mime
// data therefore holds everything it renders from (the blocks and the
// codepage number) and never refers back to the bridge, which the driver
// destroys before the application object.
//
// Import: whatever Qt's view of the foreign owner gives, copied into a fresh
// block that always ends in a zero terminator of its own.  Qt's xcb
// clipboard bounds every wait for the owner (a few seconds per reply or
// incremental chunk); an owner that does not answer gives an empty result,
// which counts as absent here.

#include "clipboard.h"

#include "codepages.h"
#include "logging.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pm::qt {
namespace {

// The registered format that carries UCS-2 text, and its desktop target.
constexpr char kUnicodeName[] = "text/unicode";
// Qt's generic text format: on X11 it is offered as UTF8_STRING, STRING,
// TEXT and text/plain, always rendered as UTF-8 by us.
constexpr char kPlainText[] = "text/plain";
// Some readers ask for the charset spelled out.
constexpr char kPlainTextUtf8[] = "text/plain;charset=utf-8";

// The UCS-2 text of a block: its code units up to the first zero unit, or
// all of them (an odd trailing byte left out) when it has none.
// Blocks are large (a copy of many megabytes is rendered on every request),
// so the zero unit is searched four units at a time: a 64-bit word holds a
// zero unit exactly when this expression has a lane's top bit set.
std::u16string_view unitsOf(const SharedBlock& block) {
    const auto* units = reinterpret_cast<const char16_t*>(block.data());
    const std::size_t count = block.size() / 2;
    constexpr std::uint64_t kLow = 0x0001000100010001u;
    constexpr std::uint64_t kHigh = 0x8000800080008000u;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, units + i, sizeof word);
        if ((word - kLow) & ~word & kHigh) break;
    }
    return {units, static_cast<std::size_t>(std::find(units + i, units + count, u'\0') - units)};
}

// The bytes of a CF_TEXT block up to its first zero byte.
std::string_view bytesOf(const SharedBlock& block) {
    const auto* bytes = reinterpret_cast<const char*>(block.data());
    const void* zero = std::memchr(bytes, 0, block.size());
    return {bytes, zero ? static_cast<const char*>(zero) - bytes : block.size()};
}

// A copy of `count` bytes for Qt to send.  A large copy into fresh memory
// costs more in page faults than in copying, so on Linux the buffer asks
// for huge pages before it is written: a 64 MiB rendering then takes a
// fraction of the time.
QByteArray copyForQt(const char* bytes, std::size_t count) {
    QByteArray copy(static_cast<qsizetype>(count), Qt::Uninitialized);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (count >= 4 * kHuge) {
        const auto start = (reinterpret_cast<std::uintptr_t>(copy.data()) + kHuge - 1) & ~(kHuge - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(copy.data()) + count) & ~(kHuge - 1);
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // only a hint
    }
#endif
    if (count) std::memcpy(copy.data(), bytes, count);
    return copy;
}

// UTF-8 of UCS-2 text with every CR LF turned into LF, as desktop text.
QByteArray desktopText(std::u16string_view text) {
    QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    QChar* to = out.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
        *to++ = QChar(text[i]);
    }
    out.truncate(to - out.constData());
    return out.toUtf8();
}

// The mime data that Qt serves to readers of our clipboard content.
class DesktopMimeData : public QMimeData {
public:
    DesktopMimeData(std::shared_ptr<const SharedBlock> unicode, std::shared_ptr<const SharedBlock> text,
                    ULONG codepage)
        : m_unicode(std::move(unicode)), m_text(std::move(text)), m_codepage(codepage) {
        if (m_unicode) m_formats << QString::fromLatin1(kUnicodeName);
        if (m_unicode || m_text) m_formats << QString::fromLatin1(kPlainText) << QString::fromLatin1(kPlainTextUtf8);
        if (m_text) {
            m_codepageTarget = QString::fromStdString(ClipboardBridge::codepageTarget(m_codepage));
            m_formats << m_codepageTarget;
        }
    }

    QStringList formats() const override { return m_formats; }
    bool hasFormat(const QString& mimeType) const override { return m_formats.contains(mimeType); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        (void)type;  // QMimeData converts the bytes to the type asked for
        if (!hasFormat(mimeType)) return {};
        qCDebug(lcQtDriver) << "clipboard renders" << mimeType;
        if (mimeType == QLatin1String(kUnicodeName)) {
            const std::u16string_view units = unitsOf(*m_unicode);
            return copyForQt(reinterpret_cast<const char*>(units.data()), units.size() * 2);
        }
        if (mimeType == m_codepageTarget) {
            const std::string_view bytes = bytesOf(*m_text);
            return copyForQt(bytes.data(), bytes.size());
        }
        // The desktop text: from the Unicode block when there is one, else
        // from the plain text through its codepage.
        if (m_unicode) return desktopText(unitsOf(*m_unicode));
        return desktopText(pm::uconv::toUnicode(m_codepage, bytesOf(*m_text)));
    }

private:
    std::shared_ptr<const SharedBlock> m_unicode;
    std::shared_ptr<const SharedBlock> m_text;
    ULONG m_codepage;
    QString m_codepageTarget;
    QStringList m_formats;
};

// True when content of `size` bytes may be kept.
bool withinLimit(std::size_t size, std::size_t limit) { return size <= limit; }

// True at an LF that does not follow a CR: a desktop line end that gets a
// CR in front to become the program's.
bool bareLineFeed(std::u16string_view text, std::size_t i) {
    return text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r');
}

std::size_t withCrLfSize(std::u16string_view text) {
    std::size_t size = text.size();
    for (std::size_t i = 0; i < text.size(); ++i)
        if (bareLineFeed(text, i)) ++size;
    return size;
}

// Copies `text` to `to` with the program's line ends; returns the end.
char16_t* copyWithCrLf(std::u16string_view text, char16_t* to) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bareLineFeed(text, i)) *to++ = u'\r';
        *to++ = text[i];
    }
    return to;
}

// A block of UCS-2 text with the program's line ends and a zero unit
// after it, written in place.
BlockPtr unitsBlock(std::u16string_view text, std::size_t limit) {
    const std::size_t units = withCrLfSize(text);
    if (!withinLimit(units * 2, limit)) return nullptr;
    BlockPtr block = host::allocateBlock((units + 1) * 2);
    if (block) copyWithCrLf(text, reinterpret_cast<char16_t*>(block->data()));
    return block;
}

// A block holding `bytes` and then `terminator` zero bytes.  For UCS-2 the
// caller passes an even count.
BlockPtr bytesBlock(const char* bytes, std::size_t count, std::size_t terminator) {
    BlockPtr block = host::allocateBlock(count + terminator);
    if (block && count) std::memcpy(block->data(), bytes, count);
    return block;
}

std::u16string_view viewOf(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace

ClipboardBridge::ClipboardBridge() : ClipboardBridge(kDefaultImportLimit) {}

ClipboardBridge::ClipboardBridge(std::size_t importLimit) : m_importLimit(importLimit) {}

// The published mime data stays with Qt: it serves readers until the
// application object ends and is then handed to a clipboard manager.
ClipboardBridge::~ClipboardBridge() = default;

std::string ClipboardBridge::codepageTarget(ULONG codepage) {
    return "text/plain;charset=IBM" + std::to_string(codepage);
}

bool ClipboardBridge::foreign() { return !QGuiApplication::clipboard()->ownsClipboard(); }

BlockPtr ClipboardBridge::import(ULONG format, const std::string& name, ULONG codepage) {
    const bool unicode = format != CF_TEXT && name == kUnicodeName;
    if (format != CF_TEXT && !unicode) return nullptr;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime) return nullptr;
    // One request for the owner's targets.  Qt asks again on every query
    // while its list is empty, and an owner that does not answer costs a
    // timeout each time, so an empty list ends the import here.
    const QStringList formats = mime->formats();
    if (formats.isEmpty()) return nullptr;

    // The target made for this format, taken as it is.
    const QString own = QString::fromStdString(unicode ? std::string(kUnicodeName) : codepageTarget(codepage));
    if (formats.contains(own)) {
        const QByteArray raw = mime->data(own);
        const std::size_t size = static_cast<std::size_t>(raw.size());
        if (!withinLimit(size, m_importLimit)) {
            qCWarning(lcQtDriver) << "clipboard:" << own << "of" << size << "bytes is over the import bound";
            return nullptr;
        }
        qCDebug(lcQtDriver) << "clipboard imports" << own << size << "bytes";
        // An odd trailing byte is half a code unit: it is left out.
        return unicode ? bytesBlock(raw.constData(), size & ~std::size_t{1}, 2) : bytesBlock(raw.constData(), size, 1);
    }

    // Otherwise the desktop's text, with the program's line ends.
    // Some owners offer only "text/plain;charset=utf-8", which Qt's text()
    // reads as well; a plain-text target in another charset is not text
    // that Qt can decode.
    const bool offersText = std::any_of(formats.cbegin(), formats.cend(), [](const QString& f) {
        return f == QLatin1String(kPlainText) ||
               f.compare(QLatin1String("text/plain;charset=utf-8"), Qt::CaseInsensitive) == 0;
    });
    if (!offersText && !mime->hasUrls()) return nullptr;
    const QString text = mime->text();
    if (!withinLimit(static_cast<std::size_t>(text.size()) * 2, m_importLimit)) {
        qCWarning(lcQtDriver) << "clipboard: text of" << text.size() << "units is over the import bound";
        return nullptr;
    }
    qCDebug(lcQtDriver) << "clipboard imports desktop text," << text.size() << "units";
    if (unicode) return unitsBlock(viewOf(text), m_importLimit);

    // Converted into the codepage after the line ends are set, so that the
    // CR goes in as a character, whatever bytes the codepage gives it.
    const std::u16string_view view = viewOf(text);
    std::u16string lines(withCrLfSize(view), u'\0');
    copyWithCrLf(view, lines.data());
    const std::string bytes = pm::uconv::fromUnicode(codepage, lines, '?');
    if (!withinLimit(bytes.size(), m_importLimit)) return nullptr;
    return bytesBlock(bytes.data(), bytes.size(), 1);
}

void ClipboardBridge::publish(std::vector<ClipboardItem> items, ULONG codepage) {
    std::shared_ptr<const SharedBlock> unicode;
    std::shared_ptr<const SharedBlock> text;
    for (ClipboardItem& item : items) {
        if (!item.block) continue;
        if (item.format == CF_TEXT)
            text = std::move(item.block);
        else if (item.name == kUnicodeName)
            unicode = std::move(item.block);
    }
    // With nothing to offer, the clipboard still becomes ours and empty, so
    // that no earlier content (or a clipboard manager's copy of it) remains.
    qCDebug(lcQtDriver) << "clipboard publishes" << (unicode ? "text/unicode" : "") << (text ? "CF_TEXT" : "");
    QGuiApplication::clipboard()->setMimeData(new DesktopMimeData(std::move(unicode), std::move(text), codepage),
                                              QClipboard::Clipboard);
}

}  // namespace pm::qt
