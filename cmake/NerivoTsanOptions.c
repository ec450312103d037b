/* SPDX-License-Identifier: BSD-3-Clause */
/* ThreadSanitizer's defaults for every executable of a race-check build, so that a test run by
 * hand reports what CI reports. The run times it cannot see into (libomp, libstdc++, the image
 * libraries) are not instrumented: their own accesses are left out, while what they order is
 * still seen through the interceptors and, for OpenMP, through Archer. */
const char*
__tsan_default_options(void)
{
    return "ignore_noninstrumented_modules=1";
}
