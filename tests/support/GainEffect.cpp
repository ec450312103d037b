// SPDX-License-Identifier: BSD-3-Clause
// A second, deliberately small effect written on this repository's Support library alone and
// built as its own bundle, so that a real host can load it: output = source × gain + offset per
// component over the render window, at the three depths, on the host's threads.
#include "ofxsImageEffect.h"
#include "ofxsMultiThread.h"
#include "ofxsProcessing.H"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

// Implements the gain plugin that the bundle test loads. A static factory describes it and creates
// GainEffect instances; render() picks a processor for the output's depth, and setupAndProcess()
// fetches the images, copies the parameter values into the processor and starts it. The
// processor's base then hands out bands of rows to threads, which read the copied values and write
// separate rows, so those values have to be set before process() and left alone until it returns.
// Clip and parameter names link describeInContext() to the fetches in the constructor.
constexpr const char* kGainId = "test.nerivo.support.gain";

// Holds what does not depend on the pixel type, so that setupAndProcess() can fill in a processor
// of any depth without being a template itself.
class GainProcessorBase : public OFX::ImageProcessor {
public:
    explicit GainProcessorBase(OFX::ImageEffect& effect)
        : OFX::ImageProcessor(effect)
    {
    }

    // Borrowed from setupAndProcess(), which keeps the image alive until process() has returned;
    // null means no source.
    OFX::Image* _srcImg = nullptr;
    double _gain = 1;
    double _offset[4] = { 0, 0, 0, 0 };
    bool _invertAlpha = false;
};

// maxValue is the number that stands for 1.0 in PIX. The value 1 also marks float, which skips
// clamping and rounding.
template <class PIX, int maxValue> class GainProcessor final : public GainProcessorBase {
public:
    using GainProcessorBase::GainProcessorBase;

    // Can run on several threads at once, each with its own band; a band may have no rows, in
    // which case nothing is written.
    void multiThreadProcessImages(OfxRectI window) override
    {
        const int n = _dstImg->getPixelComponentCount();
        for (int y = window.y1; y < window.y2; ++y) {
            // Asked once per row, so an abort takes effect at the next row and leaves the rest of
            // the band unwritten.
            if (_effect.abort()) {
                return;
            }
            for (int x = window.x1; x < window.x2; ++x) {
                PIX* dst = static_cast<PIX*>(_dstImg->getPixelAddress(x, y));
                const PIX* src
                    = _srcImg ? static_cast<const PIX*>(_srcImg->getPixelAddress(x, y)) : nullptr;
                for (int c = 0; c < n; ++c) {
                    // Alpha is the fourth of four components or the only one; an image with three
                    // has none to invert.
                    const bool alpha = c == n - 1 && (n == 4 || n == 1);
                    double v = src ? double(src[c]) / maxValue : 0.0;
                    v = v * _gain + _offset[n == 1 ? 3 : c];
                    if (alpha && _invertAlpha) {
                        v = 1.0 - v;
                    }
                    if (maxValue != 1) {
                        // The clamp keeps the cast in range and the added half turns its
                        // truncation into rounding: for a byte, 0.5 gives 128.0 and so 128, while
                        // 1.0 gives 255.5 and so 255.
                        v = std::min(1.0, std::max(0.0, v)) * maxValue + 0.5;
                    }
                    dst[c] = static_cast<PIX>(v);
                }
            }
        }
    }
};

class GainEffect : public OFX::ImageEffect {
public:
    explicit GainEffect(OfxImageEffectHandle handle)
        : OFX::ImageEffect(handle)
    {
        // These names have to match the ones defined in describeInContext(). The pointers are kept
        // for the life of the instance and not deleted by this class.
        _dstClip = fetchClip(kOfxImageEffectOutputClipName);
        _srcClip = fetchClip(kOfxImageEffectSimpleSourceClipName);
        _gain = fetchDoubleParam("gain");
        _invertAlpha = fetchBooleanParam("invertAlpha");
        _offset = fetchRGBAParam("offset");
        _margin = fetchDoubleParam("margin");
        _failure = fetchDoubleParam("failure");
    }

    void render(const OFX::RenderArguments& args) override
    {
        // The output clip decides the depth; setupAndProcess() then rejects a source of another
        // depth, so one PIX serves both images.
        switch (_dstClip->getPixelDepth()) {
        case OFX::eBitDepthUByte: {
            GainProcessor<unsigned char, 255> processor(*this);
            setupAndProcess(processor, args);
            break;
        }
        case OFX::eBitDepthUShort: {
            GainProcessor<unsigned short, 65535> processor(*this);
            setupAndProcess(processor, args);
            break;
        }
        case OFX::eBitDepthFloat: {
            GainProcessor<float, 1> processor(*this);
            setupAndProcess(processor, args);
            break;
        }
        default:
            OFX::throwSuiteStatusException(kOfxStatErrUnsupported);
        }
    }

    void getRegionsOfInterest(
        const OFX::RegionsOfInterestArguments& args, OFX::RegionOfInterestSetter& rois) override
    {
        // The margin only widens the region asked for and has no effect on pixels. A margin of 2
        // turns (0, 0, 10, 10) into (-2, -2, 12, 12).
        const double m = _margin->getValueAtTime(args.time);
        const OfxRectD& r = args.regionOfInterest;
        rois.setRegionOfInterest(*_srcClip, OfxRectD { r.x1 - m, r.y1 - m, r.x2 + m, r.y2 + m });
    }

private:
    void setupAndProcess(GainProcessorBase& processor, const OFX::RenderArguments& args)
    {
        // Owned by unique_ptr so that the throws below release whatever has been fetched so far.
        std::unique_ptr<OFX::Image> dst(_dstClip->fetchImage(args.time));
        if (!dst) {
            OFX::throwSuiteStatusException(kOfxStatFailed);
        }
        std::unique_ptr<OFX::Image> src(_srcClip->fetchImage(args.time));
        // A missing source is accepted and read as zeros. Components have to match because the
        // processor counts them on the destination and uses that count to index the source.
        if (src
            && (src->getPixelDepth() != dst->getPixelDepth()
                || src->getPixelComponents() != dst->getPixelComponents())) {
            OFX::throwSuiteStatusException(kOfxStatErrFormat);
        }
        // Failures on demand, raised while both images are held: they must still be released.
        switch (static_cast<int>(_failure->getValueAtTime(args.time))) {
        case 1:
            OFX::throwSuiteStatusException(kOfxStatErrFormat);
            break;
        case 2:
            throw std::bad_alloc();
        case 3:
            throw std::runtime_error("gain failure");
        case 4:
            throw OFX::Exception::PropertyUnknownToHost("OfxImagePropSomething");
        case 5:
            throw OFX::Exception::HostInadequate("OfxSomeSuite");
        case 6:
            throw OFX::Exception::TypeRequest("gain");
        // 0 and numbers without a case render normally. The cast truncates, so 1.9 acts as 1.
        default:
            break;
        }

        processor._srcImg = src.get();
        processor._gain = _gain->getValueAtTime(args.time);
        processor._invertAlpha = _invertAlpha->getValueAtTime(args.time);
        _offset->getValueAtTime(args.time, processor._offset[0], processor._offset[1],
            processor._offset[2], processor._offset[3]);
        processor.setDstImg(dst.get());
        processor.setRenderWindow(args.renderWindow);
        processor.process();
    }

    OFX::Clip* _dstClip = nullptr;
    OFX::Clip* _srcClip = nullptr;
    OFX::DoubleParam* _gain = nullptr;
    OFX::BooleanParam* _invertAlpha = nullptr;
    OFX::RGBAParam* _offset = nullptr;
    OFX::DoubleParam* _margin = nullptr;
    OFX::DoubleParam* _failure = nullptr;
};

class GainFactory : public OFX::PluginFactoryHelper<GainFactory> {
public:
    GainFactory()
        : OFX::PluginFactoryHelper<GainFactory>(kGainId, 1, 2)
    {
    }

    void describe(OFX::ImageEffectDescriptor& desc) override
    {
        desc.setLabels("Support gain", "Gain", "Support library gain");
        desc.setPluginGrouping("Test");
        desc.setPluginDescription("Multiplies every component by a gain.");
        desc.addSupportedContext(OFX::eContextFilter);
        desc.addSupportedContext(OFX::eContextGeneral);
        desc.addSupportedBitDepth(OFX::eBitDepthUByte);
        desc.addSupportedBitDepth(OFX::eBitDepthUShort);
        desc.addSupportedBitDepth(OFX::eBitDepthFloat);
        desc.setSingleInstance(false);
        desc.setHostFrameThreading(false);
        desc.setSupportsMultiResolution(true);
        desc.setSupportsTiles(true);
        desc.setTemporalClipAccess(false);
        desc.setRenderTwiceAlways(false);
        desc.setSupportsMultipleClipPARs(false);
        desc.setSupportsMultipleClipDepths(false);
        // Holds as long as render() writes no members: each call builds its own processor and
        // fetches its own images.
        desc.setRenderThreadSafety(OFX::eRenderFullySafe);
    }

    // The context is ignored, so filter and general get the same clips and parameters.
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override
    {
        OFX::ClipDescriptor* source = desc.defineClip(kOfxImageEffectSimpleSourceClipName);
        source->addSupportedComponent(OFX::ePixelComponentRGBA);
        source->addSupportedComponent(OFX::ePixelComponentAlpha);
        source->setSupportsTiles(true);
        OFX::ClipDescriptor* output = desc.defineClip(kOfxImageEffectOutputClipName);
        output->addSupportedComponent(OFX::ePixelComponentRGBA);
        output->addSupportedComponent(OFX::ePixelComponentAlpha);
        output->setSupportsTiles(true);

        // Defined first, so it also comes first in the parameter list; its children appear in the
        // order of the addChild() calls.
        OFX::PageParamDescriptor* page = desc.definePageParam("Controls");
        OFX::DoubleParamDescriptor* gain = desc.defineDoubleParam("gain");
        gain->setLabels("Gain", "Gain", "Gain");
        gain->setHint("Factor for every component");
        gain->setDefault(1);
        gain->setRange(0, 10);
        gain->setDisplayRange(0, 4);
        gain->setIncrement(0.05);
        gain->setDigits(3);
        page->addChild(*gain);

        OFX::BooleanParamDescriptor* invert = desc.defineBooleanParam("invertAlpha");
        invert->setLabels("Invert alpha", "Invert", "Invert alpha");
        invert->setDefault(false);
        invert->setAnimates(false);
        page->addChild(*invert);

        OFX::RGBAParamDescriptor* offset = desc.defineRGBAParam("offset");
        offset->setLabels("Offset", "Offset", "Offset");
        offset->setDefault(0, 0, 0, 0);
        page->addChild(*offset);

        OFX::DoubleParamDescriptor* margin = desc.defineDoubleParam("margin");
        margin->setLabels("Margin", "Margin", "Margin");
        margin->setDefault(0);
        margin->setRange(0, 1000);
        margin->setDisplayRange(0, 100);
        page->addChild(*margin);

        OFX::DoubleParamDescriptor* failure = desc.defineDoubleParam("failure");
        failure->setLabels("Failure", "Failure", "Failure");
        failure->setDefault(0);
        failure->setRange(0, 10);
        failure->setDisplayRange(0, 10);
        failure->setAnimates(false);
        page->addChild(*failure);
    }

    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override
    {
        return new GainEffect(handle);
    }
};

} // namespace

namespace OFX {
namespace Plugin {

void
getPluginIDs(OFX::PluginFactoryArray& ids)
{
    // Static because the array receives only the address, which has to stay valid after this
    // function returns.
    static GainFactory factory;
    ids.push_back(&factory);
}

} // namespace Plugin
} // namespace OFX
