#pragma once

#include <cstdio>
#include <cstdlib>

// Aborts, so that libFuzzer keeps the input, when an invariant breaks.
#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);           \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
