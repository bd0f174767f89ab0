/* Kernel services: shared memory objects for clipboard blocks. */
#pragma once

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PAG_READ 0x0001
#define PAG_WRITE 0x0002
#define PAG_COMMIT 0x0010
#define OBJ_GIVEABLE 0x0200

#define NO_ERROR 0
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_ADDRESS 487
#define ERROR_INVALID_PARAMETER 87

/* Allocates a zero-filled shared object of `cb` bytes.  Named objects are
 * not supported: `pszName` must be 0. */
APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag);

/* Releases an object that DosAllocSharedMem returned. */
APIRET DosFreeMem(PVOID pb);

#ifdef __cplusplus
}
#endif
