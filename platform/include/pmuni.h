/* Unicode conversion objects and UCS-2 string functions.
 *
 * A conversion object converts between one codepage and UCS-2.  It is
 * created from a UCS name ("IBM-850") optionally followed by modifiers
 * ("IBM-850@map=cdra,path=no").  Sizes are always the size of the output
 * buffer in its own units; a result that does not fit is ULS_BUFFERFULL and
 * nothing is written past the size given. */
#pragma once

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t UniChar;
typedef struct _UconvObject* UconvObject;

/* Return codes.  0 is success; the others are this platform's own. */
#define ULS_SUCCESS 0x00000000
#define ULS_INVALID 0x00020001         /* an argument is missing or malformed */
#define ULS_UNSUPPORTED 0x00020002     /* unknown codepage or modifier */
#define ULS_BUFFERFULL 0x00020003      /* the result does not fit the output buffer */
#define ULS_NOMEMORY 0x00020004        /* memory could not be allocated */
#define ULS_ILLEGALSEQUENCE 0x00020005 /* the input cannot be converted */
#define ULS_BADOBJECT 0x00020006       /* not a conversion object */

/* Writes the UCS name of a codepage ("IBM-<n>"), zero-terminated, within
 * `size` code units. */
int UniMapCpToUcsCp(ULONG ulCodepage, UniChar* ucsCodepage, size_t size);

int UniCreateUconvObject(UniChar* cpname, UconvObject* uobj);
int UniFreeUconvObject(UconvObject uobj);

/* Converts the zero-terminated codepage text `inbuf` into a zero-terminated
 * UCS-2 string within `size` code units. */
int UniStrToUcs(UconvObject uobj, UniChar* ucsOut, char* inbuf, size_t size);

/* Converts the zero-terminated UCS-2 string `inbuf` into zero-terminated
 * codepage text within `size` bytes. */
int UniStrFromUcs(UconvObject uobj, char* outbuf, UniChar* inbuf, size_t size);

UniChar* UniStrcat(UniChar* string, const UniChar* tail);
UniChar* UniStrchr(const UniChar* string, UniChar unit);
size_t UniStrlen(const UniChar* string);
UniChar* UniStrncpy(UniChar* out, const UniChar* string, size_t n);

#ifdef __cplusplus
}
#endif
