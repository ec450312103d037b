// SPDX-License-Identifier: BSD-3-Clause
// Where feather and smoothing step: the effect blurs with three box filters whose widths are
// whole pixels, so a distance parameter changes the output only where one of the widths
// changes. Prints, per frame height, the parameter values (pixels of a 1080-line frame) at
// which the boxes change, from the effect's own gaussianBoxRadii. Used by
// tools/guide/measure.sh; built against the plane library of the build tree.
//
//   steps HEIGHT...
#include "plane/GaussianBlur.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

bool
sameBoxes(const nerivo::plane::BoxRadii& a, const nerivo::plane::BoxRadii& b)
{
    return std::equal(std::begin(a.r), std::end(a.r), std::begin(b.r));
}

// The values up to limit, in steps of a hundredth, at which sigmaOf's boxes differ from those
// of the value before: where a parameter animated through them changes the frame.
void
printSteps(const char* name, double height, double limit, double (*sigmaOf)(double, double))
{
    std::printf("%s at %g lines:", name, height);
    nerivo::plane::BoxRadii last = nerivo::plane::gaussianBoxRadii(sigmaOf(0.0, height));
    for (int k = 1; k <= int(limit * 100); ++k) {
        const double value = k / 100.0;
        const nerivo::plane::BoxRadii now = nerivo::plane::gaussianBoxRadii(sigmaOf(value, height));
        if (!sameBoxes(now, last))
            std::printf(" %g", value);
        last = now;
    }
    std::printf("\n");
}

// As the effect turns the parameters into σ (pixels of the rendered frame).
double
featherSigma(double feather, double height)
{
    return feather > 0.001 ? 0.5 * feather * height / 1080.0 : 0.0;
}
double
smoothSigma(double smooth, double height)
{
    return smooth > 0.001 ? std::max(0.5, 0.5 * smooth * height / 1080.0) : 0.0;
}

} // namespace

int
main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const double height = std::atof(argv[i]);
        printSteps("feather", height, 8, featherSigma);
        printSteps(
            "smoothing (its boxes; between them its remap still moves)", height, 8, smoothSigma);
    }
    return 0;
}
