/* The codepage converter: conversion between the message queue's codepage
 * and UCS-2 for one copy or one paste, with the program's two text rules.
 *
 * Every function that returns an int returns the Unicode services' return
 * code unchanged; 0 is success. */
#ifndef BRANTISEL_TEXT_CODEPAGE_H
#define BRANTISEL_TEXT_CODEPAGE_H

#include "pm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A conversion object together with the codepage number it was opened for.
 * The codepage-850 rule tests this number, not what the object reports. */
typedef struct _CodepageConverter {
    UconvObject object;
    ULONG codepage;
} CodepageConverter;

/* Opens a converter for the codepage under "@map=cdra,path=no".  On a
 * non-zero code there is nothing to close. */
int OpenCodepageConverter(ULONG codepage, CodepageConverter* converter);

/* Converts `text` (its byte count plus one is `units`) into UCS-2 in a heap
 * buffer of `units` code units, zero-filled behind the text.  The caller
 * frees *ucs in either case (it is NULL when it could not be allocated). */
int ConvertToUcs(const CodepageConverter* converter, const char* text, ULONG units, UniChar** ucs);

/* Converts the UCS-2 string `ucs`, which the call may change, into the
 * codepage in a heap buffer of 4 * n + 1 bytes (n its length in code
 * units).  The caller frees *text in either case (NULL when it could not be
 * allocated). */
int ConvertFromUcs(const CodepageConverter* converter, UniChar* ucs, char** text);

void CloseCodepageConverter(CodepageConverter* converter);

/* Turns every U+0131 (dotless i) into U+FFFD, in place. */
void ReplaceDotlessI(UniChar* ucs);

/* Turns every byte 0x1A into "?", in place. */
void ReplaceSubstitutionBytes(char* text);

#ifdef __cplusplus
}
#endif

#endif
