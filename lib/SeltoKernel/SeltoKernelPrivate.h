/*
 * SeltoKernelPrivate.h: library-internal helpers shared by the selto units.
 */
#ifndef SELTO_SELTOKERNELPRIVATE_H
#define SELTO_SELTOKERNELPRIVATE_H

/* Stop the process when a unit that has no failure report of its own cannot get memory: writes
 * "*** <module>: memory allocation failed, cannot go on" on stderr and exits with status 1,
 * rather than going on with a null pointer. */
[[noreturn]] void SeltoOutOfMemory(const char *module);

#endif
