/*
 * SeltoKernel.cpp: the library-wide settings and the last-resort stop for lack of memory.
 */
#include "SeltoKernel.h"
#include "SeltoKernelPrivate.h"

#include <cstdio>
#include <cstdlib>

/* ==== Library-wide settings ================================================================= */

int SeltoTraceLevel = 0;
int SeltoTest = 1;

/* ==== Private helpers ======================================================================= */

void SeltoOutOfMemory(const char *module) {
    std::fprintf(stderr, "\n*** %s: memory allocation failed, cannot go on\n",
                 module != nullptr ? module : "selto");
    std::exit(1);
}
