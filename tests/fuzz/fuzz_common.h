// What both fuzz targets share: the check that ends a run with its input
// kept, and the codepages an input chooses from.
#pragma once

#include "codepages.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

// A broken promise ends the run with the input kept, as a crash does.
#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

inline const std::vector<ULONG>& fuzzCodepages() {
    static const std::vector<ULONG> list = pm::uconv::supportedCodepages();
    return list;
}
