// SPDX-License-Identifier: BSD-3-Clause
#include "MatteProcessor.h"
#include "plane/GaussianBlur.h"
#include "plane/RemapEdge.h"

bool
MatteProcessorBase::refineEdges(const nerivo::plane::RowPipeline& rows)
{
    if (_alpha.empty() || !refines()) {
        return false;
    }
    // The three blurs, each with the remap that follows it, run as one banded chain: the plane
    // crosses memory about once for all of them, produced in the same pass when there is a
    // producer and handed on row by row as it is finished, and the scratch is a few bands of
    // rows per worker, not a plane.
    nerivo::plane::BlurStep steps[3];
    const int count = _plan.stageCount;
    for (int i = 0; i < count; ++i) {
        const RefineStage& stage = _plan.stages[i];
        steps[i] = { stage.sigma, stage.remap ? &stage.coefficients : nullptr };
    }
    nerivo::plane::gaussianBlurChainBanded(
        _alpha.data(), _workWidth, _workHeight, steps, count, _planeCache, rows);
    return true;
}
