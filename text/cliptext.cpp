/* The two clipboard text formats and the shared blocks that carry them. */
#include "cliptext.h"
#include "brantisel.h"

#include <string.h>

/* Committed, writable, and giveable so that the clipboard can hand the
 * block to other processes.  A committed object reads as zeros. */
#define CLIPBOARD_BLOCK_FLAGS (PAG_COMMIT | OBJ_GIVEABLE | PAG_WRITE)

BOOL PlaceUnicodeText(const UniChar* ucs, ULONG units)
{
    PVOID pBlock = NULL;
    APIRET rc;

    rc = DosAllocSharedMem(&pBlock, NULL, 2 * units, CLIPBOARD_BLOCK_FLAGS);
    if (rc != NO_ERROR) {
        ShowError("Error copying Unicode text.\nDosAllocSharedMem: 0x%X\n", rc);
        return FALSE;
    }

    /* At most units - 1 code units of text; the block's last code unit, and
     * whatever a shorter text leaves, stays zero. */
    UniStrncpy((UniChar*)pBlock, ucs, units - 1);

    if (!WinSetClipbrdData(hab, (ULONG_PTR)pBlock, atomUnicodeText, CFI_POINTER)) {
        ShowError("Error copying Unicode text: WinSetClipbrdData() failed.\nError code: 0x%X\n",
                  WinGetLastError(hab));
        /* The clipboard did not take the block, so it is still ours. */
        DosFreeMem(pBlock);
        return FALSE;
    }
    return TRUE;
}

BOOL PlacePlainText(const char* text, ULONG units)
{
    PVOID pBlock = NULL;
    APIRET rc;

    rc = DosAllocSharedMem(&pBlock, NULL, units, CLIPBOARD_BLOCK_FLAGS);
    if (rc != NO_ERROR) {
        ShowError("Error copying plain text.\nDosAllocSharedMem: 0x%X\n", rc);
        return FALSE;
    }

    /* The bounded copy fills any rest of the count with zeros; the block's
     * last byte stays zero. */
    strncpy((char*)pBlock, text, units - 1);

    if (!WinSetClipbrdData(hab, (ULONG_PTR)pBlock, CF_TEXT, CFI_POINTER)) {
        ShowError("Error copying plain text: WinSetClipbrdData() failed.\nError code: 0x%X\n",
                  WinGetLastError(hab));
        /* The clipboard did not take the block, so it is still ours. */
        DosFreeMem(pBlock);
        return FALSE;
    }
    return TRUE;
}

/* The value the clipboard holds for the format is the block's address: the
 * program places its text blocks with CFI_POINTER and takes other
 * applications' blocks to be placed the same way. */
const UniChar* QueryUnicodeText(void)
{
    return (const UniChar*)WinQueryClipbrdData(hab, atomUnicodeText);
}

const char* QueryPlainText(void)
{
    return (const char*)WinQueryClipbrdData(hab, CF_TEXT);
}
