/* The editor subclass: the program's own copy, cut and paste in place of
 * the editor's built-in ones. */
#include "brantisel.h"
#include "transfer.h"

/* Hands a message on to the editor's own procedure.  Should
 * WinSubclassWindow ever have handed back no procedure, the message gets
 * the default window handling rather than a call through a null pointer. */
static MRESULT PassOn(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (pfnOldEditorProc == NULL)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    return pfnOldEditorProc(hwnd, msg, mp1, mp2);
}

/* Runs the clipboard key that a key-down WM_CHAR carries, if it is one.
 * The tests run in this order and the first match wins, so Ctrl+Shift+Insert
 * pastes; Alt and the other flags are not looked at.  Returns TRUE when the
 * key was taken. */
static BOOL RunClipboardKey(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    USHORT fsFlags = SHORT1FROMMP(mp1);
    USHORT usVirtualKey = SHORT2FROMMP(mp2);

    if (!(fsFlags & KC_VIRTUALKEY) || (fsFlags & KC_KEYUP))
        return FALSE;
    if ((fsFlags & KC_SHIFT) && usVirtualKey == VK_INSERT) {
        PasteClipboardText(hwnd);
        return TRUE;
    }
    if ((fsFlags & KC_CTRL) && usVirtualKey == VK_INSERT) {
        CopySelection(hwnd, FALSE);
        return TRUE;
    }
    if ((fsFlags & KC_SHIFT) && usVirtualKey == VK_DELETE) {
        CopySelection(hwnd, TRUE);
        return TRUE;
    }
    return FALSE;
}

/* Window procedure installed in front of the editor's own. */
MRESULT EditorSubclassProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CHAR:
        if (RunClipboardKey(hwnd, mp1, mp2))
            return MRFROMLONG(TRUE);
        break;
    case MLM_CUT:
        return MRFROMLONG(CopySelection(hwnd, TRUE));
    case MLM_COPY:
        return MRFROMLONG(CopySelection(hwnd, FALSE));
    case MLM_PASTE:
        return MRFROMLONG(PasteClipboardText(hwnd));
    }
    return PassOn(hwnd, msg, mp1, mp2);
}
