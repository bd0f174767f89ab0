// Keys: Qt key events become WM_CHAR messages, and WM_CHAR messages that
// reach the editor's own procedure become key events again.
#pragma once

#include "pmwin.h"

#include <QString>

#include <memory>
#include <unordered_map>

class QKeyEvent;

namespace pm::qt {

// The fields of one WM_CHAR.
struct CharMessage {
    USHORT flags = 0;  // KC_*
    UCHAR repeat = 1;
    UCHAR scanCode = 0;
    USHORT character = 0;  // in the queue's codepage, first byte in the low byte
    USHORT virtualKey = 0;  // VK_*, 0 when the key has none

    MPARAM mp1() const { return MPFROMSH2CH(flags, repeat, scanCode); }
    MPARAM mp2() const { return MPFROM2SHORT(character, virtualKey); }
    static CharMessage fromParams(MPARAM mp1, MPARAM mp2);
};

// The WM_CHAR a Qt key event stands for, with its character in `codepage`.
CharMessage charMessageFor(const QKeyEvent& event, ULONG codepage);

// A Qt key event for a WM_CHAR that no host event stands behind (one the
// program sent or posted itself).
std::unique_ptr<QKeyEvent> keyEventFor(const CharMessage& message, ULONG codepage);

// A host input kept until the WM_CHAR made from it has been dispatched:
// either a key event or the text an input method committed.
struct KeptInput {
    std::unique_ptr<QKeyEvent> key;
    QString commit;
};

// Posts WM_CHAR for host input and keeps the input under the token that
// the message carries in QMSG.reserved.
class InputRouter {
public:
    InputRouter();
    ~InputRouter();
    InputRouter(const InputRouter&) = delete;
    InputRouter& operator=(const InputRouter&) = delete;

    void postKey(HWND hwnd, const QKeyEvent& event);
    // Each character of committed text arrives as one typed character.
    void postCommit(HWND hwnd, const QString& text);

    const KeptInput* find(ULONG token) const;
    void forget(ULONG token);
    void clear();

private:
    ULONG keep(KeptInput input);

    ULONG m_nextToken = 1;
    std::unordered_map<ULONG, KeptInput> m_kept;
};

}  // namespace pm::qt
