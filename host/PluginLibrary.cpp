// SPDX-License-Identifier: BSD-3-Clause
#include "PluginLibrary.h"

#include "EffectObjects.h"
#include "Suites.h"

#include <algorithm>
#include <exception>

namespace nerivo::host {

namespace {

// Load and unload accept both statuses, because a plug-in may leave either action to its default
// by replying kOfxStatReplyDefault. The two describe actions don't go through here: they compare
// with kOfxStatOK alone.
bool
isDone(OfxStatus status)
{
    return status == kOfxStatOK || status == kOfxStatReplyDefault;
}

bool
hostSupportsContext(const std::string& context)
{
    return context == kOfxImageEffectContextFilter || context == kOfxImageEffectContextGeneral;
}

} // namespace

// ---- Plugin

Plugin::Plugin(PluginLibrary& library, OfxPlugin* record)
    : _library(library)
    , _host(library.state())
    , _record(record)
{
    // The constructor body refuses a record with a NULL API, identifier or entry point, so
    // identifier() and api() can build a std::string from the record and callAction() can call
    // mainEntry without testing again.
    if (!record->pluginApi || !record->pluginIdentifier || !record->mainEntry)
        throw HostError("plug-in record of " + library.bundle().binaryPath()
            + " lacks its API, identifier or main entry");
}

const std::string&
Plugin::bundlePath() const
{
    return _library.bundle().path();
}

// Defaulted here rather than in the header, because the unique_ptr members need the complete
// EffectObject type to delete it and Plugin.h only forward-declares that type.
Plugin::~Plugin() = default;

std::string
Plugin::identifier() const
{
    return _record->pluginIdentifier;
}

unsigned
Plugin::versionMajor() const
{
    return _record->pluginVersionMajor;
}

unsigned
Plugin::versionMinor() const
{
    return _record->pluginVersionMinor;
}

std::string
Plugin::api() const
{
    return _record->pluginApi;
}

int
Plugin::apiVersion() const
{
    return _record->apiVersion;
}

// The scope names the current context for the length of the call and is still in place while the
// handlers report. Both handlers fall through to the final return, so callers see an escaped
// exception as an ordinary failed status.
OfxStatus
Plugin::callAction(const char* action, const void* handle, OfxPropertySetHandle inArgs,
    OfxPropertySetHandle outArgs, const detail::ActionContext& context)
{
    detail::ActionScope scope(&context);
    try {
        return _record->mainEntry(action, handle, inArgs, outArgs);
    } catch (const std::exception& e) {
        detail::report(
            context.log, std::string(action) + ": an exception left the plug-in: " + e.what());
    } catch (...) {
        detail::report(context.log, std::string(action) + ": an exception left the plug-in");
    }
    return kOfxStatFailed;
}

// The API is checked before the first action is sent, so a plug-in of another API gets no load
// and, as _loaded stays false, no unload either.
void
Plugin::load()
{
    if (_loaded)
        return;
    if (api() != kOfxImageEffectPluginApi)
        throw HostError("plug-in " + identifier() + " is of API " + api() + ", not "
            + kOfxImageEffectPluginApi);
    detail::HostState& host = _library.state();
    const detail::ActionContext context { &host.log, &host, nullptr };
    const OfxStatus status = callAction(kOfxActionLoad, nullptr, nullptr, nullptr, context);
    if (!isDone(status))
        detail::throwActionError(kOfxActionLoad, status, *this, nullptr);
    // Set after the status check: a failed load leaves the flag false, so the next describe()
    // sends load again and unload() stays silent.
    _loaded = true;
}

// A failure is reported and not thrown, since the library's destructor calls this for one plug-in
// after another and must reach the last. The flag is cleared whatever the status, so a second call
// does nothing.
void
Plugin::unload()
{
    if (!_loaded)
        return;
    detail::HostState& host = _library.state();
    const detail::ActionContext context { &host.log, &host, nullptr };
    const OfxStatus status = callAction(kOfxActionUnload, nullptr, nullptr, nullptr, context);
    if (!isDone(status))
        detail::report(
            &host.log, std::string(kOfxActionUnload) + " failed with " + statusName(status));
    _loaded = false;
}

// The first success is cached in _descriptor and later calls return it without sending anything.
// The descriptor is held locally until the action succeeds, so a failure drops it and the next
// call starts with a fresh one, while a load that already succeeded is not repeated.
const PropertySet&
Plugin::describe()
{
    if (_descriptor)
        return _descriptor->props;
    load();
    detail::HostState& host = _library.state();
    auto descriptor = std::make_unique<detail::EffectObject>(
        *this, host, host.log, "image effect descriptor", nullptr);
    const detail::ActionContext context { &host.log, &host, nullptr };
    const OfxStatus status
        = callAction(kOfxActionDescribe, descriptor->handle(), nullptr, nullptr, context);
    if (status != kOfxStatOK)
        detail::throwActionError(kOfxActionDescribe, status, *this, descriptor.get());
    _descriptor = std::move(descriptor);
    return _descriptor->props;
}

// Repeated calls end at the lookup in _contexts. Otherwise the context must pass the host's list
// and then the plug-in's own, and the action fills a new descriptor that is stored at the very
// end; a failure leaves no entry, so a later call tries again.
void
Plugin::describeInContext(const std::string& context)
{
    if (_contexts.count(context))
        return;
    // Must come before the test of the plug-in's contexts: the plug-in fills in that property
    // while it handles describe.
    const PropertySet& props = describe();
    if (!hostSupportsContext(context))
        throw HostError("this host offers no context " + context);
    const std::vector<std::string> supported
        = props.getStrings(kOfxImageEffectPropSupportedContexts);
    if (std::find(supported.begin(), supported.end(), context) == supported.end())
        throw HostError("plug-in " + identifier() + " does not support context " + context);

    detail::HostState& host = _library.state();
    auto descriptor = std::make_unique<detail::EffectObject>(
        *this, host, host.log, "image effect descriptor (" + context + ")", nullptr);
    descriptor->context = context;
    // The context's descriptor starts from what the plug-in set during describe and may then
    // diverge; changes made here don't reach _descriptor or the other contexts.
    descriptor->props.copyFrom(_descriptor->props);
    PropertySet inArgs("describe in context arguments", &host.log);
    inArgs.addString(kOfxImageEffectPropContext, { context });
    // Locked after the context is added, so the plug-in can read its arguments but not write them.
    inArgs.setReadOnly(true);

    const detail::ActionContext actionContext { &host.log, &host, nullptr };
    // The flag brackets exactly the action call. callAction() turns exceptions of the plug-in into
    // a status, so the reset below is reached before the status is judged.
    descriptor->defining = true;
    const OfxStatus status = callAction(kOfxImageEffectActionDescribeInContext,
        descriptor->handle(), inArgs.handle(), nullptr, actionContext);
    descriptor->defining = false;
    if (status != kOfxStatOK)
        detail::throwActionError(
            kOfxImageEffectActionDescribeInContext, status, *this, descriptor.get());

    // The contexts fix which clips a plug-in must define.
    std::vector<const char*> required { kOfxImageEffectOutputClipName };
    // Filter requires the output and the simple source clip, General only the output. A missing
    // clip is reported, yet the context is still stored and usable.
    if (context == kOfxImageEffectContextFilter)
        required.push_back(kOfxImageEffectSimpleSourceClipName);
    for (const char* clip : required)
        if (!descriptor->findClip(clip))
            detail::report(&host.log,
                std::string(kOfxImageEffectActionDescribeInContext) + " (" + context + "): no clip "
                    + clip + " defined");
    _contexts.emplace(context, std::move(descriptor));
}

// The at() finds its entry, because describeInContext() either leaves one or throws. Entries are
// never erased or replaced here, so the reference lasts as long as the Plugin.
detail::EffectObject&
Plugin::contextDescriptor(const std::string& context)
{
    describeInContext(context);
    return *_contexts.at(context);
}

const PropertySet&
Plugin::contextProperties(const std::string& context)
{
    return contextDescriptor(context).props;
}

// Names are copied but props refers into the stored descriptor, which is why the result must not
// outlive the library.
std::vector<ClipDescription>
Plugin::clips(const std::string& context)
{
    std::vector<ClipDescription> result;
    for (auto& c : contextDescriptor(context).clips)
        result.push_back({ c->name, c->props });
    return result;
}

std::vector<ParamDescription>
Plugin::params(const std::string& context)
{
    std::vector<ParamDescription> result;
    for (auto& p : contextDescriptor(context).params)
        result.push_back({ p->name, p->info.type, p->props });
    return result;
}

// ---- PluginLibrary

PluginLibrary::PluginLibrary(const std::string& bundleOrBinaryPath)
    : _state(std::make_unique<detail::HostState>())
    , _bundle(std::make_unique<Bundle>(findBundle(bundleOrBinaryPath)))
{
    using SetHost = OfxStatus (*)(const OfxHost*);
    using GetCount = int (*)();
    using GetPlugin = OfxPlugin* (*)(int);
    auto getCount = reinterpret_cast<GetCount>(_bundle->symbol("OfxGetNumberOfPlugins"));
    auto getPlugin = reinterpret_cast<GetPlugin>(_bundle->symbol("OfxGetPlugin"));
    // OfxSetHost is left out of this test because it is an optional export; the other two are
    // required.
    if (!getCount || !getPlugin)
        throw HostError(_bundle->binaryPath()
            + " is not an OpenFX plug-in (OfxGetNumberOfPlugins or OfxGetPlugin missing)");

    // These entry points are called directly and not through callAction(), so the constructor sets
    // up the scope itself.
    const detail::ActionContext context { &_state->log, _state.get(), nullptr };
    detail::ActionScope scope(&context);
    // The host is handed over before the plug-ins are counted, so a binary may use it to decide
    // what it offers.
    if (auto setHost = reinterpret_cast<SetHost>(_bundle->symbol("OfxSetHost"))) {
        const OfxStatus status = setHost(&_state->host);
        if (status != kOfxStatOK)
            throw HostError(
                "OfxSetHost of " + _bundle->binaryPath() + " failed with " + statusName(status));
    }
    const int count = getCount();
    // Zero is accepted and gives a library without plug-ins; only a negative count is an error.
    if (count < 0)
        throw HostError(_bundle->binaryPath() + " reports " + std::to_string(count) + " plug-ins");
    for (int i = 0; i < count; ++i) {
        OfxPlugin* record = getPlugin(i);
        if (!record)
            throw HostError("OfxGetPlugin(" + std::to_string(i) + ") of " + _bundle->binaryPath()
                + " returned NULL");
        _plugins.push_back(std::make_unique<Plugin>(*this, record));
    }
    // A second loop, so that setHost goes out after every record has been fetched and checked. If
    // record 2 of 3 is bad, the constructor throws before record 0 is given the host.
    for (auto& p : _plugins)
        if (p->record()->setHost)
            p->record()->setHost(&_state->host);
}

// Every plug-in gets its unload while all Plugin objects still exist. The members then go in
// reverse order of declaration, binary before state, so the host structure outlives the code that
// was given its address.
PluginLibrary::~PluginLibrary()
{
    for (auto& p : _plugins)
        p->unload();
    // Descriptors go before the binary whose code may still be referenced by their data.
    _plugins.clear();
}

Plugin&
PluginLibrary::plugin(int index)
{
    // With 2 plug-ins, 0 and 1 pass and 2 throws; an empty library rejects every index.
    if (index < 0 || index >= pluginCount())
        throw HostError("no plug-in " + std::to_string(index) + " in " + _bundle->binaryPath()
            + " (it holds " + std::to_string(pluginCount()) + ")");
    return *_plugins[index];
}

Plugin&
PluginLibrary::plugin(const std::string& identifier)
{
    // The first match wins. When several records share an identifier, for example as different
    // versions, the later ones are reachable by index.
    for (auto& p : _plugins)
        if (p->identifier() == identifier)
            return *p;
    throw HostError("no plug-in " + identifier + " in " + _bundle->binaryPath());
}

const std::vector<std::string>&
PluginLibrary::violations() const
{
    return _state->log.entries();
}

// Refers to the live list, so messages sent later show up in a reference taken earlier; copy it to
// keep a snapshot.
const std::vector<std::string>&
PluginLibrary::messages() const
{
    return _state->messages;
}

const std::vector<std::string>&
PluginLibrary::missingSuites() const
{
    return _state->missingSuites;
}

const PropertySet&
PluginLibrary::hostProperties() const
{
    return _state->hostProps;
}

detail::ViolationLog&
PluginLibrary::log() const
{
    return _state->log;
}

} // namespace nerivo::host
