/* Brantisel's shell: the globals that start-up sets and the window
 * procedures that the message loop dispatches to. */
#pragma once

#include "pm.h"

/* Anchor block and message queue of the program's one thread. */
extern HAB hab;
extern HMQ hmq;
/* Number of the clipboard format "text/unicode": its system atom. */
extern ATOM atomUnicodeText;
/* The editor's own window procedure, behind EditorSubclassProc. */
extern PFNWP pfnOldEditorProc;

/* What start-up makes: the frame with its client, the editor, and the
 * system atom table that holds the "text/unicode" atom. */
typedef struct _STARTUP {
    HWND hwndFrame;
    HWND hwndClient;
    HWND hwndEditor;
    HATOMTBL hatomtblSystem;
} STARTUP, *PSTARTUP;

/* Starts the program up to its message loop: anchor block, queue, client
 * class, frame and client, the editor with its subclass and font, and the
 * atom.  FALSE when the class, the frame or the editor cannot be made. */
BOOL StartUp(PSTARTUP pstart);
/* Undoes start-up: the atom, the windows, the queue, the anchor block. */
void ShutDown(PSTARTUP pstart);

/* Formats the one code into a message and shows it in an error box. */
void ShowError(PCSZ pszFormat, ULONG ulCode);

/* Window procedure of the client window (class "Quorvel"). */
MRESULT ClientWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* Lays the editor out one pel inside the client; answers WM_PAINT. */
MRESULT PaintClient(HWND hwnd);

/* Sits in front of the editor's own procedure and runs the program's copy,
 * cut and paste for the clipboard keys and messages. */
MRESULT EditorSubclassProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
