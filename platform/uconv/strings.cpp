// The UCS-2 string functions of pmuni.h.  They behave like their byte-string
// namesakes of the C library; a null string is treated as empty and changes
// nothing.  None looks at a unit behind the terminating zero (the scans read
// aligned blocks, which never reach past the terminator's page; see
// findUnitOrEnd).

#include "pmuni.h"
#include "trace.h"
#include "uconv_internal.h"

#include <cstring>

using pm::diag::hexp;

/* ---- UniStrlen ------------------------------------------------------------ */
size_t UniStrlen(const UniChar* string) {
    pm::diag::TraceCall call("UniStrlen", {hexp(string)});
    if (!string) return call.result(size_t{0});
    return call.result(pm::uconv::detail::unitLength(string));
}

/* ---- UniStrchr ------------------------------------------------------------ */
// As strchr: the terminator itself is found when `unit` is zero.
UniChar* UniStrchr(const UniChar* string, UniChar unit) {
    pm::diag::TraceCall call("UniStrchr", {hexp(string), pm::diag::hex(unit)});
    if (!string) return call.result(static_cast<UniChar*>(nullptr));
    const UniChar* p = pm::uconv::detail::findUnitOrEnd(string, unit);
    return call.result(*p == unit ? const_cast<UniChar*>(p) : static_cast<UniChar*>(nullptr));
}

/* ---- UniStrcat ------------------------------------------------------------ */
UniChar* UniStrcat(UniChar* string, const UniChar* tail) {
    pm::diag::TraceCall call("UniStrcat", {hexp(string), hexp(tail)});
    if (!string || !tail) return call.result(string);
    UniChar* end = string + pm::uconv::detail::unitLength(string);
    const std::size_t length = pm::uconv::detail::unitLength(tail);
    std::memmove(end, tail, (length + 1) * sizeof(UniChar));
    return call.result(string);
}

/* ---- UniStrncpy ----------------------------------------------------------- */
// Copies the units of `string` up to its terminator, at most `n` of them;
// the terminator is copied too when it is within those `n`.  Unlike
// strncpy, the rest of `out` is not filled with zeros: the callers copy
// into blocks that are zero already, and filling a block of many megabytes
// would touch every page of it for nothing.
UniChar* UniStrncpy(UniChar* out, const UniChar* string, size_t n) {
    pm::diag::TraceCall call("UniStrncpy", {hexp(out), hexp(string), pm::diag::hex(n)});
    if (!out || !string) return call.result(out);
    const std::size_t length =
        static_cast<std::size_t>(pm::uconv::detail::findUnitOrEnd(string, 0, n) - string);
    std::memcpy(out, string, length * sizeof(UniChar));
    if (length < n) out[length] = 0;
    return call.result(out);
}
