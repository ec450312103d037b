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
    // Cheap checks first: a wrong output name should not cost a read and a render.
    checkWritable(options.output);
    auto source = readImage(options.input, options.depth, options.alpha, options.scale);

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

    const OfxPointD renderScale { options.scale, options.scale };
    const OfxRectI frame = source->bounds();
    const OfxRectD canonical { frame.x1 / renderScale.x, frame.y1 / renderScale.y,
        frame.x2 / renderScale.x, frame.y2 / renderScale.y };
    std::map<std::string, OfxRectD> rois;
    OfxStatus status = instance.regionsOfInterest(0, renderScale, canonical, rois);
    if (status != kOfxStatOK && status != kOfxStatReplyDefault)
        throw CliError(std::string("regions of interest failed: ") + host::statusName(status));

    host::Image output(frame, options.depth, 4);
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
    writeImage(options.output, output, options.alpha);
}

} // namespace nerivo::cli
