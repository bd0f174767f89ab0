/* The program's four globals.  StartUp sets them, before the
 * message loop runs; everything else only reads them. */
#include "brantisel.h"

/* The anchor block from WinInitialize; every clipboard call names it. */
HAB hab = NULLHANDLE;

/* The message queue from WinCreateMsgQueue; its codepage (WinQueryCp) is
 * the codepage of all text that the editor and the plain-text format hold. */
HMQ hmq = NULLHANDLE;

/* The atom that the system atom table gives the name "text/unicode".  It is
 * the number of the clipboard format that carries UCS-2 text, and every
 * application that adds the same name shares it. */
ATOM atomUnicodeText = 0;

/* The editor's own window procedure as WinSubclassWindow handed it back.
 * EditorSubclassProc passes every message that it does not take on to it. */
PFNWP pfnOldEditorProc = NULL;
