/*
 * SeltoKernel.h: library-wide settings of the selto library.
 *
 * Two process-wide switches that belong to the library as a whole rather than to one module, and
 * one fact about the build. The switches have no operations of their own; modules read and write
 * them directly. Not thread-safe.
 */
#ifndef SELTO_SELTOKERNEL_H
#define SELTO_SELTOKERNEL_H

/* Trace level of the library, 0 at start; written by the node module's trace-level operation. */
extern int SeltoTraceLevel;

/* Test switch, 1 at start; the node module's release operation reads it with its purify flag. */
extern int SeltoTest;

/* True in builds under the address sanitizer, whose leak checker must see every heap block as a
 * block of its own and every block released. */
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SeltoAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SeltoAddressSanitized = true;
#else
constexpr bool SeltoAddressSanitized = false;
#endif
#else
constexpr bool SeltoAddressSanitized = false;
#endif

#endif
