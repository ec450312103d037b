// SPDX-License-Identifier: BSD-3-Clause
#include "Render.h"

#include "EffectInstance.h"
#include "HostError.h"
#include "ImageIo.h"
#include "ParamValues.h"
#include "PluginLibrary.h"

#include <algorithm>
#include <map>
#include <string>

namespace nerivo::cli {

namespace {

std::string
describeRect(const OfxRectI& r)
{
    return std::to_string(r.x1) + "," + std::to_string(r.y1) + " to " + std::to_string(r.x2) + ","
        + std::to_string(r.y2);
}

} // namespace

void
renderFile(const RenderOptions& options)
{
    // Cheap checks first: a wrong output name or a folder that cannot be written should not cost
    // a read and a render. The temporary file exists from here on and goes with any failure.
    checkWritable(options.output);
    PendingFile pending(options.output);
    ReadSettings read { options.depth, options.alpha, options.scale, options.maxPixels };
    SourcePicture picture = readSource(options.input, read);
    const WriteSettings write { options.alpha, options.format, options.dropAlpha };
    const OutputPlan plan = planOutput(options.output, picture, write);
    const std::shared_ptr<host::Image>& source = picture.image;

    host::PluginLibrary library(resolveBundle(options.bundle));
    if (library.pluginCount() == 0)
        throw CliError(library.bundle().path() + " holds no plug-in");
    host::Plugin& plugin = library.plugin(0);

    std::vector<ParamValue> values;
    auto params = plugin.params(kOfxImageEffectContextFilter);
    for (const auto& assignment : options.assignments)
        values.push_back(resolveAssignment(assignment, params));

    host::EffectInstance instance(plugin, kOfxImageEffectContextFilter);
    for (const auto& value : values)
        applyParamValue(instance, value);
    instance.connectClip(kOfxImageEffectSimpleSourceClipName, source);

    // The display window is the frame the user works in, so the effect's distances follow its
    // height, wherever the stored pixels (the data window) lie in or around it.
    const OfxPointD renderScale { options.scale, options.scale };
    auto canonical = [&](const OfxRectI& r) {
        return OfxRectD { r.x1 / renderScale.x, r.y1 / renderScale.y, r.x2 / renderScale.x,
            r.y2 / renderScale.y };
    };
    const OfxRectI frame = source->bounds();
    const OfxRectI& display = picture.displayWindow;
    const OfxRectD displayCanonical = canonical(display);
    instance.setProjectSize(
        { displayCanonical.x2 - displayCanonical.x1, displayCanonical.y2 - displayCanonical.y1 },
        { displayCanonical.x1, displayCanonical.y1 });
    const OfxRectI defined { std::min(display.x1, frame.x1), std::min(display.y1, frame.y1),
        std::max(display.x2, frame.x2), std::max(display.y2, frame.y2) };
    instance.setClipRegionOfDefinition(kOfxImageEffectSimpleSourceClipName, canonical(defined));

    std::map<std::string, OfxRectD> rois;
    OfxStatus status = instance.regionsOfInterest(0, renderScale, canonical(frame), rois);
    if (status != kOfxStatOK && status != kOfxStatReplyDefault)
        throw CliError(std::string("regions of interest failed: ") + host::statusName(status));

    // Every pixel of the frame is rendered (the render windows tile it), so clearing it first
    // would be a wasted pass.
    host::Image output = host::Image::uninitialised(frame, options.depth, 4);
    if (!options.tile) {
        status = instance.render(0, frame, renderScale, &output);
        if (status != kOfxStatOK)
            throw CliError(std::string("render failed: ") + host::statusName(status));
    } else {
        const Size tile = *options.tile;
        for (int y = frame.y1; y < frame.y2; y += tile.height) {
            for (int x = frame.x1; x < frame.x2; x += tile.width) {
                OfxRectI window { x, y, std::min(x + tile.width, frame.x2),
                    std::min(y + tile.height, frame.y2) };
                host::Image view = output.view(window);
                status = instance.render(0, window, renderScale, &view);
                if (status != kOfxStatOK) {
                    throw CliError(std::string("render failed: ") + host::statusName(status)
                        + " (tile " + describeRect(window) + ")");
                }
            }
        }
    }
    output.premultiplication = source->premultiplication;
    writeResult(pending, plan, picture, output, write);
}

} // namespace nerivo::cli
