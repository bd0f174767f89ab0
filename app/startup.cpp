/* Brantisel's start-up and shut-down, around the message loop of main. */
#include "brantisel.h"
#include "resource.h"

/* The editor's font as size and face; its length without the terminating
 * zero is 30, and that is what the presentation parameter is given. */
static CHAR szEditorFont[] = "10.Monotype Sans Duospace WT J";

BOOL StartUp(PSTARTUP pstart)
{
    ULONG flFrameFlags = FCF_STANDARD;

    pstart->hwndFrame = NULLHANDLE;
    pstart->hwndClient = NULLHANDLE;
    pstart->hwndEditor = NULLHANDLE;
    pstart->hatomtblSystem = NULLHANDLE;

    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);

    if (!WinRegisterClass(hab, "Quorvel", ClientWndProc, CS_SIZEREDRAW, 0))
        return FALSE;

    /* Menu, accelerator table and icon come from resource id 1 of the
     * program's own module. */
    pstart->hwndFrame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flFrameFlags, "Quorvel", "Brantisel", 0,
                                           NULLHANDLE, ID_MAINWND, &pstart->hwndClient);
    if (pstart->hwndFrame == NULLHANDLE)
        return FALSE;

    /* The editor starts with no size; the client's paint handler lays it
     * out. */
    pstart->hwndEditor = WinCreateWindow(pstart->hwndClient, WC_MLE, "",
                                         WS_VISIBLE | MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL, 0, 0, 0, 0,
                                         pstart->hwndClient, HWND_TOP, ID_EDITOR, NULL, NULL);
    if (pstart->hwndEditor == NULLHANDLE)
        return FALSE;

    /* From here on the editor's clipboard keys and messages run the
     * program's own copy, cut and paste. */
    pfnOldEditorProc = WinSubclassWindow(pstart->hwndEditor, EditorSubclassProc);

    WinSetPresParam(pstart->hwndEditor, PP_FONTNAMESIZE, 30, szEditorFont);

    pstart->hatomtblSystem = WinQuerySystemAtomTable();
    atomUnicodeText = WinAddAtom(pstart->hatomtblSystem, "text/unicode");
    return TRUE;
}

void ShutDown(PSTARTUP pstart)
{
    WinDeleteAtom(pstart->hatomtblSystem, atomUnicodeText);
    WinDestroyWindow(pstart->hwndFrame); /* destroys the client and the editor with it */
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}
