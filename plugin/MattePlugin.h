// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "MattePlan.h"
#include "ofxsImageEffect.h"
#include "plane/PlaneCache.h"

class MatteProcessorBase;

// One use of the effect in the host. Holds the handles of its clips and parameters, fetched once;
// every render builds its own processor, so nothing of one render survives into the next but the
// storage of its planes, which the instance keeps for its later renders and frees when it goes.
class MattePlugin : public OFX::ImageEffect {
public:
    explicit MattePlugin(OfxImageEffectHandle handle);
    ~MattePlugin() override;

    void render(const OFX::RenderArguments& args) override;
    void getRegionsOfInterest(
        const OFX::RegionsOfInterestArguments& args, OFX::RegionOfInterestSetter& rois) override;

private:
    void setupAndProcess(MatteProcessorBase& processor, const OFX::RenderArguments& args);
    // Every parameter at `time`, in the order the render reads them, limited to its range;
    // distances in pixels of a 1080-line picture.
    MatteSettings settingsAt(double time);
    // Choke, feather, smooth and cleanEnable at `time`, limited; the rest keep their defaults.
    MatteSettings stagesAt(double time);
    // Height in pixels, at a render scale of scaleY, of the frame that is being rendered, or 0
    // when the host tells nothing usable about it.
    double frameHeight(double time, double scaleY);

    OFX::Clip* _dstClip = nullptr;
    OFX::Clip* _srcClip = nullptr;
    OFX::DoubleParam* _chokeParam = nullptr;
    OFX::DoubleParam* _featherParam = nullptr;
    OFX::DoubleParam* _smoothParam = nullptr;
    OFX::BooleanParam* _cleanEnableParam = nullptr;
    OFX::RGBAParam* _cleanColorParam = nullptr;
    OFX::DoubleParam* _cleanToleranceParam = nullptr;
    OFX::DoubleParam* _cleanStrengthParam = nullptr;
    OFX::DoubleParam* _cleanProtectParam = nullptr;
    OFX::DoubleParam* _cleanRangeParam = nullptr;
    nerivo::plane::PlaneCache _planeCache;
};
