// The desktop clipboard bridge.
//
// Export: the store's blocks go to Qt inside a DesktopMimeData, which keeps
// shared references to them (no copies) and renders a target when the
// first reader asks for it.  The rendering is a byte array of its own, kept
// by the mime data for every later reader and shared (Qt's byte arrays are
// implicitly shared) with every transfer Qt runs from it; so twenty readers
// of one copy cost one rendering, and nothing Qt keeps for a transfer in
// progress points into a block: the program may empty the clipboard, and Qt
// may delete the mime data, while an incremental transfer still runs.
//
// On X11, a reader's request for a rendering larger than a piece of 1 MiB
// is taken off Qt's connection and served by a thread of our own in such
// pieces (xcbserver.h); the rendering is the same shared byte array.
//
// Qt owns the mime data from setMimeData on.  It deletes it, and with it
// the renderings, when another application takes the clipboard or when we
// publish again, and otherwise keeps it until the application object ends,
// which is when the xcb platform hands the content to a running clipboard
// manager.  The mime data therefore holds everything it renders from (the
// blocks and the codepage number) and never refers back to the bridge,
// which the driver destroys before the application object.
//
// Import: on the xcb platform the bridge reads the owner's selection itself
// (XcbSelectionReader): it asks the owner for the targets it wants in its
// order of preference, never for the owner's list of targets, so that the
// cost of a paste does not depend on how many targets the owner offers;
// every wait is bounded, and content over the bound is refused before it
// is fetched where the owner announces its size.  Elsewhere (Wayland)
// QClipboard reads it, through a pipe held to the same bounds (pipebound.h)
// as the xcb reader's transfers.  Either way the result is
// copied into a fresh block that always ends in a zero terminator of its
// own.

#include "clipboard.h"

#include "bigbuffer.h"
#include "codepages.h"
#include "desktoputf8.h"
#include "halves.h"
#include "logging.h"
#include "pipebound.h"
#include "xcbselection.h"
#include "xcbserver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pm::qt {
namespace {

// The registered format that carries UCS-2 text, and its desktop target.
constexpr char kUnicodeName[] = "text/unicode";
// Qt's generic text format: on X11 it is offered as UTF8_STRING, STRING,
// TEXT and text/plain.  We render it as UTF-8; Qt's xcb platform turns it
// into Latin-1 for STRING and TEXT.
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

// A byte array of `count` bytes, not yet written, for Qt to send.  A large
// one is fresh memory, whose pages ask to be huge (see preferHugePages).
QByteArray bufferForQt(std::size_t count) {
    QByteArray buffer(static_cast<qsizetype>(count), Qt::Uninitialized);
    pm::uconv::preferHugePages(buffer.data(), count);
    return buffer;
}

// A copy of `count` bytes for Qt to send.
QByteArray copyForQt(const char* bytes, std::size_t count) {
    QByteArray copy = bufferForQt(count);
    if (count) std::memcpy(copy.data(), bytes, count);
    return copy;
}

// The desktop text itself, written once into a buffer of three bytes per
// unit, the most it can take; the pages past its end are never touched.
// A large text is written in two halves at once, cut where neither half
// looks past its end (behind a unit that is neither a CR nor the first of
// a pair); the second thread counts the first half's bytes to know where
// its own go.
QByteArray desktopText(std::u16string_view text) {
    QByteArray out = bufferForQt(3 * text.size());
    const std::size_t cut = pm::uconv::cutForHalves(
        text.size(), [&](std::size_t i) { return text[i - 1] != u'\r' && (text[i - 1] & 0xFC00) != 0xD800; });
    if (!cut) {
        out.truncate(static_cast<qsizetype>(writeDesktopUtf8(text, out.data())));
        return out;
    }
    std::size_t first = 0, second = 0;
    pm::uconv::runHalves([&] { first = writeDesktopUtf8(text.substr(0, cut), out.data()); },
                         [&] {
                             const std::size_t at = desktopUtf8Size(text.substr(0, cut));
                             second = writeDesktopUtf8(text.substr(cut), out.data() + at);
                         });
    out.truncate(static_cast<qsizetype>(first + second));
    return out;
}

// The mime data that Qt serves to readers of our clipboard content.
class DesktopMimeData : public QMimeData {
public:
    // Forms whose data would exceed `limit` bytes are not offered; those
    // left out are named in `over` with their sizes, for the person.
    DesktopMimeData(std::shared_ptr<const SharedBlock> unicode, std::shared_ptr<const SharedBlock> text,
                    ULONG codepage, std::size_t limit, std::vector<std::pair<QString, std::size_t>>& over)
        : m_unicode(std::move(unicode)), m_text(std::move(text)), m_codepage(codepage) {
        // The Unicode text is found once: the block is large, and scanning
        // it for its terminator costs as much as copying it.
        if (m_unicode) m_units = unitsOf(*m_unicode);
        if (m_text) m_codepageTarget = QString::fromStdString(ClipboardBridge::codepageTarget(m_codepage));
        if (m_unicode) {
            const std::size_t size = m_units.size() * 2;
            if (size <= limit)
                m_formats << QString::fromLatin1(kUnicodeName);
            else
                over.emplace_back(QString::fromLatin1(kUnicodeName), size);
        }
        if (m_unicode || m_text) {
            // UTF-8 takes at most three bytes per UCS-2 unit and per byte of
            // a codepage; only a text that could exceed the bound is measured.
            const std::size_t most = m_unicode ? m_units.size() * 3 : bytesOf(*m_text).size() * 3;
            std::size_t size = 0;
            if (most > limit) {
                if (m_unicode) {
                    size = desktopUtf8Size(m_units);
                } else {
                    // Rendered now, and kept for the readers when it fits.
                    QByteArray rendered = render(QString::fromLatin1(kPlainText));
                    size = static_cast<std::size_t>(rendered.size());
                    if (size <= limit) m_rendered.insert(QString::fromLatin1(kPlainText), std::move(rendered));
                }
            }
            if (size <= limit)
                m_formats << QString::fromLatin1(kPlainText) << QString::fromLatin1(kPlainTextUtf8);
            else
                over.emplace_back(QStringLiteral("UTF-8"), size);
        }
        if (m_text) {
            const std::size_t size = bytesOf(*m_text).size();
            if (size <= limit)
                m_formats << m_codepageTarget;
            else
                over.emplace_back(m_codepageTarget, size);
        }
    }

    QStringList formats() const override { return m_formats; }
    bool hasFormat(const QString& mimeType) const override { return m_formats.contains(mimeType); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        (void)type;  // QMimeData converts the bytes to the type asked for
        if (!hasFormat(mimeType)) return {};
        // Both spellings of the desktop text are one rendering.
        const QString key = mimeType == QLatin1String(kPlainTextUtf8) ? QString::fromLatin1(kPlainText) : mimeType;
        if (const auto it = m_rendered.constFind(key); it != m_rendered.constEnd()) return *it;
        qCDebug(lcQtDriver) << "clipboard renders" << key;
        QByteArray rendered = render(key);
        m_rendered.insert(key, rendered);
        return rendered;
    }

private:
    QByteArray render(const QString& key) const {
        if (key == QLatin1String(kUnicodeName)) {
            return copyForQt(reinterpret_cast<const char*>(m_units.data()), m_units.size() * 2);
        }
        if (key == m_codepageTarget) {
            const std::string_view bytes = bytesOf(*m_text);
            return copyForQt(bytes.data(), bytes.size());
        }
        // The desktop text: from the Unicode block when there is one, else
        // from the plain text through its codepage.
        if (m_unicode) return desktopText(m_units);
        return desktopText(pm::uconv::toUnicode(m_codepage, bytesOf(*m_text)));
    }

    std::shared_ptr<const SharedBlock> m_unicode;
    std::shared_ptr<const SharedBlock> m_text;
    std::u16string_view m_units;  // the Unicode block's text
    ULONG m_codepage;
    QString m_codepageTarget;
    QStringList m_formats;
    // One rendering per target, shared by every reader while the content is
    // on the clipboard.
    mutable QHash<QString, QByteArray> m_rendered;
};

// The units of `text` with a CR put in front of every LF that does not
// follow one, the desktop's line ends made the program's.  Counts them when
// `to` is null, else writes them there; returns the count.  The text is
// taken a line at a time.
std::size_t withCrLf(std::u16string_view text, char16_t* to) {
    std::size_t size = 0;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t lf = std::min(text.find(u'\n', from), text.size());
        const std::size_t run = lf - from;
        if (to) std::memcpy(to + size, text.data() + from, run * sizeof(char16_t));
        size += run;
        if (lf == text.size()) break;
        if (lf == 0 || text[lf - 1] != u'\r') {
            if (to) to[size] = u'\r';
            ++size;
        }
        if (to) to[size] = u'\n';
        ++size;
        from = lf + 1;
    }
    return size;
}

// A block of UCS-2 text with the program's line ends and a zero unit
// after it, written in place.
BlockPtr unitsBlock(std::u16string_view text) {
    const std::size_t units = withCrLf(text, nullptr);
    BlockPtr block = host::allocateBlock((units + 1) * 2);
    if (block) withCrLf(text, reinterpret_cast<char16_t*>(block->data()));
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

// The first LF of units [from, end), or end: eight units at a time.
const char16_t* findLineFeed(const char16_t* from, const char16_t* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi16(u'\n');
    for (; end - from >= 8; from += 8) {
        const int hits = _mm_movemask_epi8(
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), lf));
        if (hits) return from + __builtin_ctz(static_cast<unsigned>(hits)) / 2;
    }
#endif
    for (; from != end; ++from)
        if (*from == u'\n') return from;
    return end;
}

// Moves `count` units from `from` down to `to`, a CR put in front of every
// LF that does not follow one; returns the units written.  `to` may lie
// below `from` by at least as many units as there are LFs to take a CR:
// the writing then never overtakes the reading.
std::size_t crLfDown(const char16_t* from, std::size_t count, char16_t* to) {
    const char16_t* const end = from + count;
    char16_t* out = to;
    while (from != end) {
        const char16_t* lf = findLineFeed(from, end);
        const std::size_t run = static_cast<std::size_t>(lf - from);
        std::memmove(out, from, run * sizeof(char16_t));
        out += run;
        if (lf == end) break;
        // The unit in front of the LF is the one just written, or else
        // the LF before it.
        if (out == to || out[-1] != u'\r') *out++ = u'\r';
        *out++ = u'\n';
        from = lf + 1;
    }
    return static_cast<std::size_t>(out - to);
}

// Decodes desktop text (UTF-8, or Latin-1 as X11's STRING is) into `out`,
// which has room for a unit per byte; returns the units written.  A large
// UTF-8 text is decoded in two halves at once, cut behind a byte of plain
// ASCII before another, where a decoder of the whole stands between
// characters as well and no byte-order mark can start the second half.
std::size_t decodeDesktopText(const QByteArray& bytes, bool latin1, char16_t* out) {
    const auto decode = [latin1](QByteArrayView in, char16_t* to) {
        if (!latin1) return readUtf8({in.data(), static_cast<std::size_t>(in.size())}, to);
        QStringDecoder decoder(QStringDecoder::Latin1, QStringDecoder::Flag::Stateless);
        QChar* begin = reinterpret_cast<QChar*>(to);
        return static_cast<std::size_t>(decoder.appendToBuffer(begin, in) - begin);
    };
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const std::size_t cut =
        latin1 ? 0
               : pm::uconv::cutForHalves(static_cast<std::size_t>(bytes.size()),
                                         [&](std::size_t i) { return b[i - 1] < 0x80 && b[i] < 0x80; });
    if (!cut) return decode(QByteArrayView(bytes), out);
    std::size_t first = 0, second = 0;
    pm::uconv::runHalves([&] { first = decode(QByteArrayView(bytes).first(static_cast<qsizetype>(cut)), out); },
                         [&] { second = decode(QByteArrayView(bytes).sliced(static_cast<qsizetype>(cut)), out + cut); });
    if (first < cut) std::memmove(out + first, out + cut, second * sizeof(char16_t));
    return first + second;
}

// Desktop text in UTF-8 (or Latin-1, as X11's STRING is), as UCS-2.  Each
// byte gives at most one unit, so the text is decoded into a buffer of
// that many, fresh memory that asks for huge pages.
QString decodeText(const QByteArray& bytes, bool latin1) {
    QString text(bytes.size(), Qt::Uninitialized);
    pm::uconv::preferHugePages(text.data(), static_cast<std::size_t>(bytes.size()) * sizeof(QChar));
    text.truncate(static_cast<qsizetype>(decodeDesktopText(bytes, latin1, reinterpret_cast<char16_t*>(text.data()))));
    return text;
}

// Desktop text as a block of UCS-2 with the program's line ends and a zero
// unit after it.  Every byte gives at most a unit and every LF at most one
// CR more, so the block is made that large and cut to what the text takes:
// the text is decoded behind room for a CR per LF, then moved down over
// that room with the CRs put in on the way.  No other buffer of the text's
// size is needed.
BlockPtr desktopUnitsBlock(const QByteArray& bytes, bool latin1) {
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    std::size_t lfs = 0;
    for (const char* p = bytes.constData(), *end = p + size;
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
        ++lfs;
    return host::allocateBlockFilled((size + lfs + 1) * sizeof(char16_t), [&](std::byte* raw) {
        auto* units = reinterpret_cast<char16_t*>(raw);
        const std::size_t decoded = decodeDesktopText(bytes, latin1, units + lfs);
        const std::size_t written = crLfDown(units + lfs, decoded, units);
        units[written] = 0;
        return (written + 1) * sizeof(char16_t);
    });
}

// The block that a paste of `format` takes from desktop text.
BlockPtr desktopTextBlock(const QString& text, bool unicode, ULONG codepage) {
    const std::u16string_view view = viewOf(text);
    if (unicode) return unitsBlock(view);
    // Converted into the codepage after the line ends are set, so that the
    // CR goes in as a character, whatever bytes the codepage gives it.
    std::u16string lines(withCrLf(view, nullptr), u'\0');
    withCrLf(view, lines.data());
    const std::string bytes = pm::uconv::fromUnicode(codepage, lines, '?');
    return bytesBlock(bytes.data(), bytes.size(), 1);
}

// The block of a target taken as it is.  An odd trailing byte of UCS-2 is
// half a code unit: it is left out.
BlockPtr asItIsBlock(const QByteArray& raw, bool unicode) {
    const std::size_t size = static_cast<std::size_t>(raw.size());
    return unicode ? bytesBlock(raw.constData(), size & ~std::size_t{1}, 2) : bytesBlock(raw.constData(), size, 1);
}

bool onXcb() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Our content on the desktop clipboard, or null when the clipboard is not ours.
const DesktopMimeData* ourContent() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard()) return nullptr;
    return dynamic_cast<const DesktopMimeData*>(clipboard->mimeData(QClipboard::Clipboard));
}

// What the clipboard holds of ours for an X target: the rendering of the
// form it names, or nothing when the clipboard is not ours or the target is
// not one of our forms as they are (Qt converts STRING and TEXT, and
// answers TARGETS and MULTIPLE, itself).
QByteArray largeContent(const std::string& target) {
    const DesktopMimeData* mime = ourContent();
    if (!mime) return {};
    const QString format = target == "UTF8_STRING" ? QString::fromLatin1(kPlainText) : QString::fromStdString(target);
    if (!mime->hasFormat(format)) return {};
    return mime->data(format);
}

// Every form of our content on the clipboard, by its X target, for the
// hand-over to a clipboard manager; the plain text goes as UTF8_STRING.
std::vector<XcbIncrementalServer::Form> ownForms() {
    const DesktopMimeData* mime = ourContent();
    if (!mime) return {};
    std::vector<XcbIncrementalServer::Form> forms;
    for (const QString& format : mime->formats())
        forms.emplace_back(format == QLatin1String(kPlainText) ? std::string("UTF8_STRING") : format.toStdString(),
                           mime->data(format));
    return forms;
}

}  // namespace

// What one paste (one open span of the clipboard) has learnt of the owner.
// A paste asks for the Unicode text and, when there is none, for the plain
// text: the second question must not ask the owner again for what the
// first one got no answer to, nor fetch again what was refused.
struct ClipboardBridge::Look {
    bool silent = false;   // no answer: nothing more to ask
    bool refused = false;  // content over the bound: nothing is pasted
    bool noted = false;    // the one diagnostic line has been written
    QString pending;       // ... or what it will say
    std::set<xcb_atom_t> failed;  // targets asked for that gave nothing
};

ClipboardBridge::ClipboardBridge() : ClipboardBridge(kTransferLimit) {}

ClipboardBridge::ClipboardBridge(std::size_t limit, Hooks hooks) : m_limit(limit), m_hooks(std::move(hooks)) {
    // Large content of ours goes to X readers in pieces of our own size;
    // the server asks Qt's clipboard for what it holds, so it needs nothing
    // of the bridge and serves as long as Qt does.
    if (onXcb()) XcbIncrementalServer::install(&largeContent, &ownForms);
}

// The published mime data stays with Qt: it serves readers until the
// application object ends and is then handed to a clipboard manager (by
// Qt, or by the server when it is large).
ClipboardBridge::~ClipboardBridge() = default;

std::string ClipboardBridge::codepageTarget(ULONG codepage) {
    return "text/plain;charset=IBM" + std::to_string(codepage);
}

QString ClipboardBridge::sizeText(std::size_t bytes) {
    const auto scaled = [&](double unit, const char* name) {
        const double value = static_cast<double>(bytes) / unit;
        // Whole units when exact, else one decimal, never rounded up to the bound.
        QString number = QString::number(std::floor(value * 10) / 10, 'f', 1);
        if (number.endsWith(QLatin1String(".0"))) number.chop(2);
        return number + QLatin1Char(' ') + QLatin1String(name);
    };
    if (bytes >= (std::size_t{1} << 20)) return scaled(1 << 20, "MiB");
    if (bytes >= 1024) return scaled(1024, "KiB");
    return QString::number(bytes) + (bytes == 1 ? QLatin1String(" byte") : QLatin1String(" bytes"));
}

bool ClipboardBridge::foreign() {
    m_look.reset();
    return !QGuiApplication::clipboard()->ownsClipboard();
}

void ClipboardBridge::note(const QString& line, bool refusal) {
    if (!m_look) {
        qCWarning(lcQtDriver).noquote() << "clipboard:" << line;
        return;
    }
    // A refusal is what the person was told about: it takes the place of
    // anything less that happened on the way to it.
    if (m_look->noted || (!m_look->pending.isEmpty() && !refusal)) return;
    m_look->pending = line;
}

void ClipboardBridge::writeNote() {
    if (!m_look || m_look->noted || m_look->pending.isEmpty()) return;
    m_look->noted = true;
    qCWarning(lcQtDriver).noquote() << "clipboard:" << m_look->pending;
    m_look->pending.clear();
}

void ClipboardBridge::refuse(std::size_t size, const QString& form) {
    if (m_look) {
        if (m_look->refused) return;
        m_look->refused = true;
    }
    // Sizes just over the bound would read the same as the bound: those
    // are given in bytes.
    QString sizeString = sizeText(size);
    QString limitString = sizeText(m_limit);
    if (sizeString == limitString) {
        sizeString = QStringLiteral("%1 bytes").arg(size);
        limitString = QStringLiteral("%1 bytes (%2)").arg(m_limit).arg(sizeText(m_limit));
    }
    const QString text =
        QStringLiteral("The text on the clipboard is too large to paste: %1 (as %2), and Brantisel takes at most "
                       "%3 from the clipboard.\n\nNothing was pasted; the editor's text is unchanged.")
            .arg(sizeString, form, limitString);
    note(QStringLiteral("%1 bytes of %2 are over the bound of %3 bytes; not pasted").arg(size).arg(form).arg(m_limit),
         true);
    writeNote();
    if (m_hooks.tell) m_hooks.tell(text);
}

BlockPtr ClipboardBridge::import(ULONG format, const std::string& name, ULONG codepage) {
    const bool unicode = format != CF_TEXT && name == kUnicodeName;
    if (format != CF_TEXT && !unicode) return nullptr;
    if (!m_look) m_look = std::make_unique<Look>();
    if (m_look->refused || m_look->silent) return nullptr;
    // Whatever went wrong on the way is said in one line when the import ends.
    struct WriteNote {
        ClipboardBridge& bridge;
        ~WriteNote() { bridge.writeNote(); }
    } writeNote{*this};
    // Our own content is served by Qt on the main thread, which a reader of
    // our own would block while it waits: Qt reads it.
    if (onXcb() && !QGuiApplication::clipboard()->ownsClipboard()) {
        if (!m_readerTried) {
            m_readerTried = true;
            m_reader = XcbSelectionReader::open(m_hooks.waiting);
        }
        if (m_reader) return importX11(unicode, codepage);
    }
    return importQt(unicode, codepage);
}

BlockPtr ClipboardBridge::importX11(bool unicode, ULONG codepage) {
    using Status = XcbSelectionReader::Status;
    Look& look = *m_look;
    XcbSelectionReader& reader = *m_reader;
    const xcb_atom_t utf8 = reader.atom("UTF8_STRING");
    const xcb_atom_t plainUtf8 = reader.atom(kPlainTextUtf8);
    const xcb_atom_t plain = reader.atom(kPlainText);
    const xcb_atom_t latin1 = XCB_ATOM_STRING;
    const std::string ownName = unicode ? std::string(kUnicodeName) : codepageTarget(codepage);

    const auto why = [](Status status) {
        switch (status) {
        case Status::NoOwner: return QStringLiteral("nobody owns the clipboard");
        case Status::Refused: return QStringLiteral("the owner refused");
        case Status::NoAnswer: return QStringLiteral("the owner did not answer in time");
        case Status::Failed: return QStringLiteral("the X connection failed");
        case Status::TooLarge: return QStringLiteral("over the bound");
        case Status::WrongType: return QStringLiteral("data of another type");
        case Status::Done: break;
        }
        return QString();
    };

    // The owner is asked for the targets we want, one at a time in the
    // order of preference, and never for its list of targets: an owner
    // refuses a target it does not have, so the list would only save a
    // refusal or two, and reading it costs as much as the list is long.
    // The target made for this format comes first, taken as it is; then
    // the desktop's text.  A paste stops at the first target that gives
    // text, so a large text is fetched once, in one form.
    struct Candidate {
        xcb_atom_t target;
        QString form;  // its name, for the diagnostic line and the box
        bool asItIs;
    };
    const Candidate candidates[] = {{reader.atom(ownName), QString::fromStdString(ownName), true},
                                    {utf8, QStringLiteral("UTF8_STRING"), false},
                                    {plainUtf8, QString::fromLatin1(kPlainTextUtf8), false},
                                    {plain, QString::fromLatin1(kPlainText), false},
                                    {latin1, QStringLiteral("STRING"), false},
                                    {reader.atom("TEXT"), QStringLiteral("TEXT"), false}};
    // The type of an answer says what its data are, whatever target it
    // answers: some owners (xclip) answer every target with their one form.
    // So the data are read by their type: the target made for this format
    // as it is, the desktop's text types as UTF-8 or Latin-1.  Data of any
    // other type are not text we can read, whatever they hold, and are not
    // fetched.
    const xcb_atom_t own = candidates[0].target;
    enum class Reading { None, AsItIs, Utf8, Latin1 };
    const auto readingOf = [&](xcb_atom_t type, int format) {
        if (type == XCB_ATOM_NONE) return Reading::None;
        if (type == own) return format == 8 || (unicode && format == 16) ? Reading::AsItIs : Reading::None;
        if (format != 8) return Reading::None;
        if (type == latin1) return Reading::Latin1;
        if (type == utf8 || type == plainUtf8 || type == plain) return Reading::Utf8;
        return Reading::None;
    };
    const XcbSelectionReader::Accept accept = [&](xcb_atom_t type, int format) {
        return readingOf(type, format) != Reading::None;
    };
    // The name of the form the data came as: the type's, where it is one of ours.
    const auto formOf = [&](const Candidate& asked, xcb_atom_t type) {
        for (const Candidate& c : candidates)
            if (c.target == type) return c.form;
        return asked.form;
    };

    for (const Candidate& c : candidates) {
        if (c.target == XCB_ATOM_NONE || look.failed.count(c.target)) continue;
        XcbSelectionReader::Result got = reader.fetch(c.target, m_limit, accept);
        switch (got.status) {
        case Status::Done: break;
        case Status::Refused:
            // The owner has no such target, or refused it: the next form
            // is asked for.
            look.failed.insert(c.target);
            continue;
        case Status::WrongType:
            look.failed.insert(c.target);
            note(c.form + QStringLiteral(": the owner's data are of another type (format %1)").arg(got.format));
            continue;
        case Status::TooLarge:
            refuse(got.size, formOf(c, got.type));
            return nullptr;
        case Status::Failed:
            // A connection that failed is given up; the next paste opens another.
            m_reader.reset();
            m_readerTried = false;
            [[fallthrough]];
        case Status::NoOwner:
        case Status::NoAnswer:
            // An owner that does not answer one request is not asked another:
            // the paste has waited once, and ends.
            if (got.status != Status::NoOwner) note(c.form + QStringLiteral(": ") + why(got.status));
            look.silent = true;
            return nullptr;
        }
        const Reading reading = readingOf(got.type, got.format);
        if (reading == Reading::None) continue;  // the reader read only what `accept` took
        qCDebug(lcQtDriver) << "clipboard imports" << formOf(c, got.type) << got.bytes.size() << "bytes";
        if (reading == Reading::AsItIs) return asItIsBlock(got.bytes, unicode);
        if (unicode) return desktopUnitsBlock(got.bytes, reading == Reading::Latin1);
        const QString decoded = decodeText(got.bytes, reading == Reading::Latin1);
        got.bytes = QByteArray();  // freed before the block is made
        return desktopTextBlock(decoded, unicode, codepage);
    }
    return nullptr;
}

QByteArray ClipboardBridge::boundedData(const QMimeData& mime, const QString& form) {
    // Qt reads the owner's pipe to its end; the bound cuts it short after
    // one byte over the limit (which the size check then refuses), or once
    // the time a whole transfer may take on X11 has passed.
    PipeBound bound(m_limit, XcbSelectionReader::kTransferWait);
    QByteArray raw = mime.data(form);
    // Qt gives up on an owner silent for a second, with nothing; the bound
    // gives up on one that has written for longer than a transfer may take.
    // Either way, as on X11, the owner is not asked for another form.
    const PipeBound::End end = bound.end();
    const bool late = end == PipeBound::End::OutOfTime;
    if (late || end == PipeBound::End::Unfinished) {
        note(form + (late ? QStringLiteral(": the owner did not finish in time")
                          : QStringLiteral(": the owner did not answer in time")));
        if (m_look) m_look->silent = true;
        return QByteArray();
    }
    return raw.isNull() ? QByteArray("") : raw;
}

BlockPtr ClipboardBridge::importQt(bool unicode, ULONG codepage) {
    Look& look = *m_look;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime) return nullptr;
    // One request for the owner's formats: Qt asks again on every query
    // while its list is empty, so an empty list ends the paste here.
    const QStringList formats = mime->formats();
    if (formats.isEmpty()) {
        look.silent = true;
        return nullptr;
    }

    // The target made for this format, taken as it is, unless it comes
    // empty while the owner also has desktop text (an owner that lists it
    // and then does not give it).
    const QString own = QString::fromStdString(unicode ? std::string(kUnicodeName) : codepageTarget(codepage));
    QString utf8Form;
    for (const QString& f : formats)
        if (f.compare(QLatin1String(kPlainTextUtf8), Qt::CaseInsensitive) == 0) utf8Form = f;
    if (utf8Form.isEmpty() && formats.contains(QLatin1String(kPlainText))) utf8Form = QString::fromLatin1(kPlainText);

    if (formats.contains(own)) {
        const QByteArray raw = boundedData(*mime, own);
        if (raw.isNull()) return nullptr;
        const std::size_t size = static_cast<std::size_t>(raw.size());
        if (size > m_limit) {
            refuse(size, own);
            return nullptr;
        }
        if (size || utf8Form.isEmpty()) return asItIsBlock(raw, unicode);
        note(own + QStringLiteral(": the owner listed it and gave nothing"));
    }
    if (utf8Form.isEmpty()) return nullptr;
    QByteArray raw = boundedData(*mime, utf8Form);
    if (raw.isNull()) return nullptr;
    if (static_cast<std::size_t>(raw.size()) > m_limit) {
        refuse(static_cast<std::size_t>(raw.size()), utf8Form);
        return nullptr;
    }
    const QString decoded = QString::fromUtf8(raw);
    raw = QByteArray();
    return desktopTextBlock(decoded, unicode, codepage);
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
    std::vector<std::pair<QString, std::size_t>> over;
    auto* mime = new DesktopMimeData(std::move(unicode), std::move(text), codepage, m_limit, over);
    const bool nothingLeft = mime->formats().isEmpty() && !over.empty();
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    if (over.empty()) return;
    QStringList forms;
    for (const auto& [form, size] : over) forms << QStringLiteral("%1 as %2").arg(sizeText(size), form);
    qCWarning(lcQtDriver).noquote() << "clipboard: not offered, over the bound of" << m_limit << "bytes:"
                                    << forms.join(QLatin1String(", "));
    if (m_hooks.tell)
        m_hooks.tell(QStringLiteral("The copied text is too large for other applications: %1, and the clipboard "
                                    "carries at most %2 in one form.\n\n%3")
                         .arg(forms.join(QLatin1String(", ")), sizeText(m_limit),
                              nothingLeft ? QStringLiteral("Other applications cannot paste it; Brantisel itself can.")
                                          : QStringLiteral("Other applications get only the forms within that size; "
                                                           "Brantisel itself can paste all of it.")));
}

}  // namespace pm::qt
