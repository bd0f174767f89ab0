/* Copy, cut and paste between the editor and the clipboard. */
#pragma once

#include "pm.h"

/* Copies the editor's selection to the clipboard as "text/unicode" and as
 * CF_TEXT; a cut (`fCut`) then deletes the selection, but only when both
 * formats were placed.  Returns the selection's byte count, or 0 when the
 * plain text could not be placed. */
LONG CopySelection(HWND hwndEditor, BOOL fCut);

/* Inserts the clipboard's text into the editor: "text/unicode" converted
 * into the queue's codepage when the clipboard holds it, else CF_TEXT.
 * Returns the byte count handed to the editor, or 0 when nothing was
 * inserted. */
LONG PasteClipboardText(HWND hwndEditor);
