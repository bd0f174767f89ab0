// The desktop clipboard bridge: the window system's clipboard store on one
// side, the desktop's clipboard (the X11 CLIPBOARD selection, or Wayland's)
// through QClipboard on the other.
//
// Publishing hands Qt a mime data object that holds the store's blocks and
// renders each desktop target only when a reader asks for it, so a large
// copy is never kept in every form at once.  Importing reads one target of
// the foreign owner into a fresh zero-terminated block.
//
// Main thread only; needs a QGuiApplication.
#pragma once

#include "driver.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pm::qt {

class ClipboardBridge {
public:
    // Content larger than this is treated as absent when imported.
    static constexpr std::size_t kDefaultImportLimit = std::size_t{256} << 20;

    ClipboardBridge();
    // A bridge with its own import bound in bytes (tests use a small one).
    explicit ClipboardBridge(std::size_t importLimit);
    ~ClipboardBridge();
    ClipboardBridge(const ClipboardBridge&) = delete;
    ClipboardBridge& operator=(const ClipboardBridge&) = delete;

    // True when the desktop clipboard is not ours: another application
    // owns it, or nobody does.
    bool foreign();

    // Fetches one format from the desktop clipboard: `name` is the format's
    // atom name ("text/unicode"), "" for CF_TEXT.  Null when the desktop
    // offers nothing for it, when the owner does not answer in time, or when
    // the content exceeds the import bound.
    BlockPtr import(ULONG format, const std::string& name, ULONG codepage);

    // Offers the items to the desktop; an empty list leaves the desktop
    // clipboard ours and empty.
    void publish(std::vector<ClipboardItem> items, ULONG codepage);

    // The desktop target that carries CF_TEXT in `codepage`:
    // "text/plain;charset=IBM850".
    static std::string codepageTarget(ULONG codepage);

private:
    std::size_t m_importLimit;
};

}  // namespace pm::qt
