// The desktop clipboard bridge: the window system's clipboard store on one
// side, the desktop's clipboard (the X11 CLIPBOARD selection, or Wayland's)
// through QClipboard on the other.
//
// Publishing hands Qt a mime data object that holds the store's blocks and
// renders each desktop target once, when the first reader asks for it, for
// every reader after it; so a large copy is never kept in every form at
// once, nor once per reader.  Importing reads one target of the foreign
// owner into a fresh zero-terminated block: on X11 through a selection
// reader of our own (xcbselection.h), elsewhere (Wayland) through
// QClipboard.
//
// One bound, kTransferLimit, holds for every form in both directions: it
// counts the bytes of the data as they are on the desktop clipboard.  A
// paste over it is refused and the person told how large the text is; a
// copy's form over it is not offered to other applications, and the person
// told as well.
//
// Main thread only; needs a QGuiApplication.
#pragma once

#include "driver.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMimeData;

namespace pm::qt {

class XcbSelectionReader;

class ClipboardBridge {
public:
    // The most the desktop clipboard carries, in bytes of one form's data.
    static constexpr std::size_t kTransferLimit = std::size_t{256} << 20;

    // What the bridge asks of whoever shows it to the person.
    struct Hooks {
        // Called about ten times a second while a paste waits for the owner.
        std::function<void()> waiting;
        // Tells the person that content went over the bound (a message box).
        std::function<void(const QString& text)> tell;
    };

    ClipboardBridge();
    // A bridge with its own bound in bytes (tests use a small one).
    explicit ClipboardBridge(std::size_t limit, Hooks hooks = {});
    ~ClipboardBridge();
    ClipboardBridge(const ClipboardBridge&) = delete;
    ClipboardBridge& operator=(const ClipboardBridge&) = delete;

    // True when the desktop clipboard is not ours: another application
    // owns it, or nobody does.  The core asks as it opens the clipboard, so
    // this also begins a new look at the owner: what the last one learnt
    // (the targets the owner refused, a refusal) is forgotten.
    bool foreign();

    // Fetches one format from the desktop clipboard: `name` is the format's
    // atom name ("text/unicode"), "" for CF_TEXT.  Null when the desktop
    // offers nothing for it, when the owner does not answer in time, or when
    // the content exceeds the bound (the person is told then, once).
    BlockPtr import(ULONG format, const std::string& name, ULONG codepage);

    // Offers the items to the desktop; an empty list leaves the desktop
    // clipboard ours and empty.
    void publish(std::vector<ClipboardItem> items, ULONG codepage);

    // The desktop target that carries CF_TEXT in `codepage`:
    // "text/plain;charset=IBM850".
    static std::string codepageTarget(ULONG codepage);

    // "600 MiB", "12.5 KiB", "17 bytes": a size as the person reads it.
    static QString sizeText(std::size_t bytes);

private:
    // What one paste has learnt of the owner; see foreign().
    struct Look;

    BlockPtr importX11(bool unicode, ULONG codepage);
    BlockPtr importQt(bool unicode, ULONG codepage);
    // What Qt reads of `form`, under the bound (pipebound.h); a null array
    // when the owner did not answer, or did not finish, in time.
    QByteArray boundedData(const QMimeData& mime, const QString& form);
    // Tells the person once per paste that `size` bytes of `form` are over the bound.
    void refuse(std::size_t size, const QString& form);
    // At most one diagnostic line per paste: the refusal if there was one,
    // else the first thing that went wrong; written when the import ends.
    void note(const QString& line, bool refusal = false);
    void writeNote();

    std::size_t m_limit;
    Hooks m_hooks;
    std::unique_ptr<XcbSelectionReader> m_reader;
    bool m_readerTried = false;
    std::unique_ptr<Look> m_look;
};

}  // namespace pm::qt
