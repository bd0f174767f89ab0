/* The error box of the copy and paste operations. */
#include "brantisel.h"

#include <stdio.h>

/* Formats the one code into the message and shows it in a box titled
 * "Error" that the desktop owns.  Returns when the user has dismissed the
 * box.  Every message of the program fits the buffer. */
void ShowError(PCSZ pszFormat, ULONG ulCode)
{
    CHAR szText[256];

    snprintf(szText, sizeof szText, pszFormat, ulCode);
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, szText, "Error", 0, MB_OK | MB_ERROR);
}
