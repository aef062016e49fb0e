/*
 * SeltoKernelPrivate.h: library-internal helpers shared by the selto units.
 */
#ifndef SELTO_SELTOKERNELPRIVATE_H
#define SELTO_SELTOKERNELPRIVATE_H

#include <bit>
#include <cstddef>

/* Stop the process when a unit that has no failure report of its own cannot get memory: writes
 * "*** <module>: memory allocation failed, cannot go on" on stderr and exits with status 1,
 * rather than going on with a null pointer. */
[[noreturn]] void SeltoOutOfMemory(const char *module);

/* The allocation behind a capacity of `size` units, for arrays whose visible capacity grows by a
 * fixed step: `size` itself up to `exactLimit`, else the next of 4, 5, 6, 7 or 8 times 2^k at or
 * above it (at most 25% slack). Monotonic in `size`, so growing by small steps reallocates only
 * when a class is crossed. `exactLimit` must be at least 8. */
constexpr size_t SeltoBlockClass(size_t size, size_t exactLimit) {
    if (size <= exactLimit) {
        return size;
    }
    const unsigned shift = static_cast<unsigned>(std::bit_width(size - 1)) - 3;
    return (((size - 1) >> shift) + 1) << shift;
}

#endif
