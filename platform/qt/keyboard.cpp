/*
 * Translates between Qt key events and WM_CHAR messages, and keeps the host input behind each
 * message it posts. A key press or committed text becomes a CharMessage, its source is stored
 * under a token, and the message is posted with that token, by which the input can be found until
 * it is forgotten. A message carries at most two codepage bytes, so text that does not fit
 * survives only in the kept input. The reverse translation works from the message alone.
 */
#include "keyboard.h"

#include "codec.h"
#include "driver.h"
#include "logging.h"

#include <QKeyEvent>

#include <array>
#include <utility>

namespace pm::qt {

namespace {

// One table serves both directions, and both lookups take the first match, so a Qt key or virtual
// key listed twice would find only its first entry.
struct KeyMapping {
    Qt::Key key;
    USHORT virtualKey;
};

// Qt keys that have a virtual key code.  Keypad Enter is Qt::Key_Enter,
// the main Return key Qt::Key_Return: they are VK_ENTER and VK_NEWLINE.
constexpr std::array kVirtualKeys{
    KeyMapping{Qt::Key_Backspace, VK_BACKSPACE}, KeyMapping{Qt::Key_Tab, VK_TAB},
    KeyMapping{Qt::Key_Backtab, VK_BACKTAB},     KeyMapping{Qt::Key_Return, VK_NEWLINE},
    KeyMapping{Qt::Key_Shift, VK_SHIFT},         KeyMapping{Qt::Key_Control, VK_CTRL},
    KeyMapping{Qt::Key_Alt, VK_ALT},             KeyMapping{Qt::Key_AltGr, VK_ALTGRAF},
    KeyMapping{Qt::Key_Pause, VK_PAUSE},         KeyMapping{Qt::Key_CapsLock, VK_CAPSLOCK},
    KeyMapping{Qt::Key_Escape, VK_ESC},          KeyMapping{Qt::Key_Space, VK_SPACE},
    KeyMapping{Qt::Key_PageUp, VK_PAGEUP},       KeyMapping{Qt::Key_PageDown, VK_PAGEDOWN},
    KeyMapping{Qt::Key_End, VK_END},             KeyMapping{Qt::Key_Home, VK_HOME},
    KeyMapping{Qt::Key_Left, VK_LEFT},           KeyMapping{Qt::Key_Up, VK_UP},
    KeyMapping{Qt::Key_Right, VK_RIGHT},         KeyMapping{Qt::Key_Down, VK_DOWN},
    KeyMapping{Qt::Key_Print, VK_PRINTSCRN},     KeyMapping{Qt::Key_Insert, VK_INSERT},
    KeyMapping{Qt::Key_Delete, VK_DELETE},       KeyMapping{Qt::Key_ScrollLock, VK_SCRLLOCK},
    KeyMapping{Qt::Key_NumLock, VK_NUMLOCK},     KeyMapping{Qt::Key_Enter, VK_ENTER},
    KeyMapping{Qt::Key_SysReq, VK_SYSRQ},        KeyMapping{Qt::Key_F1, VK_F1},
    KeyMapping{Qt::Key_F2, VK_F2},               KeyMapping{Qt::Key_F3, VK_F3},
    KeyMapping{Qt::Key_F4, VK_F4},               KeyMapping{Qt::Key_F5, VK_F5},
    KeyMapping{Qt::Key_F6, VK_F6},               KeyMapping{Qt::Key_F7, VK_F7},
    KeyMapping{Qt::Key_F8, VK_F8},               KeyMapping{Qt::Key_F9, VK_F9},
    KeyMapping{Qt::Key_F10, VK_F10},             KeyMapping{Qt::Key_F11, VK_F11},
    KeyMapping{Qt::Key_F12, VK_F12},
};

USHORT virtualKeyFor(int key) {
    for (const KeyMapping& m : kVirtualKeys)
        if (m.key == key) return m.virtualKey;
    // Zero stands for no virtual key, and charMessageFor then leaves KC_VIRTUALKEY out.
    return 0;
}

int qtKeyFor(USHORT virtualKey) {
    for (const KeyMapping& m : kVirtualKeys)
        if (m.virtualKey == virtualKey) return m.key;
    // Zero makes keyEventFor derive the key from the character instead.
    return 0;
}

// The text a key without a character of its own still types, for keys
// that are sent as a bare virtual key.
QString textForVirtualKey(USHORT virtualKey) {
    switch (virtualKey) {
    case VK_BACKSPACE: return QStringLiteral("\b");
    case VK_TAB: return QStringLiteral("\t");
    case VK_NEWLINE:
    case VK_ENTER: return QStringLiteral("\r");
    case VK_ESC: return QStringLiteral("\x1b");
    case VK_SPACE: return QStringLiteral(" ");
    default: return {};
    }
}

// Qt gives a letter key the same code with or without Shift, and the codes are consecutive, so key
// - Qt::Key_A is the letter's index from 0 to 25.
bool isLetterKey(int key) { return key >= Qt::Key_A && key <= Qt::Key_Z; }

bool isDeadKey(int key) { return key >= Qt::Key_Dead_Grave && key <= Qt::Key_Dead_Longsolidusoverlay; }

// Packs up to two codepage bytes into the WM_CHAR character, or 0 when the
// text has no character that fits.
USHORT packCharacter(ULONG codepage, const QString& text) {
    if (text.isEmpty()) return 0;
    const std::string bytes = encodeText(codepage, text);
    if (bytes.empty() || bytes.size() > 2) return 0;
    USHORT character = static_cast<UCHAR>(bytes[0]);
    // The first byte goes in the low half: bytes 0x82 0xA0 become 0xA082. The casts to UCHAR keep
    // a byte above 0x7F from being sign-extended over the other half.
    if (bytes.size() == 2) character |= static_cast<USHORT>(static_cast<UCHAR>(bytes[1]) << 8);
    return character;
}

}  // namespace

// Flags are the low half of the first parameter, with the repeat count and scan code in the two
// bytes above; the second holds the character below the virtual key. mp1() and mp2() have to pack
// the same layout.
CharMessage CharMessage::fromParams(MPARAM mp1, MPARAM mp2) {
    CharMessage m;
    m.flags = SHORT1FROMMP(mp1);
    m.repeat = CHAR3FROMMP(mp1);
    m.scanCode = CHAR4FROMMP(mp1);
    m.character = SHORT1FROMMP(mp2);
    m.virtualKey = SHORT2FROMMP(mp2);
    return m;
}

// The flags tell the receiver which fields hold something, so each field is filled together with
// its flag. A key such as Space can carry both a virtual key and a character.
CharMessage charMessageFor(const QKeyEvent& event, ULONG codepage) {
    CharMessage m;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const int key = event.key();

    m.virtualKey = virtualKeyFor(key);
    if (m.virtualKey) m.flags |= KC_VIRTUALKEY;
    if (modifiers & Qt::ShiftModifier) m.flags |= KC_SHIFT;
    if (modifiers & Qt::ControlModifier) m.flags |= KC_CTRL;
    if (modifiers & Qt::AltModifier) m.flags |= KC_ALT;
    if (isDeadKey(key)) m.flags |= KC_DEADKEY;
    // KC_PREVDOWN marks a repeated press of a key already held; a release gets KC_KEYUP alone,
    // even when it belongs to auto-repeat.
    if (event.type() == QEvent::KeyRelease)
        m.flags |= KC_KEYUP;
    else if (event.isAutoRepeat())
        m.flags |= KC_PREVDOWN;
    if (event.nativeScanCode() != 0) {
        m.flags |= KC_SCANCODE;
        // The message has one byte for the scan code, so higher bits are dropped: 0x124 becomes
        // 0x24.
        m.scanCode = static_cast<UCHAR>(event.nativeScanCode() & 0xFF);
    }

    // With Ctrl a letter key reports the letter itself, as the classic
    // keyboard does, not the control character Qt puts in the text.
    QString text = event.text();
    // Ctrl+Shift+C gives 'A' + 2 = 'C', and Ctrl+C gives 'c'. With Alt held as well, the event's
    // own text stands.
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier) && isLetterKey(key)) {
        const char base = (modifiers & Qt::ShiftModifier) ? 'A' : 'a';
        text = QChar(base + (key - Qt::Key_A));
    }
    m.character = packCharacter(codepage, text);
    // Text that is empty, or that the codepage cannot hold in two bytes, leaves the character 0
    // and the flag unset.
    if (m.character) m.flags |= KC_CHAR;
    return m;
}

// The scan code and repeat count are not carried over into the event.
std::unique_ptr<QKeyEvent> keyEventFor(const CharMessage& message, ULONG codepage) {
    const QEvent::Type type = (message.flags & KC_KEYUP) ? QEvent::KeyRelease : QEvent::KeyPress;
    Qt::KeyboardModifiers modifiers;
    if (message.flags & KC_SHIFT) modifiers |= Qt::ShiftModifier;
    if (message.flags & KC_CTRL) modifiers |= Qt::ControlModifier;
    if (message.flags & KC_ALT) modifiers |= Qt::AltModifier;

    int key = (message.flags & KC_VIRTUALKEY) ? qtKeyFor(message.virtualKey) : 0;
    // Qt marks keys of the keypad with this modifier, and VK_ENTER is the keypad's Enter.
    if (message.virtualKey == VK_ENTER) modifiers |= Qt::KeypadModifier;

    QString text;
    if ((message.flags & KC_CHAR) && message.character) {
        // Undoes packCharacter, low byte first. A second byte is added only when the high half is
        // not zero, so a single-byte character does not gain a trailing NUL.
        std::string bytes(1, static_cast<char>(message.character & 0xFF));
        if (message.character > 0xFF) bytes.push_back(static_cast<char>(message.character >> 8));
        text = decodeText(codepage, bytes);
    }
    if (key == 0 && !text.isEmpty()) {
        const QChar first = text.at(0).toUpper();
        // A letter maps to its key in either case: 'c' is raised to 'C' and gives Qt::Key_A + 2.
        // Other characters use their own code, as Qt does for digits: '7' is 0x37, the value of
        // Qt::Key_7.
        key = (first >= u'A' && first <= u'Z') ? Qt::Key_A + (first.unicode() - u'A') : first.unicode();
    }
    if (key == 0) key = Qt::Key_unknown;
    // Reverses the substitution made in charMessageFor: Qt expects a control character in the
    // text, so Ctrl+C gets character 3.
    if ((modifiers & Qt::ControlModifier) && isLetterKey(key))
        text = QChar(static_cast<char16_t>(key - Qt::Key_A + 1));
    else if (text.isEmpty())
        text = textForVirtualKey(message.virtualKey);

    return std::make_unique<QKeyEvent>(type, key, modifiers, text, (message.flags & KC_PREVDOWN) != 0);
}

InputRouter::InputRouter() = default;
InputRouter::~InputRouter() = default;

// Takes the input over and returns the token to find it by. Entries stay until forget() or
// clear(), so a token that is never given up keeps its input in memory.
ULONG InputRouter::keep(KeptInput input) {
    // Token 0 means "no host event"; skip it, and any token still in use
    // after the counter has wrapped.
    while (m_nextToken == 0 || m_kept.count(m_nextToken)) ++m_nextToken;
    const ULONG token = m_nextToken++;
    m_kept.emplace(token, std::move(input));
    return token;
}

void InputRouter::postKey(HWND hwnd, const QKeyEvent& event) {
    const CharMessage m = charMessageFor(event, pm::host::codepage());
    KeptInput input;
    // Qt owns the event only for the length of its handler, while the posted message is dealt with
    // later, so a copy is kept.
    input.key.reset(event.clone());
    const ULONG token = keep(std::move(input));
    qCDebug(lcQtDriver) << "WM_CHAR to" << Qt::hex << hwnd << "flags" << m.flags << "char" << m.character
                        << "vk" << m.virtualKey << "token" << Qt::dec << token;
    pm::host::post(hwnd, WM_CHAR, m.mp1(), m.mp2(), token);
}

// Posts one message per code point, with no virtual key or scan code, since no single key stands
// behind the text.
void InputRouter::postCommit(HWND hwnd, const QString& text) {
    const ULONG codepage = pm::host::codepage();
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair stays together: "a" followed by U+1F600 has size 3 and makes two
        // messages, of 1 and 2 units.
        const qsizetype n = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        KeptInput input;
        input.commit = text.mid(i, n);
        i += n;
        CharMessage m;
        // The text is packed before the input is moved into the map below. A character that does
        // not fit is still posted, without KC_CHAR, and its text is reached through the token.
        m.character = packCharacter(codepage, input.commit);
        if (m.character) m.flags |= KC_CHAR;
        const ULONG token = keep(std::move(input));
        pm::host::post(hwnd, WM_CHAR, m.mp1(), m.mp2(), token);
    }
}

// The pointer leads into the map's own entry, so it must not be used after forget() or clear() has
// removed it.
const KeptInput* InputRouter::find(ULONG token) const {
    if (token == 0) return nullptr;
    const auto it = m_kept.find(token);
    return it == m_kept.end() ? nullptr : &it->second;
}

// An unknown token, 0 included, changes nothing.
void InputRouter::forget(ULONG token) { m_kept.erase(token); }

// The token counter runs on, so a message still waiting does not at once match an input kept
// later.
void InputRouter::clear() { m_kept.clear(); }

}  // namespace pm::qt
