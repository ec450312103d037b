// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFXS_CORE_H
#define NERIVO_OFXS_CORE_H

// Base of the C++ layer over the OpenFX C API: property sets, the exception types that carry
// failures back to the action dispatch, and the helpers that turn host statuses into them.

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxKeySyms.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxPixels.h"
#include "ofxProperty.h"

#include <assert.h>
#include <exception>
#include <list>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct Ofx3DPointI {
    int x, y, z;
} Ofx3DPointI;

typedef struct Ofx3DPointD {
    double x, y, z;
} Ofx3DPointD;

namespace OFX {

enum InstanceChangeReason { eChangeUserEdit, eChangePluginEdit, eChangeTime };

enum PropertyTypeEnum { ePointer, eInt, eString, eDouble };

namespace Exception {

/// A host call answered with a failing status; the dispatch hands that status back.
class Suite : public std::exception {
public:
    Suite(OfxStatus s)
        : _status(s)
    {
    }
    OfxStatus status(void) const { return _status; }
    operator OfxStatus() const { return _status; }
    virtual const char* what() const noexcept;

protected:
    OfxStatus _status;
};

/// The host does not know a property that the caller relies on.
class PropertyUnknownToHost : public std::exception {
public:
    PropertyUnknownToHost(const char* what)
        : _what(what)
    {
    }
    virtual ~PropertyUnknownToHost() noexcept { }
    virtual const char* what() const noexcept { return _what.c_str(); }

protected:
    std::string _what;
};

/// The host refused a value written to a property.
class PropertyValueIllegalToHost : public std::exception {
public:
    PropertyValueIllegalToHost(const char* what)
        : _what(what)
    {
    }
    virtual ~PropertyValueIllegalToHost() noexcept { }
    virtual const char* what() const noexcept { return _what.c_str(); }

protected:
    std::string _what;
};

/// An object was asked for as a type that it is not (e.g. a boolean parameter fetched as double).
class TypeRequest : public std::exception {
public:
    TypeRequest(const char* what)
        : _what(what)
    {
    }
    virtual ~TypeRequest() noexcept { }
    virtual const char* what() const noexcept { return _what.c_str(); }

protected:
    std::string _what;
};

/// The host lacks a suite or capability that is required.
class HostInadequate : public std::exception {
public:
    HostInadequate(const char* what)
        : _what(what)
    {
    }
    virtual ~HostInadequate() noexcept { }
    virtual const char* what() const noexcept { return _what.c_str(); }

protected:
    std::string _what;
};

} // namespace Exception

/// Returns for OK and the three replies; throws std::bad_alloc for kOfxStatErrMemory and
/// Exception::Suite for every other status.
void throwSuiteStatusException(OfxStatus stat);

/// Throws Exception::Suite(kOfxStatErrUnsupported).
void throwHostMissingSuiteException(std::string name);

/// The macro name of a status code, or "UNKNOWN STATUS CODE".
const char* mapStatusToString(OfxStatus stat);

/// A thin wrapper over a host property set. Failing host calls throw unless throwOnFailure is
/// false, in which case getters answer 0 or an empty value.
class PropertySet {
public:
    PropertySet(OfxPropertySetHandle h = 0)
        : _propHandle(h)
    {
    }
    virtual ~PropertySet();

    void propSetHandle(OfxPropertySetHandle h) { _propHandle = h; }
    OfxPropertySetHandle propSetHandle(void) const { return _propHandle; }

    int propGetDimension(const char* property, bool throwOnFailure = true) const;
    void propReset(const char* property);

    void propSetPointer(const char* property, void* value, int idx, bool throwOnFailure = true);
    void propSetString(
        const char* property, const std::string& value, int idx, bool throwOnFailure = true);
    void propSetDouble(const char* property, double value, int idx, bool throwOnFailure = true);
    void propSetInt(const char* property, int value, int idx, bool throwOnFailure = true);
    void propSetDoubleN(
        const char* property, const double* values, int count, bool throwOnFailure = true);

    void propSetPointer(const char* property, void* value, bool throwOnFailure = true)
    {
        propSetPointer(property, value, 0, throwOnFailure);
    }
    void propSetString(const char* property, const std::string& value, bool throwOnFailure = true)
    {
        propSetString(property, value, 0, throwOnFailure);
    }
    void propSetDouble(const char* property, double value, bool throwOnFailure = true)
    {
        propSetDouble(property, value, 0, throwOnFailure);
    }
    void propSetInt(const char* property, int value, bool throwOnFailure = true)
    {
        propSetInt(property, value, 0, throwOnFailure);
    }

    void* propGetPointer(const char* property, int idx, bool throwOnFailure = true) const;
    std::string propGetString(const char* property, int idx, bool throwOnFailure = true) const;
    double propGetDouble(const char* property, int idx, bool throwOnFailure = true) const;
    int propGetInt(const char* property, int idx, bool throwOnFailure = true) const;

    void* propGetPointer(const char* property, bool throwOnFailure = true) const
    {
        return propGetPointer(property, 0, throwOnFailure);
    }
    std::string propGetString(const char* property, bool throwOnFailure = true) const
    {
        return propGetString(property, 0, throwOnFailure);
    }
    double propGetDouble(const char* property, bool throwOnFailure = true) const
    {
        return propGetDouble(property, 0, throwOnFailure);
    }
    int propGetInt(const char* property, bool throwOnFailure = true) const
    {
        return propGetInt(property, 0, throwOnFailure);
    }

    std::list<std::string> propGetNString(const char* property, bool throwOnFailure = true) const;

    // Property logging exists for source compatibility; this layer never logs.
    static void propEnableLogging(void) { }
    static void propDisableLogging(void) { }

    /// When false, a property unknown to the host is not an error anywhere.
    static void setThrowOnUnsupportedProperties(bool v) { _gThrowOnUnsupported = v; }
    static bool getThrowOnUnsupportedProperties(void) { return _gThrowOnUnsupported; }

protected:
    OfxPropertySetHandle _propHandle;
    static bool _gThrowOnUnsupported;
};

} // namespace OFX

#endif
