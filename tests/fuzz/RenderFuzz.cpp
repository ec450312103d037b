// SPDX-License-Identifier: BSD-3-Clause
// Whole renders of the built bundle through the project's host, with everything a host chooses
// taken from the fuzzer: frame size and position, render window, render scale, depths and
// components of both images, row order and padding, premultiplication, every parameter's value,
// the thread count, abort, and faults of the host's suites (failed fetches, a failing or
// one-CPU multi-thread suite). Whatever the status, nothing outside the output image may change;
// the sanitizers catch the rest.
#include "EffectInstance.h"
#include "HostError.h"
#include "Image.h"
#include "PluginLibrary.h"
#include "Suites.h"
#include "ofxMultiThread.h"
#include "ofxProperty.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <limits>
#include <memory>
#include <string>

namespace {

namespace host = nerivo::host;

// Turns each fuzzer input into one render whose host suites can be made to fail. effect() loads
// the bundle once and puts the wrapper functions between it and the host's suites; they read
// gFault at each call and either inject the fault or pass the call on. LLVMFuzzerTestOneInput
// draws the whole setup from the input, sets gFault just around the render, then compares the
// surroundings of the output with a copy made beforehand. The order of the draws gives the input
// bytes their meaning, so changing it changes what a saved input reproduces.
enum class Fault : int {
    None,
    FetchFails, // clipGetImage returns an error status
    NullImageData, // clipGetImage hands out an image whose data pointer is null
    ThreadsFail, // multiThread returns kOfxStatFailed without running anything
    ThreadCountFails, // multiThreadNumCPUs returns an error
    Count,
};

// Holds a Fault as int. Atomic, because the suite functions that read it can be called from any
// thread of a render.
std::atomic<int> gFault { 0 };
std::atomic<OfxStatus> gFetchStatus { kOfxStatFailed };

// The host's own suite tables, filled once by effect() before the plug-in can reach a wrapper that
// forwards to them.
const OfxImageEffectSuiteV1* gRealEffect = nullptr;
const OfxMultiThreadSuiteV1* gRealThreads = nullptr;
const OfxPropertySuiteV1* gRealProps = nullptr;
// The tables handed to the plug-in. They are globals because the plug-in keeps using the pointers
// it fetched for as long as it is loaded.
OfxImageEffectSuiteV1 gEffect;
OfxMultiThreadSuiteV1 gThreads;
const void* (*gRealFetchSuite)(OfxPropertySetHandle, const char*, int) = nullptr;

Fault
fault()
{
    return static_cast<Fault>(gFault.load());
}

// On FetchFails the real suite is not asked at all, so no image is handed out that would have to
// be released. NullImageData lets the fetch succeed and clears only the data pointer, so the
// handle and its other properties stay usable.
OfxStatus
faultyGetImage(
    OfxImageClipHandle clip, OfxTime time, const OfxRectD* region, OfxPropertySetHandle* image)
{
    if (fault() == Fault::FetchFails) {
        if (image)
            *image = nullptr;
        return gFetchStatus.load();
    }
    const OfxStatus status = gRealEffect->clipGetImage(clip, time, region, image);
    if (status == kOfxStatOK && fault() == Fault::NullImageData && image && *image)
        gRealProps->propSetPointer(*image, kOfxImagePropData, 0, nullptr);
    return status;
}

OfxStatus
faultyMultiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg)
{
    if (fault() == Fault::ThreadsFail)
        return kOfxStatFailed;
    return gRealThreads->multiThread(func, n, arg);
}

// On the fault *n is left unwritten, so the caller's variable keeps whatever it held.
OfxStatus
faultyNumCpus(unsigned int* n)
{
    if (fault() == Fault::ThreadCountFails)
        return kOfxStatErrUnsupported;
    return gRealThreads->multiThreadNumCPUs(n);
}

// Asks the real host first, so a suite it does not offer stays null. Only version 1 of the two
// wrapped suites is swapped; other names and versions pass through unchanged.
const void*
wrappedFetchSuite(OfxPropertySetHandle host, const char* name, int version)
{
    const void* suite = gRealFetchSuite(host, name, version);
    if (!suite || !name)
        return suite;
    if (std::strcmp(name, kOfxImageEffectSuite) == 0 && version == 1)
        return &gEffect;
    if (std::strcmp(name, kOfxMultiThreadSuite) == 0 && version == 1)
        return &gThreads;
    return suite;
}

// The bundle is loaded once; its suites are wrapped before its load action fetches them.
host::Plugin&
effect()
{
    static host::PluginLibrary* library = [] {
        // Never deleted, so the bundle stays loaded until the process ends and no unload runs
        // during static destruction.
        auto* lib = new host::PluginLibrary(NERIVO_BUNDLE_DIR);
        gRealEffect = host::detail::imageEffectSuite();
        gRealThreads = host::detail::multiThreadSuite();
        gRealProps = host::detail::propertySuite();
        // The whole table is copied and single entries are replaced, so the other suite functions
        // remain the host's.
        gEffect = *gRealEffect;
        gEffect.clipGetImage = faultyGetImage;
        gThreads = *gRealThreads;
        gThreads.multiThread = faultyMultiThread;
        gThreads.multiThreadNumCPUs = faultyNumCpus;
        OfxHost& h = lib->state().host;
        // Saved before it is replaced; the other way round wrappedFetchSuite would call itself
        // without end.
        gRealFetchSuite = h.fetchSuite;
        h.fetchSuite = wrappedFetchSuite;
        lib->plugin(0).describe();
        return lib;
    }();
    return library->plugin(0);
}

host::BitDepth
consumeDepth(FuzzedDataProvider& in)
{
    const host::BitDepth depths[]
        = { host::BitDepth::Byte, host::BitDepth::Short, host::BitDepth::Float };
    return depths[in.ConsumeIntegralInRange(0, 2)];
}

// Draws 0 to 7: 0 gives one component, 1 gives three, and 2 to 7 give four, so RGBA gets six of
// the eight values.
int
consumeComponents(FuzzedDataProvider& in)
{
    const int n = in.ConsumeIntegralInRange(0, 7);
    return n == 0 ? 1 : (n == 1 ? 3 : 4);
}

// Four of the ten draws leave the range on purpose or may do so. ConsumeFloatingPoint yields
// finite numbers only, so NaN and the infinities need cases of their own. An empty or reversed
// range returns low, since the ranged draw aborts when its minimum exceeds its maximum.
double
consumeValue(FuzzedDataProvider& in, double low, double high)
{
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
        return std::numeric_limits<double>::quiet_NaN();
    case 1:
        return in.ConsumeBool() ? HUGE_VAL : -HUGE_VAL;
    case 2:
        return in.ConsumeBool() ? 1e9 : -1.5e298;
    case 3:
        return in.ConsumeFloatingPoint<double>();
    default:
        return low < high ? in.ConsumeFloatingPointInRange(low, high) : low;
    }
}

void
setParameters(FuzzedDataProvider& in, host::EffectInstance& instance)
{
    for (const auto& param : instance.plugin().params()) {
        // A parameter skipped here keeps the value the new instance gave it.
        if (!in.ConsumeBool())
            continue;
        const host::PropertySet& props = param.props;
        // Without both limits the ordinary values come from -1000 to 1000.
        const bool ranged = props.has(kOfxParamPropMin) && props.has(kOfxParamPropMax);
        auto value = [&](int index) {
            const double low = ranged ? props.getDouble(kOfxParamPropMin, index) : -1e3;
            const double high = ranged ? props.getDouble(kOfxParamPropMax, index) : 1e3;
            return consumeValue(in, low, high);
        };
        if (param.type == kOfxParamTypeDouble) {
            instance.setDouble(param.name, value(0));
        } else if (param.type == kOfxParamTypeBoolean) {
            instance.setBool(param.name, in.ConsumeBool());
        } else if (param.type == kOfxParamTypeRGBA) {
            // Drawn in separate declarators, which run left to right. As arguments of the call
            // their order would be unspecified, and the same input could give other colours with
            // another compiler.
            const double r = value(0), g = value(1), b = value(2), a = value(3);
            instance.setRGBA(param.name, r, g, b, a);
        }
    }
}

// Goes row by row through pixelAddress, so it works for either row order and leaves the padding
// alone. Once the input is used up the draws return 0, so the rest of the picture is zero.
void
fillSource(FuzzedDataProvider& in, host::Image& image)
{
    const bool anyBits = image.depth() == host::BitDepth::Float && in.ConsumeBool();
    const int n = image.width() * image.components();
    for (int y = image.bounds().y1; y < image.bounds().y2; ++y) {
        auto* row = static_cast<unsigned char*>(image.pixelAddress(image.bounds().x1, y));
        if (image.depth() == host::BitDepth::Float) {
            auto* f = reinterpret_cast<float*>(row);
            for (int i = 0; i < n; ++i) {
                if (anyBits) {
                    const std::uint32_t bits = in.ConsumeIntegral<std::uint32_t>();
                    std::memcpy(&f[i], &bits, sizeof bits);
                } else {
                    // One byte per component gives values from 0 to 1, for example 51 / 255 = 0.2.
                    f[i] = in.ConsumeIntegral<std::uint8_t>() / 255.0f;
                }
            }
        } else {
            const std::size_t bytes
                = static_cast<std::size_t>(n) * host::bytesPerComponent(image.depth());
            for (std::size_t i = 0; i < bytes; ++i)
                row[i] = in.ConsumeIntegral<std::uint8_t>();
        }
    }
}

// The size may be 0 on either axis but never negative. With lowX = -40 and maxSize = 96, x1 lies
// in -40 to 56 and x2 is at most 96 beyond it, so at most 152. The braces evaluate left to right,
// which fixes the width before the height.
OfxRectI
consumeRect(FuzzedDataProvider& in, int lowX, int lowY, int maxSize)
{
    const int x1 = in.ConsumeIntegralInRange(lowX, lowX + maxSize);
    const int y1 = in.ConsumeIntegralInRange(lowY, lowY + maxSize);
    return { x1, y1, x1 + in.ConsumeIntegralInRange(0, maxSize),
        y1 + in.ConsumeIntegralInRange(0, maxSize) };
}

// Rectangles are half-open, so x2 and y2 already count as outside. Only pixel bytes are compared,
// not row padding.
void
requireUntouchedOutside(const host::Image& whole, const host::Image& before, const OfxRectI& inside)
{
    const OfxRectI b = whole.bounds();
    const int bytes = whole.bytesPerPixel();
    for (int y = b.y1; y < b.y2; ++y) {
        for (int x = b.x1; x < b.x2; ++x) {
            const bool in = x >= inside.x1 && x < inside.x2 && y >= inside.y1 && y < inside.y2;
            if (!in && std::memcmp(whole.pixelAddress(x, y), before.pixelAddress(x, y), bytes)) {
                std::fprintf(stderr,
                    "pixel (%d, %d) outside the output image [%d %d %d %d] was "
                    "written\n",
                    x, y, inside.x1, inside.y1, inside.x2, inside.y2);
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    host::Plugin& plugin = effect();

    // Frame of the Source clip, in pixels at the render scale.
    const OfxRectI frame = consumeRect(in, -40, -40, 96);
    const double scales[] = { 1.0, 0.5, 0.25, 0.0 };
    // The 0.0 entry is a marker for a freely drawn scale; it never reaches the render.
    double scale = scales[in.ConsumeIntegralInRange(0, 3)];
    if (scale == 0.0)
        scale = in.ConsumeFloatingPointInRange(0.01, 1.0);
    const host::BitDepth sourceDepth = consumeDepth(in);
    // Seven draws in eight reuse the source depth, and the eighth draws one anew, which may still
    // be the same.
    const host::BitDepth outputDepth
        = in.ConsumeIntegralInRange(0, 7) ? sourceDepth : consumeDepth(in);
    const int sourceComponents = consumeComponents(in);
    const int outputComponents = consumeComponents(in);
    const auto layout = [&](host::BitDepth depth) {
        // Padding is a whole number of components, so each row stays aligned for its type: up to 3
        // * 4 = 12 bytes for float.
        return std::make_pair(
            in.ConsumeBool(), in.ConsumeIntegralInRange(0, 3) * host::bytesPerComponent(depth));
    };
    const auto [sourceTopDown, sourcePadding] = layout(sourceDepth);
    const auto [outputTopDown, outputPadding] = layout(outputDepth);
    const char* premults[] = { kOfxImagePreMultiplied, kOfxImageUnPreMultiplied, kOfxImageOpaque };
    const char* premult = premults[in.ConsumeIntegralInRange(0, 2)];

    // Render window: around the frame (a host may ask beyond the source).
    const OfxRectI window = consumeRect(in, frame.x1 - 24, frame.y1 - 24, 128);
    // The output image handed over: the window, or (a careless host) some other rectangle.
    const bool careless = in.ConsumeIntegralInRange(0, 7) == 0;
    const OfxRectI outputBounds
        = careless ? consumeRect(in, window.x1 - 8, window.y1 - 8, 140) : window;

    const unsigned threads = in.ConsumeIntegralInRange(1u, 8u);
    // -1 means no abort query is installed, which is the case for seven draws in eight.
    const int abortAfter = in.ConsumeIntegralInRange(0, 7) ? -1 : in.ConsumeIntegralInRange(0, 64);
    // One draw in four injects a fault, from 1 to Count - 1, so neither None nor Count can come
    // out of the second draw.
    const auto injected = static_cast<Fault>(
        in.ConsumeIntegralInRange(0, 3) ? 0 : in.ConsumeIntegralInRange(1, int(Fault::Count) - 1));
    const OfxStatus fetchStatuses[] = { kOfxStatFailed, kOfxStatErrBadHandle, kOfxStatErrMemory,
        kOfxStatErrUnknown, kOfxStatErrImageFormat };
    gFetchStatus = fetchStatuses[in.ConsumeIntegralInRange(0, 4)];

    auto source = std::make_shared<host::Image>(
        frame, sourceDepth, sourceComponents, sourceTopDown, sourcePadding);
    source->premultiplication = premult;

    host::EffectInstance instance(plugin);
    setParameters(in, instance);
    // The pixels are drawn last because they can use up the input; the settings before them then
    // still get real data.
    fillSource(in, *source);
    instance.connectClip(kOfxImageEffectSimpleSourceClipName, source);
    instance.setThreadCount(threads);
    instance.setAcceptOutputSmallerThanWindow(careless);
    std::atomic<int> abortCalls { 0 };
    // fetch_add returns the count before the call: with abortAfter 0 the first query aborts, with
    // 5 five queries answer false and the sixth true. The counter is atomic as queries may come
    // from several threads.
    if (abortAfter >= 0)
        instance.setAbortQuery([&] { return abortCalls.fetch_add(1) >= abortAfter; });

    // The output is a view of a larger image whose surroundings hold a pattern, so that a write
    // beyond the output image lands in memory this target checks.
    const OfxRectI around { outputBounds.x1 - 3, outputBounds.y1 - 3, outputBounds.x2 + 3,
        outputBounds.y2 + 3 };
    host::Image whole(around, outputDepth, outputComponents, outputTopDown, outputPadding);
    for (int y = around.y1; y < around.y2; ++y)
        std::memset(whole.pixelAddress(around.x1, y), 0xA5,
            static_cast<std::size_t>(whole.width()) * whole.bytesPerPixel());
    // Must be taken after the pattern is written and before the render, or the comparison would
    // have nothing to show.
    const host::Image before = whole.clone();
    host::Image output = whole.view(outputBounds);

    // Set only now, so that creating the instance and its parameters meets a working host.
    gFault = int(injected);
    // A window empty on one axis, such as 10 by 0, is passed as empty on both.
    const OfxRectI emptyWindow { window.x1, window.y1, window.x1, window.y1 };
    const bool windowEmpty = window.x2 <= window.x1 || window.y2 <= window.y1;
    try {
        (void)instance.render(0.0, windowEmpty ? emptyWindow : window, { scale, scale }, &output);
    } catch (const host::HostError&) {
        // The host itself refused the request (an output image it cannot hand over).
    }
    // Reached after a HostError too, so the instance is destroyed and the next input starts
    // without a fault.
    gFault = int(Fault::None);

    requireUntouchedOutside(whole, before, outputBounds);
    return 0;
}
