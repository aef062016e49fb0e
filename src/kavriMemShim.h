/*
 * kavriMemShim.h: TEMPORARY stand-ins for the engine's checked open and memory lock, declared as
 * the engine will declare them in kavri.h. Removed, with kavriMemShim.cpp, once the engine has
 * them; until then the open is KavriCreate's lenient load (damage is not refused).
 */
#ifndef KAVRI_KAVRI_MEM_SHIM_H
#define KAVRI_KAVRI_MEM_SHIM_H

#include "kavri.h"

/* Options of KavriOpen. */
constexpr int KavriOpenKeepUncounted = 1; /* keep sentences of count 0 (kavri-mem's pieces) */

/* The memory in `configFileName` ("kavri.xml" when null), or null when the file is refused;
 * *error then gets a heap string the caller frees. */
Kavri *KavriOpen(const char *configFileName, int options, char **error);

/* The exclusive lock of one memory, held from before loading to after the last save. */
typedef struct KavriLockStruct KavriLock;
/* Takes the lock of `memoryPath` ("<memoryPath>.lock"); null when another process holds it,
 * *error then gets the reason (heap, the caller frees it). */
KavriLock *KavriLockAcquire(const char *memoryPath, char **error);
/* Releases the lock; null is a no-op. */
void KavriLockRelease(KavriLock *lock);

#endif
