// SPDX-License-Identifier: BSD-3-Clause
// A data race on purpose, in a parallel loop of the threading run time the effect uses, with an
// ordered handoff beside it that is none: the race-check build must report the first (the test
// expects the report) and stay silent on the second, or its silence on the suite proves nothing.
#include <cstdio>
#include <vector>

int
main()
{
    std::vector<long> values(4096);
#pragma omp parallel for
    for (int i = 0; i < static_cast<int>(values.size()); ++i)
        values[i] = i;
    long ordered = 0;
#pragma omp parallel for reduction(+ : ordered)
    for (int i = 0; i < static_cast<int>(values.size()); ++i)
        ordered += values[i];
    long racy = 0;
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < 4096; ++i)
        racy += i;
    std::printf("%ld %ld\n", ordered, racy);
    return 0;
}
