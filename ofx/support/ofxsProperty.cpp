// SPDX-License-Identifier: BSD-3-Clause
#include "ofxsCore.h"
#include "ofxsSupportPrivate.h"

#include <new>

namespace OFX {

// Static, so there is one setting for all property sets. It starts out as true, the strict choice.
bool PropertySet::_gThrowOnUnsupported = true;

namespace {

// Host property statuses become the exceptions the dispatch knows how to answer: unknown names
// are a missing host feature, refused values and everything else a failure.
void
check(OfxStatus stat, const char* property, bool throwOnFailure)
{
    // With throwOnFailure false, every failure is passed over, even lack of memory. The getters
    // then answer with zero, null or an empty string.
    if (stat == kOfxStatOK || !throwOnFailure) {
        return;
    }
    switch (stat) {
    case kOfxStatErrUnknown:
    case kOfxStatErrUnsupported:
        // A second switch, for these two statuses only. When it is off, the call returns normally,
        // although a setter has had no effect.
        if (PropertySet::getThrowOnUnsupportedProperties()) {
            throw Exception::PropertyUnknownToHost(property);
        }
        return;
    case kOfxStatErrMemory:
        throw std::bad_alloc();
    case kOfxStatErrValue:
        throw Exception::PropertyValueIllegalToHost(property);
    // Bad handles, bad indices and kNoSuite end up here.
    default:
        throwSuiteStatusException(stat);
    }
}

// Without a property suite every call fails as if the host had refused it.
inline OfxPropertySuiteV1*
suite()
{
    return Private::gPropSuite;
}

// Falls into the default case of check, so the switch for unsupported properties does not silence
// a missing suite. Only throwOnFailure does.
constexpr OfxStatus kNoSuite = kOfxStatErrMissingHostFeature;

} // namespace

PropertySet::~PropertySet() { }

int
PropertySet::propGetDimension(const char* property, bool throwOnFailure) const
{
    int dim = 0;
    OfxStatus stat = suite() ? suite()->propGetDimension(_propHandle, property, &dim) : kNoSuite;
    check(stat, property, throwOnFailure);
    // The status is tested again because check can return after a failure, and the host may have
    // written to dim before failing.
    return stat == kOfxStatOK ? dim : 0;
}

void
PropertySet::propReset(const char* property)
{
    OfxStatus stat = suite() ? suite()->propReset(_propHandle, property) : kNoSuite;
    // Callers have no throwOnFailure argument here, so a failed reset throws unless the switch for
    // unsupported properties lets it pass.
    check(stat, property, true);
}

void
PropertySet::propSetPointer(const char* property, void* value, int idx, bool throwOnFailure)
{
    // The suite takes the index before the value, the reverse of this method's own argument order.
    OfxStatus stat
        = suite() ? suite()->propSetPointer(_propHandle, property, idx, value) : kNoSuite;
    check(stat, property, throwOnFailure);
}

void
PropertySet::propSetString(
    const char* property, const std::string& value, int idx, bool throwOnFailure)
{
    OfxStatus stat
        = suite() ? suite()->propSetString(_propHandle, property, idx, value.c_str()) : kNoSuite;
    check(stat, property, throwOnFailure);
}

void
PropertySet::propSetDouble(const char* property, double value, int idx, bool throwOnFailure)
{
    OfxStatus stat = suite() ? suite()->propSetDouble(_propHandle, property, idx, value) : kNoSuite;
    check(stat, property, throwOnFailure);
}

void
PropertySet::propSetInt(const char* property, int value, int idx, bool throwOnFailure)
{
    OfxStatus stat = suite() ? suite()->propSetInt(_propHandle, property, idx, value) : kNoSuite;
    check(stat, property, throwOnFailure);
}

void
PropertySet::propSetDoubleN(
    const char* property, const double* values, int count, bool throwOnFailure)
{
    // A single host call writes elements 0 to count - 1, so values must point to at least count
    // doubles.
    OfxStatus stat
        = suite() ? suite()->propSetDoubleN(_propHandle, property, count, values) : kNoSuite;
    check(stat, property, throwOnFailure);
}

void*
PropertySet::propGetPointer(const char* property, int idx, bool throwOnFailure) const
{
    void* value = nullptr;
    OfxStatus stat
        = suite() ? suite()->propGetPointer(_propHandle, property, idx, &value) : kNoSuite;
    check(stat, property, throwOnFailure);
    return stat == kOfxStatOK ? value : nullptr;
}

std::string
PropertySet::propGetString(const char* property, int idx, bool throwOnFailure) const
{
    char* value = nullptr;
    OfxStatus stat
        = suite() ? suite()->propGetString(_propHandle, property, idx, &value) : kNoSuite;
    check(stat, property, throwOnFailure);
    // The characters belong to the host, so they are copied at once. The null test is needed
    // because std::string cannot be built from a null pointer.
    return (stat == kOfxStatOK && value) ? std::string(value) : std::string();
}

double
PropertySet::propGetDouble(const char* property, int idx, bool throwOnFailure) const
{
    double value = 0;
    OfxStatus stat
        = suite() ? suite()->propGetDouble(_propHandle, property, idx, &value) : kNoSuite;
    check(stat, property, throwOnFailure);
    // With throwOnFailure false, a caller cannot tell a failed read from a stored zero.
    return stat == kOfxStatOK ? value : 0;
}

int
PropertySet::propGetInt(const char* property, int idx, bool throwOnFailure) const
{
    int value = 0;
    OfxStatus stat = suite() ? suite()->propGetInt(_propHandle, property, idx, &value) : kNoSuite;
    check(stat, property, throwOnFailure);
    return stat == kOfxStatOK ? value : 0;
}

std::list<std::string>
PropertySet::propGetNString(const char* property, bool throwOnFailure) const
{
    std::list<std::string> values;
    const int dim = propGetDimension(property, throwOnFailure);
    for (int i = 0; i < dim; ++i) {
        // A failed read that does not throw still adds an empty string, so positions match the
        // host's indices. With dimension 3 and a failure at index 1, the list has three entries
        // and the second is empty.
        values.push_back(propGetString(property, i, throwOnFailure));
    }
    return values;
}

} // namespace OFX
