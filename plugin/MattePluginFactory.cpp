// SPDX-License-Identifier: BSD-3-Clause
#include "MattePluginFactory.h"

#include "MatteParams.h"
#include "MattePlugin.h"

using namespace nerivo;

namespace {

// Defines one parameter from its spec and appends it to the page, so the order of the calls is the
// order on the page. Rendering limits values by the same spec, which keeps the declared range and
// the applied one equal.
void
defineDouble(
    OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page, const DoubleParamSpec& spec)
{
    OFX::DoubleParamDescriptor* param = desc.defineDoubleParam(spec.name);
    param->setLabels(spec.label, spec.label, spec.label);
    param->setHint(spec.hint);
    param->setDefault(spec.defaultValue);
    param->setRange(spec.min, spec.max);
    param->setDisplayRange(spec.displayMin, spec.displayMax);
    param->setIncrement(spec.increment);
    param->setDigits(spec.digits);
    // Keyframes take effect because render and getRegionsOfInterest read the value at the time
    // they are asked about.
    param->setAnimates(true);
    page.addChild(*param);
}

} // namespace

// Declares what holds in every context; the host calls it before describeInContext and before any
// instance exists.
void
MattePluginFactory::describe(OFX::ImageEffectDescriptor& desc)
{
    desc.setLabels(kPluginLabel, kPluginLabel, kPluginLabel);
    desc.setPluginGrouping(kPluginGrouping);
    desc.setPluginDescription(kPluginDescription);

    desc.addSupportedContext(OFX::eContextFilter);
    // These depths mirror the cases of the switch in MattePlugin::render. One added here without a
    // processor there would make its renders fail as unsupported.
    desc.addSupportedBitDepth(OFX::eBitDepthUByte);
    desc.addSupportedBitDepth(OFX::eBitDepthUShort);
    desc.addSupportedBitDepth(OFX::eBitDepthFloat);

    desc.setSingleInstance(false);
    // Each render spreads itself over the host's threads, so frames need not be threaded by the
    // host.
    desc.setHostFrameThreading(false);
    desc.setSupportsMultiResolution(true);
    // Tiles work because getRegionsOfInterest enlarges the source region by the processing margin
    // and distances scale with the frame's height, not the tile's.
    desc.setSupportsTiles(true);
    // The source is fetched at the render time alone.
    desc.setTemporalClipAccess(false);
    desc.setRenderTwiceAlways(false);
    desc.setSupportsMultipleClipPARs(false);
    // setupAndProcess refuses a source whose depth differs from the output's.
    desc.setSupportsMultipleClipDepths(false);
}

// Defines the clips and parameters that the MattePlugin constructor fetches by the same names; one
// left out here makes every instance fail with a bad handle. The context is ignored because
// describe offers just the filter one.
void
MattePluginFactory::describeInContext(
    OFX::ImageEffectDescriptor& desc, OFX::ContextEnum /*context*/)
{
    OFX::ClipDescriptor* source = desc.defineClip(kClipSource);
    // Alpha is what gets refined, and render rejects any output layout but RGBA.
    source->addSupportedComponent(OFX::ePixelComponentRGBA);
    source->setTemporalClipAccess(false);
    source->setSupportsTiles(true);
    source->setIsMask(false);
    source->setOptional(false);

    OFX::ClipDescriptor* output = desc.defineClip(kClipOutput);
    output->addSupportedComponent(OFX::ePixelComponentRGBA);
    output->setSupportsTiles(true);

    OFX::PageParamDescriptor* page = desc.definePageParam(kPageControls);

    defineDouble(desc, *page, kChokeSpec);
    defineDouble(desc, *page, kFeatherSpec);
    defineDouble(desc, *page, kSmoothSpec);

    OFX::BooleanParamDescriptor* cleanEnable = desc.defineBooleanParam(kParamCleanEnable);
    cleanEnable->setLabels(kParamCleanEnableLabel, kParamCleanEnableLabel, kParamCleanEnableLabel);
    cleanEnable->setHint(kParamCleanEnableHint);
    cleanEnable->setDefault(kCleanEnableDefault);
    // One setting for the whole clip; reading it at a given time still works and gives that
    // setting.
    cleanEnable->setAnimates(false);
    page->addChild(*cleanEnable);

    OFX::RGBAParamDescriptor* cleanColor = desc.defineRGBAParam(kParamCleanColor);
    cleanColor->setLabels(kParamCleanColorLabel, kParamCleanColorLabel, kParamCleanColorLabel);
    cleanColor->setHint(kParamCleanColorHint);
    cleanColor->setDefault(
        kCleanColorDefault[0], kCleanColorDefault[1], kCleanColorDefault[2], kCleanColorDefault[3]);
    cleanColor->setAnimates(true);
    page->addChild(*cleanColor);

    // These four matter only while cleanEnable is on; with it off, range and protection add
    // nothing to the requested region.
    defineDouble(desc, *page, kCleanToleranceSpec);
    defineDouble(desc, *page, kCleanStrengthSpec);
    defineDouble(desc, *page, kCleanProtectSpec);
    defineDouble(desc, *page, kCleanRangeSpec);
}

// The caller takes ownership of the instance. The constructor throws when a clip or parameter is
// missing, so no half-built effect is returned.
OFX::ImageEffect*
MattePluginFactory::createInstance(OfxImageEffectHandle handle, OFX::ContextEnum /*context*/)
{
    return new MattePlugin(handle);
}

namespace OFX {
namespace Plugin {

void
getPluginIDs(OFX::PluginFactoryArray& ids)
{
    // Static because the array keeps a pointer to the factory, which must outlive this call.
    static MattePluginFactory factory(kPluginIdentifier, kPluginVersionMajor, kPluginVersionMinor);
    ids.push_back(&factory);
}

} // namespace Plugin
} // namespace OFX
