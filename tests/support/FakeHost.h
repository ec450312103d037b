// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// A minimal in-process host for unit tests of the Support library: generic property storage
// behind the C property suite, just enough of the effect and parameter suites for descriptors,
// instances and images, and a multithread suite on real std::threads. Every status it answers
// can be forced per property name or per call, which is what the tests are after.

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProperty.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fake {

enum class Type { Pointer, String, Double, Int };

struct Property {
    Type type;
    std::vector<void*> pointers;
    std::vector<std::string> strings;
    std::vector<double> doubles;
    std::vector<int> ints;
    int dimension() const;
};

/// Setters create a property that does not exist yet and append at index == dimension; getters
/// of a missing property answer kOfxStatErrUnknown.
class PropSet {
public:
    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    static PropSet* from(OfxPropertySetHandle h) { return reinterpret_cast<PropSet*>(h); }

    void setString(const std::string& name, std::vector<std::string> v);
    void setInt(const std::string& name, std::vector<int> v);
    void setDouble(const std::string& name, std::vector<double> v);
    void setPointer(const std::string& name, std::vector<void*> v);
    void erase(const std::string& name) { props.erase(name); }
    /// Every call on this property answers status.
    void force(const std::string& name, OfxStatus status) { forced[name] = status; }

    bool has(const std::string& name) const { return props.count(name) != 0; }
    const Property& at(const std::string& name) const { return props.at(name); }

    std::map<std::string, Property> props;
    std::map<std::string, OfxStatus> forced;
};

/// An effect (descriptor or instance) with its parameter set.
struct Effect {
    PropSet props;
    PropSet paramSetProps;
    std::map<std::string, std::unique_ptr<PropSet>> params;
    std::map<std::string, std::unique_ptr<PropSet>> clips;
    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
};

class Host {
public:
    Host();
    ~Host();

    OfxHost* ofxHost() { return &_host; }
    PropSet& description() { return _description; }

    /// fetchSuite answers NULL for these names.
    std::set<std::string> missingSuites;

    // multithread suite
    unsigned int numCPUs = 4;
    OfxStatus multiThreadStatus = kOfxStatOK; ///< answered instead of running when not OK
    std::atomic<int> multiThreadCalls { 0 };

    // clipGetImage answers clipGetImageStatus, handing out nextImage (null: no handle) when that
    // is OK.
    OfxStatus clipGetImageStatus = kOfxStatOK;
    PropSet* nextImage = nullptr;
    std::atomic<int> imageReleases { 0 };

    // memory suite: answered instead of allocating when not OK
    OfxStatus memoryStatus = kOfxStatOK;
    void* lastMemoryHandle = nullptr;
    std::atomic<int> memoryFrees { 0 };

    static Host* current();

private:
    static const void* fetchSuite(OfxPropertySetHandle host, const char* name, int version);

    OfxHost _host;
    PropSet _description;
};

/// Fills a property set with every image property, for an image of the given layout.
void describeImage(PropSet& image, void* data, const OfxRectI& bounds, int rowBytes,
    const char* depth = kOfxBitDepthFloat, const char* components = kOfxImageComponentRGBA);

} // namespace fake
