// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessMemory.h"

#include <cstdlib> // defines __GLIBC__ with the C library's

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nolvar {

void KeepLargeBlocksMapped() noexcept
{
#if defined(__GLIBC__)
    // glibc's own starting bound; setting it turns the raising off.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

} // namespace nolvar
