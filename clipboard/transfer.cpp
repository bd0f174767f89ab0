/* Copy, cut and paste: the clipboard operations that the editor subclass
 * runs in place of the editor's own. */
#include "transfer.h"
#include "brantisel.h"
#include "cliptext.h"
#include "codepage.h"

#include <stdlib.h>
#include <string.h>

/* Takes the editor's selection into a fresh heap buffer of `length` + 1
 * bytes and returns it, with the byte count that the editor reports for it
 * in *pcopied.  Returns NULL when the buffer cannot be allocated. */
static char* QuerySelectionText(HWND hwndEditor, LONG* pcopied)
{
    LONG minSel = LONGFROMMR(WinSendMsg(hwndEditor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), MPVOID));
    LONG maxSel = LONGFROMMR(WinSendMsg(hwndEditor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), MPVOID));
    LONG length = LONGFROMMR(WinSendMsg(hwndEditor, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(minSel),
                                        MPFROMLONG(maxSel - minSel)));
    char* text;
    LONG copied;

    if (length < 0)
        length = 0;
    text = (char*)malloc((size_t)length + 1);
    if (text == NULL)
        return NULL;
    text[0] = '\0';
    copied = LONGFROMMR(WinSendMsg(hwndEditor, MLM_QUERYSELTEXT, MPFROMP(text), MPVOID));

    /* Everything made from the text later is sized by `copied`, so it must
     * never exceed what the buffer holds: an editor that reports more bytes
     * than the formatted length would have them read past the buffer's end.
     * The text is terminated at that count, which it already is whenever the
     * editor kept its word. */
    if (copied < 0)
        copied = 0;
    if (copied > length)
        copied = length;
    text[copied] = '\0';

    *pcopied = copied;
    return text;
}

/* Converts the text into UCS-2 through a converter for the queue's
 * codepage and places it as "text/unicode".  Returns FALSE, having shown
 * the failure, when the Unicode format could not be placed.  A converter
 * that ran out of memory reports ULS_NOMEMORY, which is shown like any
 * other failed conversion. */
static BOOL PlaceSelectionAsUnicode(const char* text, ULONG units)
{
    CodepageConverter converter;
    UniChar* ucs = NULL;
    BOOL fPlaced = FALSE;
    int rc;

    rc = OpenCodepageConverter(WinQueryCp(hmq), &converter);
    if (rc != 0) {
        ShowError("Error copying Unicode text:\nUniCreateUconvObject() = %08X", (ULONG)rc);
        return FALSE;
    }

    rc = ConvertToUcs(&converter, text, units, &ucs);
    if (rc != 0)
        ShowError("Error copying Unicode text:\nUniStrToUcs() = %08X", (ULONG)rc);
    else
        fPlaced = PlaceUnicodeText(ucs, units);

    CloseCodepageConverter(&converter);
    free(ucs);
    return fPlaced;
}

LONG CopySelection(HWND hwndEditor, BOOL fCut)
{
    LONG copied = 0;
    LONG result;
    char* text;

    /* The selection is taken before the clipboard is opened.  When its
     * buffer cannot be allocated there is nothing to copy: nothing is
     * placed, nothing deleted, and the clipboard keeps what it holds. */
    text = QuerySelectionText(hwndEditor, &copied);
    if (text == NULL)
        return 0;
    result = copied;

    /* A clipboard that cannot be opened ends the copy without a message. */
    if (WinOpenClipbrd(hab)) {
        ULONG units = (ULONG)copied + 1;
        BOOL fUnicodeFailed = FALSE;
        BOOL fPlainFailed = FALSE;

        /* Emptied before anything is converted, so that after any failure
         * the clipboard holds exactly the formats that were placed. */
        WinEmptyClipbrd(hab);

        /* The plain text is placed whatever became of the Unicode text. */
        if (!PlaceSelectionAsUnicode(text, units))
            fUnicodeFailed = TRUE;
        if (!PlacePlainText(text, units))
            fPlainFailed = TRUE;

        /* A cut deletes the selection only once both formats are on the
         * clipboard, while the clipboard is still held open. */
        if (fCut && !fUnicodeFailed && !fPlainFailed)
            WinSendMsg(hwndEditor, MLM_CLEAR, MPVOID, MPVOID);

        WinCloseClipbrd(hab);

        if (fPlainFailed)
            result = 0;
    }

    free(text);
    return result;
}

/* Converts the clipboard's UCS-2 text into the queue's codepage and inserts
 * it into the editor.  Returns the inserted byte count, or 0 when nothing
 * was inserted.  The clipboard's own block is only read: the conversion
 * works on a private copy, which the codepage-850 rule may change. */
static LONG PasteUnicodeText(HWND hwndEditor, const UniChar* pucsClip)
{
    CodepageConverter converter;
    UniChar* pucsCopy;
    char* text = NULL;
    size_t cunits;
    LONG result = 0;
    int rc;

    rc = OpenCodepageConverter(WinQueryCp(hmq), &converter);
    if (rc != 0) {
        ShowError("Error pasting Unicode text:\nUniCreateUconvObject() = %08X", (ULONG)rc);
        return 0;
    }

    /* A private copy that cannot be allocated means nothing is inserted. */
    cunits = UniStrlen(pucsClip) + 1;
    pucsCopy = (UniChar*)malloc(cunits * sizeof(UniChar));
    if (pucsCopy != NULL) {
        memcpy(pucsCopy, pucsClip, cunits * sizeof(UniChar));

        /* A converter that ran out of memory reports ULS_NOMEMORY, which is
         * shown like any other failed conversion. */
        rc = ConvertFromUcs(&converter, pucsCopy, &text);
        if (rc != 0) {
            ShowError("Error pasting Unicode text:\nUniStrFromUcs() = %08X", (ULONG)rc);
        } else {
            WinSendMsg(hwndEditor, MLM_INSERT, MPFROMP(text), MPVOID);
            result = (LONG)strlen(text);
        }
    }

    CloseCodepageConverter(&converter);
    free(text);
    free(pucsCopy);
    return result;
}

/* Inserts a heap copy of the clipboard's plain text into the editor.
 * Returns the inserted byte count; 0, inserting nothing, when the copy
 * cannot be allocated. */
static LONG PastePlainText(HWND hwndEditor, const char* pszClip)
{
    size_t cb = strlen(pszClip) + 1;
    char* copy = (char*)malloc(cb);
    LONG result;

    if (copy == NULL)
        return 0;
    memcpy(copy, pszClip, cb);
    WinSendMsg(hwndEditor, MLM_INSERT, MPFROMP(copy), MPVOID);
    result = (LONG)(cb - 1);
    free(copy);
    return result;
}

LONG PasteClipboardText(HWND hwndEditor)
{
    const UniChar* pucsClip;
    const char* pszClip;
    LONG result = 0;

    /* A clipboard that cannot be opened ends the paste without a message. */
    if (!WinOpenClipbrd(hab))
        return 0;

    /* The Unicode text wins whenever the clipboard holds it; the plain
     * text is not consulted then, not even after a failed conversion. */
    pucsClip = QueryUnicodeText();
    if (pucsClip != NULL) {
        result = PasteUnicodeText(hwndEditor, pucsClip);
    } else {
        pszClip = QueryPlainText();
        if (pszClip != NULL)
            result = PastePlainText(hwndEditor, pszClip);
    }

    WinCloseClipbrd(hab);
    return result;
}
