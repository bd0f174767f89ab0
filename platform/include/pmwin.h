/* The window system: anchor blocks and queues, window classes and windows,
 * messages, painting, the multi-line editor control, the clipboard, atoms,
 * message boxes and module resources. */
#pragma once

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Well-known windows ------------------------------------------------ */
#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

/* ---- Messages ----------------------------------------------------------- */
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SIZE 0x0007
#define WM_COMMAND 0x0020
#define WM_PAINT 0x0023
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_CHAR 0x007A

/* WM_COMMAND mp2 low word: where the command came from. */
#define CMDSRC_OTHER 0
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3

/* ---- Keyboard (WM_CHAR) --------------------------------------------------
 * mp1: low word KC_* flags, byte 3 repeat count, byte 4 scan code.
 * mp2: low word the character in the queue's codepage, high word VK_*. */
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
#define KC_KEYUP 0x0040
#define KC_PREVDOWN 0x0080
#define KC_LONEKEY 0x0100
#define KC_DEADKEY 0x0200
#define KC_COMPOSITE 0x0400
#define KC_INVALIDCOMP 0x0800

#define VK_BUTTON1 0x01
#define VK_BREAK 0x04
#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_BACKTAB 0x07
#define VK_NEWLINE 0x08
#define VK_SHIFT 0x09
#define VK_CTRL 0x0A
#define VK_ALT 0x0B
#define VK_ALTGRAF 0x0C
#define VK_PAUSE 0x0D
#define VK_CAPSLOCK 0x0E
#define VK_ESC 0x0F
#define VK_SPACE 0x10
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_PRINTSCRN 0x19
#define VK_INSERT 0x1A
#define VK_DELETE 0x1B
#define VK_SCRLLOCK 0x1C
#define VK_NUMLOCK 0x1D
#define VK_ENTER 0x1E
#define VK_SYSRQ 0x1F
#define VK_F1 0x20
#define VK_F2 0x21
#define VK_F3 0x22
#define VK_F4 0x23
#define VK_F5 0x24
#define VK_F6 0x25
#define VK_F7 0x26
#define VK_F8 0x27
#define VK_F9 0x28
#define VK_F10 0x29
#define VK_F11 0x2A
#define VK_F12 0x2B

/* ---- Anchor block, queue, loop ------------------------------------------ */
HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
ULONG WinQueryCp(HMQ hmq);
ERRORID WinGetLastError(HAB hab);

BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* ---- Classes and windows ------------------------------------------------- */
#define CS_MOVENOTIFY 0x00000001
#define CS_SIZEREDRAW 0x00000004
#define CS_CLIPCHILDREN 0x00000020

#define WS_VISIBLE 0x80000000
#define WS_DISABLED 0x40000000

/* Classes of the window system's own controls. */
#define WC_FRAME ((PCSZ) "#1")
#define WC_MLE ((PCSZ) "#10")

/* Frame creation flags. */
#define FCF_TITLEBAR 0x00000001
#define FCF_SYSMENU 0x00000002
#define FCF_MENU 0x00000004
#define FCF_SIZEBORDER 0x00000008
#define FCF_MINBUTTON 0x00000010
#define FCF_MAXBUTTON 0x00000020
#define FCF_MINMAX 0x00000030
#define FCF_SHELLPOSITION 0x00000400
#define FCF_TASKLIST 0x00000800
#define FCF_ICON 0x00004000
#define FCF_ACCELTABLE 0x00008000
#define FCF_STANDARD 0x0000CC3F

/* Frame control ids. */
#define FID_SYSMENU 0x8002
#define FID_TITLEBAR 0x8003
#define FID_MINMAX 0x8004
#define FID_MENU 0x8005
#define FID_CLIENT 0x8008

BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData);
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        PHWND phwndClient);
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID pPresParams);
BOOL WinDestroyWindow(HWND hwnd);
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
HWND WinQueryWindow(HWND hwnd, LONG cmd);
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest);
BOOL WinIsWindow(HAB hab, HWND hwnd);
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus);
HWND WinQueryFocus(HWND hwndDesktop);
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PSZ pchBuffer);
LONG WinQueryWindowTextLength(HWND hwnd);

#define QW_PARENT 5
#define QW_OWNER 6

#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);

/* ---- Presentation parameters -------------------------------------------- */
#define PP_FONTNAMESIZE 1

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);

/* ---- Painting ------------------------------------------------------------ */
#define SYSCLR_WINDOW (-15)
#define SYSCLR_DIALOGBACKGROUND (-34)
#define CLR_WHITE (-2)
#define CLR_BLACK (-1)
#define CLR_BACKGROUND 0

HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
BOOL WinEndPaint(HPS hps);
BOOL WinFillRect(HPS hps, PRECTL prcl, LONG lColor);

/* ---- Message boxes -------------------------------------------------------- */
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_RETRYCANCEL 0x0002
#define MB_ABORTRETRYIGNORE 0x0003
#define MB_YESNO 0x0004
#define MB_YESNOCANCEL 0x0005
#define MB_CANCEL 0x0006
#define MB_ENTER 0x0007
#define MB_NOICON 0x0000
#define MB_QUERY 0x0010
#define MB_WARNING 0x0020
#define MB_INFORMATION 0x0030
#define MB_ERROR 0x0040
#define MB_ICONHAND MB_ERROR
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_MOVEABLE 0x4000

#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_ENTER 9
#define MBID_ERROR 0xFFFF

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle);

/* ---- Multi-line editor control (WC_MLE) ----------------------------------
 * The editor holds text that the queue's codepage can represent.  Its
 * export form is that codepage's bytes with CR LF at every line break;
 * insertion points count a line break as one. */
#define MLS_WORDWRAP 0x00000001
#define MLS_BORDER 0x00000002
#define MLS_VSCROLL 0x00000004
#define MLS_HSCROLL 0x00000008
#define MLS_READONLY 0x00000010

#define MLM_SETSEL 0x01B0              /* mp1 anchor point, mp2 cursor point */
#define MLM_QUERYSEL 0x01B1            /* mp1 MLFQS_*: the point asked for */
#define MLM_QUERYFORMATTEXTLENGTH 0x01B2 /* mp1 start point, mp2 points: bytes of export form */
#define MLM_QUERYSELTEXT 0x01B3        /* mp1 buffer: writes the selection, returns its bytes */
#define MLM_INSERT 0x01B4              /* mp1 zero-terminated text: replaces the selection */
#define MLM_CLEAR 0x01B5               /* deletes the selection */
#define MLM_CUT 0x01B6
#define MLM_COPY 0x01B7
#define MLM_PASTE 0x01B8
#define MLM_QUERYTEXTLENGTH 0x01B9     /* points in the whole text */
#define MLM_SETTEXTLIMIT 0x01BA
#define MLM_QUERYCHANGED 0x01BB

#define MLFQS_MINSEL 1
#define MLFQS_MAXSEL 2
#define MLFQS_ANCHORSEL 3
#define MLFQS_CURSORSEL 4

/* ---- Clipboard ------------------------------------------------------------ */
#define CF_TEXT 1
#define CFI_POINTER 0x0400

BOOL WinOpenClipbrd(HAB hab);
BOOL WinEmptyClipbrd(HAB hab);
BOOL WinSetClipbrdData(HAB hab, ULONG_PTR ulData, ULONG fmt, ULONG rgfFmtInfo);
ULONG_PTR WinQueryClipbrdData(HAB hab, ULONG fmt);
BOOL WinQueryClipbrdFmtInfo(HAB hab, ULONG fmt, PULONG prgfFmtInfo);
ULONG WinEnumClipbrdFmts(HAB hab, ULONG fmt);
BOOL WinCloseClipbrd(HAB hab);

/* ---- Atoms ----------------------------------------------------------------
 * String atoms are numbered from 0xC001 upwards. */
HATOMTBL WinQuerySystemAtomTable(void);
ATOM WinAddAtom(HATOMTBL hAtomTbl, PCSZ pszAtomName);
ATOM WinFindAtom(HATOMTBL hAtomTbl, PCSZ pszAtomName);
ATOM WinDeleteAtom(HATOMTBL hAtomTbl, ATOM atom);
ULONG WinQueryAtomName(HATOMTBL hAtomTbl, ATOM atom, PSZ pchBuffer, ULONG cchBufferMax);

/* ---- Errors (WinGetLastError) --------------------------------------------- */
#define PMERR_OK 0x0000
#define PMERR_INVALID_HWND 0x1001
#define PMERR_INVALID_HAB 0x1002
#define PMERR_INVALID_PARAMETER 0x1003
#define PMERR_NOT_ENOUGH_MEMORY 0x1004
#define PMERR_CLASS_NOT_FOUND 0x1005
#define PMERR_CLASS_EXISTS 0x1006
#define PMERR_RESOURCE_NOT_FOUND 0x1007
#define PMERR_CLIPBOARD_NOT_OPEN 0x1010
#define PMERR_CLIPBOARD_IN_USE 0x1011
#define PMERR_INVALID_CLIPBOARD_DATA 0x1012
#define PMERR_INVALID_ATOM 0x1020
#define PMERR_NO_QUEUE 0x1030
#define PMERR_NOT_IN_PAINT 0x1040

/* ---- Module resources -----------------------------------------------------
 * A program's resources are data tables that it hands to the window system
 * through PmModuleResources (see below). */
#define RT_POINTER 1
#define RT_MENU 3
#define RT_ACCELTABLE 8

#define MIS_TEXT 0x0001
#define MIS_SEPARATOR 0x0004
#define MIS_SUBMENU 0x0010

/* One item of a menu template, listed depth-first; ulLevel 0 is the bar. */
typedef struct _MENUTEMPLATEITEM {
    ULONG ulLevel;
    USHORT afStyle;
    USHORT afAttribute;
    USHORT id;
    PCSZ pszText;
} MENUTEMPLATEITEM;

typedef struct _MENUTEMPLATE {
    ULONG codepage;
    ULONG cItems;
    const MENUTEMPLATEITEM* aItems;
} MENUTEMPLATE;

#define AF_CHAR 0x0001
#define AF_VIRTUALKEY 0x0002
#define AF_SCANCODE 0x0004
#define AF_SHIFT 0x0008
#define AF_CONTROL 0x0010
#define AF_ALT 0x0020

typedef struct _ACCEL {
    USHORT fs;
    USHORT key;
    USHORT cmd;
} ACCEL;

typedef struct _ACCELTABLE {
    ULONG codepage;
    ULONG cAccel;
    const ACCEL* aaccel;
} ACCELTABLE;

typedef struct _RESOURCEENTRY {
    ULONG type;  /* RT_* */
    ULONG id;
    const void* data; /* MENUTEMPLATE, ACCELTABLE, or the bytes of a bitmap-array file */
    ULONG cb;
} RESOURCEENTRY;

/* The program's resource table, ended by an entry of type 0.  A program
 * defines this function; the window system has an empty default. */
const RESOURCEENTRY* PmModuleResources(void);

#ifdef __cplusplus
}
#endif
