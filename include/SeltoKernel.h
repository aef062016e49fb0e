/*
 * SeltoKernel.h: library-wide settings of the selto library.
 *
 * Two process-wide switches that belong to the library as a whole rather than to one module.
 * They have no operations of their own; modules read and write them directly. Not thread-safe.
 */
#ifndef SELTO_SELTOKERNEL_H
#define SELTO_SELTOKERNEL_H

/* Trace level of the library, 0 at start; written by the node module's trace-level operation. */
extern int SeltoTraceLevel;

/* Test switch, 1 at start; the node module's release operation reads it with its purify flag. */
extern int SeltoTest;

#endif
