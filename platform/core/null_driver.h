// The null driver: the window system without a display, for unit tests of
// the core and of the program's own logic.
//
// Windows are records with a size; the editor is the core's text store with
// a minimal default key handling; painting, message boxes and the desktop
// clipboard are recorded for the test to look at.  When the loop waits and
// nothing is queued, the driver posts WM_QUIT, so a message loop in a test
// always ends.
#pragma once

#include "driver.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pm {

class NullDriver : public Driver {
public:
    enum class Kind { Frame, Client, Editor };

    struct WindowRecord {
        Kind kind = Kind::Frame;
        HWND parent = 0;
        ULONG style = 0;       // WS_* (frames, editors) or the class style (clients)
        LONG x = 0;
        LONG y = 0;
        LONG cx = 0;
        LONG cy = 0;
        std::string font;      // the last "size.face" set
        FrameSpec frame;       // frames only
        std::shared_ptr<TextStore> text;  // editors only
    };

    struct FillCall {
        HWND hwnd = 0;
        RECTL rect{};
        LONG color = 0;
    };

    struct MessageBoxRecord {
        HWND owner = 0;
        std::string text;
        std::string title;
        ULONG style = 0;
    };

    struct KeyRecord {
        HWND editor = 0;
        MPARAM mp1 = nullptr;
        MPARAM mp2 = nullptr;
        bool posted = false;  // the WM_CHAR came from the loop's dispatch
        ULONG token = 0;      // QMSG.reserved of that message
    };

    struct Publication {
        std::vector<ClipboardItem> items;
        ULONG codepage = 0;
    };

    // ---- What a test sets.
    // The size frames and clients get when they are created (640 x 480).
    void setDefaultSize(LONG cx, LONG cy);
    // Resizes a window as a person would.
    void setWindowSize(HWND hwnd, LONG cx, LONG cy);
    // Called by waitForEvents; whatever it posts is what the loop gets next.
    // When it posts nothing, WM_QUIT is posted.
    void setIdleCallback(std::function<void()> callback);
    // The answer messageBox gives (MBID_OK unless set).
    void setMessageBoxAnswer(ULONG answer);
    // Makes another application the owner of the desktop clipboard, offering
    // the given formats by name ("" for CF_TEXT, else the format's atom
    // name) with the given bytes.  Publishing makes this program the owner
    // again.
    void setForeignClipboard(std::map<std::string, std::string> formats);
    void clearForeignClipboard();
    // The editor's text without going through the window system; the
    // selection becomes empty at its start.
    void setEditorText(HWND editor, std::u16string text);
    // The editor's store, or null when `editor` is none.
    TextStore* editorStore(HWND editor);

    // ---- What a test reads.
    const WindowRecord* window(HWND hwnd) const;
    std::u16string editorContent(HWND editor) const;
    std::vector<HWND> destroyed;             // in the order the core destroyed them
    std::vector<FillCall> fills;
    std::vector<MessageBoxRecord> messageBoxes;
    std::vector<KeyRecord> keys;             // editorDefaultKey calls
    std::vector<QMSG> dispatched;            // messageDispatched calls
    std::vector<Publication> publications;   // clipboardPublish calls
    std::vector<std::pair<ULONG, std::string>> imports;  // clipboardImport calls
    HWND focus = 0;
    int busyDepth = 0;
    int busyCalls = 0;
    int waits = 0;

    // ---- Driver
    void createFrame(HWND frame, const FrameSpec& frameSpec) override;
    void createClient(HWND client, HWND frame, ULONG classStyle) override;
    void createEditor(HWND editor, HWND parent, ULONG style, std::shared_ptr<TextStore> store) override;
    void destroyWindow(HWND hwnd) override;
    void setWindowPos(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) override;
    RECTL windowRect(HWND hwnd) override;
    void setFont(HWND hwnd, const std::string& sizeDotFace) override;
    void setFocus(HWND hwnd) override;
    void fillRect(HWND hwnd, const RECTL& rect, LONG color) override;
    ULONG messageBox(HWND owner, const std::string& text, const std::string& title, ULONG style) override;
    void waitForEvents() override;
    void beginBusy() override;
    void endBusy() override;
    void messageDispatched(const QMSG& msg) override;
    void editorDefaultKey(HWND editor, MPARAM mp1, MPARAM mp2, const QMSG* posted) override;
    bool clipboardForeign() override;
    BlockPtr clipboardImport(ULONG format, const std::string& name, ULONG codepage) override;
    void clipboardPublish(std::vector<ClipboardItem> items, ULONG codepage) override;

private:
    WindowRecord* find(HWND hwnd);
    TextStore& editor(HWND hwnd);

    std::map<HWND, WindowRecord> m_windows;
    TextStore m_noEditor;
    LONG m_defaultCx = 640;
    LONG m_defaultCy = 480;
    std::function<void()> m_idle;
    ULONG m_answer = 1;  // MBID_OK
    bool m_foreign = false;
    std::map<std::string, std::string> m_foreignFormats;
};

// The current driver when it is the null driver, else null.
NullDriver* nullDriver();

}  // namespace pm
