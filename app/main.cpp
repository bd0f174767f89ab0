/* Brantisel: start-up, the message loop and shut-down. */
#include "brantisel.h"
#include "resource.h"

/* The editor's font as size and face; its length without the terminating
 * zero is 30, and that is what the presentation parameter is given. */
static CHAR szEditorFont[] = "10.Monotype Sans Duospace WT J";

int main(int argc, char* argv[], char* envp[])
{
    ULONG flFrameFlags = FCF_STANDARD;
    HWND hwndFrame;
    HWND hwndClient = NULLHANDLE;
    HWND hwndEditor;
    HATOMTBL hatomtblSystem;
    QMSG qmsg;

    /* The program takes no command line and reads no environment. */
    (void)argc;
    (void)argv;
    (void)envp;

    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);

    if (!WinRegisterClass(hab, "Quorvel", ClientWndProc, CS_SIZEREDRAW, 0))
        return 1;

    /* Menu, accelerator table and icon come from resource id 1 of the
     * program's own module. */
    hwndFrame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flFrameFlags, "Quorvel", "Brantisel", 0,
                                   NULLHANDLE, ID_MAINWND, &hwndClient);
    if (hwndFrame == NULLHANDLE)
        return 1;

    /* The editor starts with no size; the client's paint handler lays it
     * out. */
    hwndEditor = WinCreateWindow(hwndClient, WC_MLE, "", WS_VISIBLE | MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL,
                                 0, 0, 0, 0, hwndClient, HWND_TOP, ID_EDITOR, NULL, NULL);
    if (hwndEditor == NULLHANDLE)
        return 1;

    /* From here on the editor's clipboard keys and messages run the
     * program's own copy, cut and paste. */
    pfnOldEditorProc = WinSubclassWindow(hwndEditor, EditorSubclassProc);

    WinSetPresParam(hwndEditor, PP_FONTNAMESIZE, 30, szEditorFont);

    hatomtblSystem = WinQuerySystemAtomTable();
    atomUnicodeText = WinAddAtom(hatomtblSystem, "text/unicode");

    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab, &qmsg);

    WinDeleteAtom(hatomtblSystem, atomUnicodeText);
    WinDestroyWindow(hwndFrame); /* destroys the client and the editor with it */
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
