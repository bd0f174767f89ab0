/* The two clipboard text formats: UCS-2 text under the registered format
 * "text/unicode" and plain text in the queue's codepage under CF_TEXT.
 * All four operations act inside a clipboard that the caller holds open. */
#pragma once

#include "pm.h"

/* Places the UCS-2 text `ucs`, which came from a buffer of `units` code
 * units, under "text/unicode" in a shared block of 2 x `units` bytes.
 * Shows an error box and returns FALSE when that fails. */
BOOL PlaceUnicodeText(const UniChar* ucs, ULONG units);

/* Places the codepage text `text`, `units` being its byte count plus one,
 * under CF_TEXT in a shared block of `units` bytes.  Shows an error box and
 * returns FALSE when that fails. */
BOOL PlacePlainText(const char* text, ULONG units);

/* The clipboard's "text/unicode" block, or NULL when it holds none.  The
 * block belongs to the clipboard and is read only while it is open. */
const UniChar* QueryUnicodeText(void);

/* The clipboard's CF_TEXT block, or NULL when it holds none. */
const char* QueryPlainText(void);
