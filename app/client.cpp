/* The client window procedure: the menu's commands, and the layout of the
 * editor over the client area. */
#include "brantisel.h"
#include "resource.h"

/* The product information box's text: the title and version, a blank line,
 * the credits line and the distribution line. */
static const CHAR szProductInfo[] =
    "Brantisel (v1.01)\n\n"
    "Written by the Brantisel developers.\n"
    "Provided as it is, without warranty of any kind.";

/* Shows the product information box, owned by the client window, and
 * returns when the user has dismissed it. */
static void ShowProductInfo(HWND hwnd)
{
    WinMessageBox(HWND_DESKTOP, hwnd, szProductInfo, "Product Information", 0,
                  MB_OK | MB_INFORMATION | MB_MOVEABLE);
}

/* Turns a menu or accelerator command into its action.  Cut, Copy and
 * Paste become the editor's own messages, so that the editor subclass runs
 * them exactly as it runs the keys; their results are not needed here. */
static MRESULT ClientCommand(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (SHORT1FROMMP(mp1)) {
    case IDM_PASTE:
        WinSendDlgItemMsg(hwnd, ID_EDITOR, MLM_PASTE, MPVOID, MPVOID);
        return MRFROMLONG(0);
    case IDM_CUT:
        WinSendDlgItemMsg(hwnd, ID_EDITOR, MLM_CUT, MPVOID, MPVOID);
        return MRFROMLONG(0);
    case IDM_COPY:
        WinSendDlgItemMsg(hwnd, ID_EDITOR, MLM_COPY, MPVOID, MPVOID);
        return MRFROMLONG(0);
    case IDM_EXIT:
        /* Closing runs through the default handling, which ends the loop. */
        WinPostMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
        return MRFROMLONG(0);
    case IDM_PRODUCTINFO:
        ShowProductInfo(hwnd);
        return MRFROMLONG(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* Fills the client with the dialog background and lays the editor over it,
 * one pel in from every edge.  The class repaints on every change of size,
 * so the editor always follows the client.  Sizes are passed as computed,
 * also when a tiny client makes them negative. */
MRESULT PaintClient(HWND hwnd)
{
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, NULL);
    RECTL rcl = {0, 0, 0, 0};
    LONG x, y, cx, cy;

    WinQueryWindowRect(hwnd, &rcl);
    WinFillRect(hps, &rcl, SYSCLR_DIALOGBACKGROUND);

    x = rcl.xLeft + 1;
    y = rcl.yBottom + 1;
    cx = rcl.xRight - x - x;
    cy = rcl.yTop - y - y;
    WinSetWindowPos(WinWindowFromID(hwnd, ID_EDITOR), HWND_TOP, x, y, cx, cy, SWP_MOVE | SWP_SIZE);

    WinEndPaint(hps);
    return MRFROMLONG(0);
}

/* Window procedure of the client window.  It keeps no state of its own. */
MRESULT ClientWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        return ClientCommand(hwnd, msg, mp1, mp2);
    case WM_PAINT:
        PaintClient(hwnd);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
