// SPDX-License-Identifier: BSD-3-Clause
#include "Render.h"

#include "EffectInstance.h"
#include "FramePipeline.h"
#include "HostError.h"
#include "ImageIo.h"
#include "ParamValues.h"
#include "PluginLibrary.h"
#include "Progress.h"
#include "ZoneView.h"

#include <OpenImageIO/imageio.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace nerivo::cli {

namespace {

std::string
describeRect(const OfxRectI& r)
{
    return std::to_string(r.x1) + "," + std::to_string(r.y1) + " to " + std::to_string(r.x2) + ","
        + std::to_string(r.y2);
}

/// The bundle, loaded once, and one instance of its effect with the user's parameters, for as
/// many frames as a run holds.
class FrameRenderer {
public:
    explicit FrameRenderer(const RenderOptions& options)
        : _options(options)
        , _library(resolveBundle(options.bundle))
    {
        if (_library.pluginCount() == 0)
            throw CliError(_library.bundle().path() + " holds no plug-in");
        host::Plugin& plugin = _library.plugin(0);

        // Every value is checked against the effect's description before the instance exists,
        // so that a mistyped value costs nothing.
        _params = plugin.params(kOfxImageEffectContextFilter);
        for (const auto& assignment : options.assignments)
            _values.push_back(resolveAssignment(assignment, _params));
        _instance = std::make_unique<host::EffectInstance>(plugin, kOfxImageEffectContextFilter);
        assign({});
    }

    /// The user's parameters, then overrides (which win). Parameters that only an earlier call's
    /// overrides set keep those values.
    void assign(const std::vector<Assignment>& overrides)
    {
        for (const auto& value : _values)
            applyParamValue(*_instance, value);
        for (const auto& assignment : overrides)
            applyParamValue(*_instance, resolveAssignment(assignment, _params));
    }

    OfxPointD renderScale() const { return { _options.scale, _options.scale }; }

    /// What the effect said through the message suite since the last call.
    std::vector<std::string> newMessages()
    {
        const std::vector<std::string>& all = _instance->messages();
        std::vector<std::string> fresh(
            all.begin() + std::min(_messagesSeen, all.size()), all.end());
        _messagesSeen = all.size();
        return fresh;
    }

    void beginSequence(double first, double last, double step)
    {
        const OfxStatus status = _instance->beginSequenceRender(first, last, step, renderScale());
        if (status != kOfxStatOK && status != kOfxStatReplyDefault)
            throw CliError(
                std::string("begin sequence render failed: ") + host::statusName(status));
    }

    void endSequence()
    {
        const OfxStatus status = _instance->endSequenceRender();
        if (status != kOfxStatOK && status != kOfxStatReplyDefault)
            throw CliError(std::string("end sequence render failed: ") + host::statusName(status));
    }

    /// The effect's result over the picture's data window, whole or tile by tile.
    host::Image render(double time, const SourcePicture& picture)
    {
        return render(time, picture.image, picture.displayWindow);
    }

    /// The effect's result over source's bounds, at its depth, in a frame of that display window.
    host::Image render(
        double time, const std::shared_ptr<host::Image>& source, const OfxRectI& display)
    {
        host::EffectInstance& instance = *_instance;
        instance.connectClip(kOfxImageEffectSimpleSourceClipName, source);
        // The instance holds the frame only while it renders, so that a run's memory stays with
        // the frames in flight.
        struct Disconnect {
            host::EffectInstance& instance;
            ~Disconnect() { instance.disconnectClip(kOfxImageEffectSimpleSourceClipName); }
        } disconnect { instance };

        // The display window is the frame the user works in, so the effect's distances follow
        // its height, wherever the stored pixels (the data window) lie in or around it.
        const OfxPointD scale = renderScale();
        auto canonical = [&](const OfxRectI& r) {
            return OfxRectD { r.x1 / scale.x, r.y1 / scale.y, r.x2 / scale.x, r.y2 / scale.y };
        };
        const OfxRectI frame = source->bounds();
        const OfxRectD displayCanonical = canonical(display);
        instance.setProjectSize({ displayCanonical.x2 - displayCanonical.x1,
                                    displayCanonical.y2 - displayCanonical.y1 },
            { displayCanonical.x1, displayCanonical.y1 });
        const OfxRectI defined { std::min(display.x1, frame.x1), std::min(display.y1, frame.y1),
            std::max(display.x2, frame.x2), std::max(display.y2, frame.y2) };
        instance.setClipRegionOfDefinition(kOfxImageEffectSimpleSourceClipName, canonical(defined));

        std::map<std::string, OfxRectD> rois;
        OfxStatus status = instance.regionsOfInterest(time, scale, canonical(frame), rois);
        if (status != kOfxStatOK && status != kOfxStatReplyDefault)
            throw CliError(std::string("regions of interest failed: ") + host::statusName(status));

        // Every pixel of the frame is rendered (the render windows tile it), so clearing it first
        // would be a wasted pass.
        host::Image output = host::Image::uninitialised(frame, source->depth(), 4);
        if (!_options.tile) {
            status = instance.render(time, frame, scale, &output);
            if (status != kOfxStatOK)
                throw CliError(std::string("render failed: ") + host::statusName(status));
        } else {
            const Size tile = *_options.tile;
            for (int y = frame.y1; y < frame.y2; y += tile.height) {
                for (int x = frame.x1; x < frame.x2; x += tile.width) {
                    OfxRectI window { x, y, std::min(x + tile.width, frame.x2),
                        std::min(y + tile.height, frame.y2) };
                    host::Image view = output.view(window);
                    status = instance.render(time, window, scale, &view);
                    if (status != kOfxStatOK) {
                        throw CliError(std::string("render failed: ") + host::statusName(status)
                            + " (tile " + describeRect(window) + ")");
                    }
                }
            }
        }
        output.premultiplication = source->premultiplication;
        return output;
    }

private:
    const RenderOptions& _options;
    host::PluginLibrary _library;
    std::vector<host::ParamDescription> _params;
    std::vector<ParamValue> _values;
    std::unique_ptr<host::EffectInstance> _instance;
    std::size_t _messagesSeen = 0;
};

ReadSettings
readSettings(const RenderOptions& options)
{
    return { options.depth, options.alpha, options.scale, options.maxPixels };
}

/// How picture's render is written: with the alpha convention it was read with (each file's own
/// under auto).
WriteSettings
writeSettings(const RenderOptions& options, const SourcePicture& picture)
{
    return { alphaModeOf(picture.image->premultiplication), options.format, options.dropAlpha };
}

constexpr int kMaxFramesInFlight = 8;

/// The step between frames when they are evenly spaced, else 1 (the sequence then only bounds
/// them).
double
sequenceStep(const std::vector<int>& frames)
{
    if (frames.size() < 2)
        return 1;
    const long long step = static_cast<long long>(frames[1]) - frames[0];
    for (std::size_t i = 2; i < frames.size(); ++i) {
        if (static_cast<long long>(frames[i]) - frames[i - 1] != step)
            return 1;
    }
    return static_cast<double>(step);
}

/// What one frame holds in memory, its input and its output image together, from the header of
/// the first frame that can be opened: nullopt when none can.
std::optional<std::size_t>
frameBytes(const FramePattern& input, const std::vector<int>& frames, const RenderOptions& options)
{
    for (std::size_t i = 0; i < frames.size() && i < 8; ++i) {
        OIIO::ImageSpec spec;
        try {
            spec = readHeader(input.path(frames[i]));
        } catch (const CliError&) {
            continue; // its own read says why
        }
        const double scale = options.scale * options.scale;
        const std::size_t pixels
            = static_cast<std::size_t>(static_cast<double>(spec.width) * spec.height * scale + 1);
        const std::size_t image = pixels * 4 * host::bytesPerComponent(options.depth);
        // The source image, the rendered one and the file's own pixels while it is read or
        // written.
        return 2 * image + pixels * spec.pixel_bytes();
    }
    return std::nullopt;
}

} // namespace

std::uint64_t
clampedPixels(const SourcePicture& picture)
{
    const host::Image& source = *picture.image;
    bool floats = false;
    for (int c : { picture.colour[0], picture.colour[1], picture.colour[2], picture.alpha })
        floats = floats || picture.spec.channelformat(c).is_floating_point();
    if (!floats || source.depth() != host::BitDepth::Float || source.components() != 4)
        return 0;
    const bool premultiplied = source.premultiplication == kOfxImagePreMultiplied;
    // Colour equal to its alpha may come out of the division a rounding above 1.
    auto outside = [](float v) { return !(v >= 0.0f && v <= 1.0f + 1e-5f); };
    const OfxRectI& b = source.bounds();
    std::uint64_t count = 0;
    for (int y = b.y1; y < b.y2; ++y) {
        const auto* p = static_cast<const float*>(source.pixelAddress(b.x1, y));
        for (int x = b.x1; x < b.x2; ++x, p += 4) {
            const float a = p[3];
            bool clamped = outside(a);
            if (!premultiplied) {
                clamped = clamped || outside(p[0]) || outside(p[1]) || outside(p[2]);
            } else if (a > 0.0001f) {
                const float q = 1.0f / a;
                clamped = clamped || outside(p[0] * q) || outside(p[1] * q) || outside(p[2] * q);
            }
            count += clamped;
        }
    }
    return count;
}

namespace {

void
warnAboutClamping(std::ostream& out, std::uint64_t pixels)
{
    if (pixels == 0)
        return;
    out << "nerivo: warning: " << pixels
        << " pixels hold colour or alpha outside 0..1, which the effect clamps (highlights "
           "come back at 1, negative values at 0)\n";
    out.flush();
}

} // namespace

void
renderFile(const RenderOptions& options, bool quiet)
{
    // Cheap checks first: a wrong output name or a folder that cannot be written should not cost
    // a read and a render. The temporary file exists from here on and goes with any failure.
    checkWritable(options.output, !options.dropAlpha);
    const OutputLock lock(options.output);
    removeDeadTemporaries(std::filesystem::path(options.output).parent_path().string());
    PendingFile pending(options.output);
    SourcePicture picture = readSource(options.input, readSettings(options));
    const WriteSettings write = writeSettings(options, picture);
    const OutputPlan plan = planOutput(options.output, picture, write);

    FrameRenderer renderer(options);
    // One sequence around the frame, tiles and all: the effect prepares once, as for a shot.
    renderer.beginSequence(0, 0, 1);
    // The zone view renders other pictures and settings through the same instance.
    const RenderThrough renderThrough = [&](const std::shared_ptr<host::Image>& source,
                                            const std::vector<Assignment>& overrides) {
        renderer.assign(overrides);
        return renderer.render(0, source, picture.displayWindow);
    };
    host::Image output = options.view == RenderView::Zones
        ? drawZoneView(*picture.image, measureCleanupZones(*picture.image, renderThrough))
        : renderer.render(0, picture);
    renderer.endSequence();
    writeResult(pending, plan, picture, output, write);
    if (!quiet)
        warnAboutClamping(std::cerr, clampedPixels(picture));
}

int
renderFrames(const RenderOptions& options, const FramePlan& plan, const SequenceOptions& sequence)
{
    if (options.view != RenderView::Result)
        throw CliError("--view zones takes one picture, not a frame pattern");
    const FramePattern input(options.input);
    const FramePattern output(options.output);
    const std::vector<int>& frames = plan.frames;
    if (frames.empty())
        throw CliError("no frames to render");
    // A folder that cannot be written fails the run before a single frame is read, as it fails
    // a single file; so does a second run onto the same frames.
    checkWritable(output.path(frames.front()), !options.dropAlpha);
    const OutputLock lock(options.output, frames);
    removeDeadTemporaries(
        std::filesystem::path(output.path(frames.front())).parent_path().string());
    {
        const PendingFile probe(output.path(frames.front()));
    }
    if (!plan.gaps.empty()) {
        std::cerr << "nerivo: warning: frames missing on disk, not rendered: "
                  << describeFrames(plan.gaps) << '\n';
    }

    FrameRenderer renderer(options);
    const ReadSettings read = readSettings(options);

    int inFlight = sequence.jobs;
    if (inFlight <= 0) {
        const auto bytes = frameBytes(input, frames, options);
        const auto available = availableMemoryBytes();
        // Compressed formats spend far longer in the writer than the effect spends rendering
        // (a 16-bit PNG: about 1 s against 25 ms at 1080 lines), so more frames in flight than
        // the three of a plain pipeline keep more writers busy; memory still bounds them.
        inFlight
            = bytes && available ? framesInFlightFor(*bytes, *available, kMaxFramesInFlight) : 3;
    }

    struct ReadFrame {
        SourcePicture picture;
        OutputPlan plan;
    };
    struct RenderedFrame {
        SourcePicture picture;
        OutputPlan plan;
        host::Image image;
    };
    FrameStages<ReadFrame, RenderedFrame> stages;
    std::atomic<std::uint64_t> clamped { 0 };
    stages.read = [&](int frame) {
        ReadFrame r { readSource(input.path(frame), read), {} };
        clamped += clampedPixels(r.picture);
        // What the output format cannot hold fails the frame before it renders.
        r.plan = planOutput(output.path(frame), r.picture, writeSettings(options, r.picture));
        return r;
    };
    Progress* shown = nullptr;
    // The host prints the effect's messages on stderr, which reads and writes on other threads
    // may hold off it at that moment: they are shown here instead, with their frame.
    auto showMessages = [&](int frame) {
        for (const std::string& message : renderer.newMessages())
            shown->note("nerivo: frame " + std::to_string(frame) + ": " + message);
    };
    stages.render = [&](int frame, ReadFrame r) {
        std::optional<host::Image> image;
        try {
            image.emplace(renderer.render(frame, r.picture));
        } catch (...) {
            showMessages(frame);
            throw;
        }
        showMessages(frame);
        return RenderedFrame { std::move(r.picture), std::move(r.plan), std::move(*image) };
    };
    stages.write = [&](int frame, RenderedFrame r) {
        PendingFile pending(output.path(frame));
        writeResult(pending, r.plan, r.picture, r.image, writeSettings(options, r.picture));
    };
    if (sequence.skipExisting) {
        stages.skip = [&](int frame) { return readsBackWhole(output.path(frame)); };
    }

    ProgressStyle style;
    style.kind = progressKindFor(sequence.quiet, stderrIsTerminal());
    style.lineInterval = sequence.progressInterval;
    Progress progress(commandStderr(), static_cast<int>(frames.size()), style);
    shown = &progress;
    const StderrHold hold;
    stages.report = [&](const FrameReport& report) { progress.frameFinished(report); };

    renderer.beginSequence(frames.front(), frames.back(), sequenceStep(frames));
    const PipelineSummary summary = runFramePipeline(frames, inFlight, stages);
    renderer.endSequence();
    progress.finish(summary);
    if (!sequence.quiet)
        warnAboutClamping(commandStderr(), clamped);
    return exitStatus(summary);
}

} // namespace nerivo::cli
