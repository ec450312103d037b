// SPDX-License-Identifier: BSD-3-Clause
#include "ofxsParam.h"
#include "ofxsSupportPrivate.h"

namespace OFX {

namespace {

// All uses of the parameter suite in this file go through here. requireSuite runs on each call,
// before the pointer is handed out, so callers use the result directly in one expression.
OfxParameterSuiteV1*
paramSuite()
{
    Private::requireSuite(Private::gParamSuite, kOfxParameterSuite);
    return Private::gParamSuite;
}

// Shared by ParamDescriptor and Param, so both write the same three properties in the same way.
void
setLabelTriple(PropertySet& props, const std::string& label, const std::string& shortLabel,
    const std::string& longLabel)
{
    props.propSetString(kOfxPropLabel, label);
    // Short and long labels are optional refinements that older hosts do not know.
    props.propSetString(kOfxPropShortLabel, shortLabel, false);
    props.propSetString(kOfxPropLongLabel, longLabel, false);
}

const char*
doubleTypeStr(DoubleTypeEnum v)
{
    // There is no default case, so a compiler can warn when a new enumerator has no string.
    switch (v) {
    case eDoubleTypePlain:
        return kOfxParamDoubleTypePlain;
    case eDoubleTypeAngle:
        return kOfxParamDoubleTypeAngle;
    case eDoubleTypeScale:
        return kOfxParamDoubleTypeScale;
    case eDoubleTypeTime:
        return kOfxParamDoubleTypeTime;
    case eDoubleTypeAbsoluteTime:
        return kOfxParamDoubleTypeAbsoluteTime;
    case eDoubleTypeX:
        return kOfxParamDoubleTypeX;
    case eDoubleTypeXAbsolute:
        return kOfxParamDoubleTypeXAbsolute;
    case eDoubleTypeY:
        return kOfxParamDoubleTypeY;
    case eDoubleTypeYAbsolute:
        return kOfxParamDoubleTypeYAbsolute;
    case eDoubleTypeXY:
        return kOfxParamDoubleTypeXY;
    case eDoubleTypeXYAbsolute:
        return kOfxParamDoubleTypeXYAbsolute;
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return kOfxParamDoubleTypePlain;
}

const char*
paramTypeStr(ParamTypeEnum type)
{
    // getParam compares the host's type string with these, so each entry must be the same constant
    // that the matching fetch call passes to fetchParam.
    switch (type) {
    case eStringParam:
        return kOfxParamTypeString;
    case eIntParam:
        return kOfxParamTypeInteger;
    case eInt2DParam:
        return kOfxParamTypeInteger2D;
    case eInt3DParam:
        return kOfxParamTypeInteger3D;
    case eDoubleParam:
        return kOfxParamTypeDouble;
    case eDouble2DParam:
        return kOfxParamTypeDouble2D;
    case eDouble3DParam:
        return kOfxParamTypeDouble3D;
    case eRGBParam:
        return kOfxParamTypeRGB;
    case eRGBAParam:
        return kOfxParamTypeRGBA;
    case eBooleanParam:
        return kOfxParamTypeBoolean;
    case eChoiceParam:
        return kOfxParamTypeChoice;
    case eStrChoiceParam:
        return kOfxParamTypeStrChoice;
    case eCustomParam:
        return kOfxParamTypeCustom;
    case eGroupParam:
        return kOfxParamTypeGroup;
    case ePageParam:
        return kOfxParamTypePage;
    case ePushButtonParam:
        return kOfxParamTypePushButton;
    case eParametricParam:
        return kOfxParamTypeParametric;
    // A layout marker is not a parameter to the host and has no type constant, so it leaves the
    // switch for the final return.
    case eDummyParam:
        break;
    }
    return "";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Descriptors

DummyParamDescriptor PageParamDescriptor::gSkipRow(kOfxParamPageSkipRow);
// The marker's host constant serves as its parameter name. Since addChild writes p.getName(), a
// marker lands in the child list just as a real parameter does.
DummyParamDescriptor PageParamDescriptor::gSkipColumn(kOfxParamPageSkipColumn);

// Makes no suite call itself. The host has already created the property set when
// defineParamDescriptor gets here.
ParamDescriptor::ParamDescriptor(
    const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props)
    : _paramName(name)
    , _paramType(type)
    , _paramProps(props)
{
}

ParamDescriptor::~ParamDescriptor() { }

void
ParamDescriptor::setLabel(const std::string& label)
{
    _paramProps.propSetString(kOfxPropLabel, label);
}

void
ParamDescriptor::setLabels(
    const std::string& label, const std::string& shortLabel, const std::string& longLabel)
{
    setLabelTriple(_paramProps, label, shortLabel, longLabel);
}

void
ParamDescriptor::setHint(const std::string& hint)
{
    _paramProps.propSetString(kOfxParamPropHint, hint, false);
}

void
ParamDescriptor::setScriptName(const std::string& name)
{
    _paramProps.propSetString(kOfxParamPropScriptName, name);
}

void
ParamDescriptor::setIsSecret(bool v)
{
    // The host property is an int, so the flag is written as 1 or 0. The other bool setters do the
    // same.
    _paramProps.propSetInt(kOfxParamPropSecret, v ? 1 : 0);
}

void
ParamDescriptor::setEnabled(bool v)
{
    _paramProps.propSetInt(kOfxParamPropEnabled, v ? 1 : 0);
}

void
ValueParamDescriptor::setAnimates(bool v)
{
    _paramProps.propSetInt(kOfxParamPropAnimates, v ? 1 : 0);
}

void
ValueParamDescriptor::setIsPersistant(bool v)
{
    _paramProps.propSetInt(kOfxParamPropPersistant, v ? 1 : 0);
}

void
ValueParamDescriptor::setEvaluateOnChange(bool v)
{
    _paramProps.propSetInt(kOfxParamPropEvaluateOnChange, v ? 1 : 0);
}

void
ValueParamDescriptor::setCanUndo(bool v)
{
    _paramProps.propSetInt(kOfxParamPropCanUndo, v ? 1 : 0);
}

void
ValueParamDescriptor::setCacheInvalidation(CacheInvalidationEnum v)
{
    // Value change is the starting point and the other two cases override it, so an unexpected
    // enumerator still sends a string the host knows.
    const char* s = kOfxParamInvalidateValueChange;
    if (v == eCacheInvalidateValueChangeToEnd) {
        s = kOfxParamInvalidateValueChangeToEnd;
    } else if (v == eCacheInvalidateValueAll) {
        s = kOfxParamInvalidateAll;
    }
    _paramProps.propSetString(kOfxParamPropCacheInvalidation, s);
}

void
BaseDoubleParamDescriptor::setDoubleType(DoubleTypeEnum v)
{
    _paramProps.propSetString(kOfxParamPropDoubleType, doubleTypeStr(v));
}

void
BaseDoubleParamDescriptor::setDefaultCoordinateSystem(DefaultCoordinateSystemEnum v)
{
    _paramProps.propSetString(kOfxParamPropDefaultCoordinateSystem,
        v == eCoordinatesNormalised ? kOfxParamCoordinatesNormalised
                                    : kOfxParamCoordinatesCanonical);
}

void
BaseDoubleParamDescriptor::setIncrement(double v)
{
    _paramProps.propSetDouble(kOfxParamPropIncrement, v);
}

void
BaseDoubleParamDescriptor::setDigits(int v)
{
    _paramProps.propSetInt(kOfxParamPropDigits, v);
}

void
DoubleParamDescriptor::setShowTimeMarker(bool v)
{
    _paramProps.propSetInt(kOfxParamPropShowTimeMarker, v ? 1 : 0);
}

void
DoubleParamDescriptor::setDefault(double v)
{
    _paramProps.propSetDouble(kOfxParamPropDefault, v);
}

void
DoubleParamDescriptor::setRange(double min, double max)
{
    // These are two separate host calls, so if the second throws, the new minimum is already in
    // place. The limits are not compared, and keeping min at or below max is up to the caller.
    _paramProps.propSetDouble(kOfxParamPropMin, min);
    _paramProps.propSetDouble(kOfxParamPropMax, max);
}

void
DoubleParamDescriptor::setDisplayRange(double min, double max)
{
    // Leaves the limits from setRange alone, and does not test that the display range lies inside
    // them.
    _paramProps.propSetDouble(kOfxParamPropDisplayMin, min);
    _paramProps.propSetDouble(kOfxParamPropDisplayMax, max);
}

void
BooleanParamDescriptor::setDefault(bool v)
{
    // BooleanParam::getDefault reads this same property back and tests it against zero.
    _paramProps.propSetInt(kOfxParamPropDefault, v ? 1 : 0);
}

void
RGBAParamDescriptor::setDimensionLabels(
    const std::string& r, const std::string& g, const std::string& b, const std::string& a)
{
    // The last argument picks the component. It has to agree with the indices in setDefault and
    // setRange, or a label would sit beside another component's value.
    _paramProps.propSetString(kOfxParamPropDimensionLabel, r, 0);
    _paramProps.propSetString(kOfxParamPropDimensionLabel, g, 1);
    _paramProps.propSetString(kOfxParamPropDimensionLabel, b, 2);
    _paramProps.propSetString(kOfxParamPropDimensionLabel, a, 3);
}

void
RGBAParamDescriptor::setDefault(double r, double g, double b, double a)
{
    // One property with four elements, not four properties. RGBAParam::getDefault reads them back
    // by the same indices.
    _paramProps.propSetDouble(kOfxParamPropDefault, r, 0);
    _paramProps.propSetDouble(kOfxParamPropDefault, g, 1);
    _paramProps.propSetDouble(kOfxParamPropDefault, b, 2);
    _paramProps.propSetDouble(kOfxParamPropDefault, a, 3);
}

void
RGBAParamDescriptor::setRange(double minR, double minG, double minB, double minA, double maxR,
    double maxG, double maxB, double maxA)
{
    // The arrays line up each minimum with its maximum by component. With maxima 4, 4, 4, 1, the
    // pass with i = 3 writes minA and 1 to element 3, which is alpha.
    const double mins[4] = { minR, minG, minB, minA };
    const double maxs[4] = { maxR, maxG, maxB, maxA };
    for (int i = 0; i < 4; ++i) {
        _paramProps.propSetDouble(kOfxParamPropMin, mins[i], i);
        _paramProps.propSetDouble(kOfxParamPropMax, maxs[i], i);
    }
}

void
RGBAParamDescriptor::setDisplayRange(double minR, double minG, double minB, double minA,
    double maxR, double maxG, double maxB, double maxA)
{
    // Same argument order and indexing as setRange, but written to the display properties.
    const double mins[4] = { minR, minG, minB, minA };
    const double maxs[4] = { maxR, maxG, maxB, maxA };
    for (int i = 0; i < 4; ++i) {
        _paramProps.propSetDouble(kOfxParamPropDisplayMin, mins[i], i);
        _paramProps.propSetDouble(kOfxParamPropDisplayMax, maxs[i], i);
    }
}

void
PageParamDescriptor::addChild(const ParamDescriptor& p)
{
    // The current dimension is the first free index, so writing there appends. With two children
    // already listed, n is 2 and the new name becomes element 2. A fixed index would overwrite an
    // earlier child.
    const int n = _paramProps.propGetDimension(kOfxParamPropPageChild);
    // The page and its child are linked by name alone, and no pointer to p is kept.
    _paramProps.propSetString(kOfxParamPropPageChild, p.getName(), n);
}

ParamSetDescriptor::ParamSetDescriptor(void)
    : _paramSetHandle(0)
{
}

// Ends the life of every descriptor the define calls handed out. What was defined with the host is
// not undone.
ParamSetDescriptor::~ParamSetDescriptor()
{
    for (auto& entry : _definedParams) {
        delete entry.second;
    }
}

void
ParamSetDescriptor::setParamSetHandle(OfxParamSetHandle h)
{
    _paramSetHandle = h;
    OfxPropertySetHandle props = 0;
    // A failure status throws here, before _paramSetProps is given a handle.
    throwSuiteStatusException(paramSuite()->paramSetGetPropertySet(h, &props));
    // setPageParamOrder writes through this set, so it depends on this call just as the defines
    // do.
    _paramSetProps.propSetHandle(props);
}

ParamDescriptor*
ParamSetDescriptor::getParamDescriptor(const std::string& name) const
{
    auto it = _definedParams.find(name);
    return it == _definedParams.end() ? nullptr : it->second;
}

template <class T>
T*
ParamSetDescriptor::defineParamDescriptor(
    const std::string& name, ParamTypeEnum type, const char* typeStr)
{
    // The map is searched before the host is asked, so a repeated name does not reach paramDefine
    // a second time.
    auto it = _definedParams.find(name);
    if (it != _definedParams.end()) {
        // The tag comparison is what makes the static_cast valid. If "gain" is defined as a
        // double, a second double define gives the first object again, and a boolean define gives
        // nullptr.
        return it->second->getType() == type ? static_cast<T*>(it->second) : nullptr;
    }
    OfxPropertySetHandle props = 0;
    // The host goes first. If it refuses the definition, the exception leaves nothing in
    // _definedParams, and the name can be tried again.
    throwSuiteStatusException(
        paramSuite()->paramDefine(_paramSetHandle, typeStr, name.c_str(), &props));
    T* param = new T(name, props);
    // From here on the map owns param, and the destructor deletes it.
    _definedParams[name] = param;
    return param;
}

DoubleParamDescriptor*
ParamSetDescriptor::defineDoubleParam(const std::string& name)
{
    // Class, tag and type string form one fixed set in each of these wrappers. The class stores
    // its own tag, and the template compares it with the one passed here, so a mismatch would make
    // a repeated define answer nullptr.
    return defineParamDescriptor<DoubleParamDescriptor>(name, eDoubleParam, kOfxParamTypeDouble);
}

BooleanParamDescriptor*
ParamSetDescriptor::defineBooleanParam(const std::string& name)
{
    return defineParamDescriptor<BooleanParamDescriptor>(name, eBooleanParam, kOfxParamTypeBoolean);
}

RGBAParamDescriptor*
ParamSetDescriptor::defineRGBAParam(const std::string& name)
{
    return defineParamDescriptor<RGBAParamDescriptor>(name, eRGBAParam, kOfxParamTypeRGBA);
}

PageParamDescriptor*
ParamSetDescriptor::definePageParam(const std::string& name)
{
    return defineParamDescriptor<PageParamDescriptor>(name, ePageParam, kOfxParamTypePage);
}

void
ParamSetDescriptor::setPageParamOrder(PageParamDescriptor& p)
{
    // Appends in the same way as addChild, but on the set's own properties. Repeats are not
    // filtered, so passing a page twice lists its name twice.
    const int n = _paramSetProps.propGetDimension(kOfxPluginPropParamPageOrder);
    _paramSetProps.propSetString(kOfxPluginPropParamPageOrder, p.getName(), n);
}

// ---------------------------------------------------------------------------------------------
// Instances

Param::Param(
    const ParamSet* paramSet, const std::string& name, ParamTypeEnum type, OfxParamHandle handle)
    : _paramName(name)
    , _paramType(type)
    , _paramHandle(handle)
    , _paramSet(paramSet)
{
    // An instance needs two handles, one for values and one for properties. Only the first is
    // passed in. The second is looked up here, and if that fails the exception means no object is
    // created.
    OfxPropertySetHandle props = 0;
    throwSuiteStatusException(paramSuite()->paramGetPropertySet(handle, &props));
    _paramProps.propSetHandle(props);
}

// Releases no host handle, since both belong to the host.
Param::~Param() { }

void
Param::setLabel(const std::string& label)
{
    _paramProps.propSetString(kOfxPropLabel, label);
}

void
Param::setLabels(
    const std::string& label, const std::string& shortLabel, const std::string& longLabel)
{
    setLabelTriple(_paramProps, label, shortLabel, longLabel);
}

void
Param::setHint(const std::string& hint)
{
    _paramProps.propSetString(kOfxParamPropHint, hint, false);
}

void
Param::setEnabled(bool v)
{
    _paramProps.propSetInt(kOfxParamPropEnabled, v ? 1 : 0);
}

void
Param::setIsSecret(bool v)
{
    _paramProps.propSetInt(kOfxParamPropSecret, v ? 1 : 0);
}

std::string
Param::getLabel(void) const
{
    // Read from the host's property set on each call, not from a stored copy.
    return _paramProps.propGetString(kOfxPropLabel);
}

std::string
Param::getHint(void) const
{
    return _paramProps.propGetString(kOfxParamPropHint, false);
}

bool
Param::getIsEnable(void) const
{
    // Any non-zero value counts as enabled, not just the 1 that setEnabled writes.
    return _paramProps.propGetInt(kOfxParamPropEnabled) != 0;
}

bool
Param::getIsSecret(void) const
{
    return _paramProps.propGetInt(kOfxParamPropSecret) != 0;
}

bool
ValueParam::getIsAnimating(void) const
{
    return _paramProps.propGetInt(kOfxParamPropIsAnimating) != 0;
}

unsigned int
ValueParam::getNumKeys(void)
{
    // The suite writes through a pointer to unsigned int, so the local has exactly that type. A
    // parameter without keys gives 0.
    unsigned int n = 0;
    throwSuiteStatusException(paramSuite()->paramGetNumKeys(_paramHandle, &n));
    return n;
}

void
DoubleParam::getValue(double& v)
{
    // paramGetValue is variadic, so the compiler cannot check what follows the handle. A double
    // parameter takes exactly one pointer to double, and the type check in fetchParam ensures that
    // this object stands for such a parameter.
    throwSuiteStatusException(paramSuite()->paramGetValue(_paramHandle, &v));
}

void
DoubleParam::getValueAtTime(double t, double& v)
{
    // t is a named argument ahead of the variadic part. The host evaluates any animation at that
    // time, and no interpolation is done here.
    throwSuiteStatusException(paramSuite()->paramGetValueAtTime(_paramHandle, t, &v));
}

void
DoubleParam::getDefault(double& v)
{
    // Comes from the property set and not from the suite's value calls, so neither the current
    // value nor a time plays a part.
    v = _paramProps.propGetDouble(kOfxParamPropDefault);
}

void
DoubleParam::getRange(double& min, double& max)
{
    min = _paramProps.propGetDouble(kOfxParamPropMin);
    max = _paramProps.propGetDouble(kOfxParamPropMax);
}

void
DoubleParam::getDisplayRange(double& min, double& max)
{
    min = _paramProps.propGetDouble(kOfxParamPropDisplayMin);
    max = _paramProps.propGetDouble(kOfxParamPropDisplayMax);
}

void
DoubleParam::setValue(double v)
{
    // The declared type of v matters. An int argument is converted to double on entry to this
    // method, whereas an int passed straight into the variadic slot would stay an int and be
    // misread.
    throwSuiteStatusException(paramSuite()->paramSetValue(_paramHandle, v));
}

void
DoubleParam::setValueAtTime(double t, double v)
{
    throwSuiteStatusException(paramSuite()->paramSetValueAtTime(_paramHandle, t, v));
}

void
DoubleParam::differentiate(double t, double& v)
{
    // The host works out the derivative at t. No differences between samples are taken here.
    throwSuiteStatusException(paramSuite()->paramGetDerivative(_paramHandle, t, &v));
}

void
DoubleParam::integrate(double t1, double t2, double& v)
{
    // The host integrates from t1 to t2. The limits are passed on as given and are not sorted.
    throwSuiteStatusException(paramSuite()->paramGetIntegral(_paramHandle, t1, t2, &v));
}

// Booleans travel as int through the variadic slots.
void
BooleanParam::getValue(bool& v)
{
    // The host writes a whole int, so the target has to be an int. Passing the address of v
    // instead would let it write more bytes than a bool normally has.
    int i = 0;
    throwSuiteStatusException(paramSuite()->paramGetValue(_paramHandle, &i));
    v = i != 0;
}

void
BooleanParam::getValueAtTime(double t, bool& v)
{
    // Takes the same detour through an int as getValue, for the same reason.
    int i = 0;
    throwSuiteStatusException(paramSuite()->paramGetValueAtTime(_paramHandle, t, &i));
    v = i != 0;
}

void
BooleanParam::getDefault(bool& v)
{
    v = _paramProps.propGetInt(kOfxParamPropDefault) != 0;
}

void
BooleanParam::setValue(bool v)
{
    // The conditional gives an int, which is the type the host reads from the variadic slot.
    throwSuiteStatusException(paramSuite()->paramSetValue(_paramHandle, v ? 1 : 0));
}

void
BooleanParam::setValueAtTime(double t, bool v)
{
    throwSuiteStatusException(paramSuite()->paramSetValueAtTime(_paramHandle, t, v ? 1 : 0));
}

void
RGBAParam::getValue(double& r, double& g, double& b, double& a)
{
    // The number and order of these pointers are an agreement with the host that the compiler
    // cannot check. With one missing, the host would read an argument that was never passed.
    throwSuiteStatusException(paramSuite()->paramGetValue(_paramHandle, &r, &g, &b, &a));
}

void
RGBAParam::getValueAtTime(double t, double& r, double& g, double& b, double& a)
{
    throwSuiteStatusException(paramSuite()->paramGetValueAtTime(_paramHandle, t, &r, &g, &b, &a));
}

void
RGBAParam::getDefault(double& r, double& g, double& b, double& a)
{
    // Uses the indices that RGBAParamDescriptor::setDefault writes, so alpha is element 3.
    r = _paramProps.propGetDouble(kOfxParamPropDefault, 0);
    g = _paramProps.propGetDouble(kOfxParamPropDefault, 1);
    b = _paramProps.propGetDouble(kOfxParamPropDefault, 2);
    a = _paramProps.propGetDouble(kOfxParamPropDefault, 3);
}

void
RGBAParam::setValue(double r, double g, double b, double a)
{
    // All four components travel in one call. To change just one, read the current values with
    // getValue and pass the other three back.
    throwSuiteStatusException(paramSuite()->paramSetValue(_paramHandle, r, g, b, a));
}

void
RGBAParam::setValueAtTime(double t, double r, double g, double b, double a)
{
    throwSuiteStatusException(paramSuite()->paramSetValueAtTime(_paramHandle, t, r, g, b, a));
}

ParamSet::ParamSet(void)
    : _paramSetHandle(0)
{
}

// Pointers from the fetch calls must not be used once the set is gone. The host's parameters
// themselves stay as they are.
ParamSet::~ParamSet()
{
    for (auto& entry : _fetchedParams) {
        delete entry.second;
    }
}

void
ParamSet::setParamSetHandle(OfxParamSetHandle h)
{
    // The fetch calls and edit blocks pass this handle to the host. Objects already in
    // _fetchedParams are not cleared, so the handle belongs in place before the first fetch.
    _paramSetHandle = h;
    OfxPropertySetHandle props = 0;
    throwSuiteStatusException(paramSuite()->paramSetGetPropertySet(h, &props));
    _paramSetProps.propSetHandle(props);
}

template <class T>
T*
ParamSet::fetchParam(const std::string& name, ParamTypeEnum type, const char* typeStr) const
{
    auto it = _fetchedParams.find(name);
    if (it != _fetchedParams.end()) {
        // Throwing here keeps the cast below from treating a BooleanParam as a DoubleParam, for
        // example. This differs from the define calls, which answer null on a type clash.
        if (it->second->getType() != type) {
            throw Exception::TypeRequest(name.c_str());
        }
        return static_cast<T*>(it->second);
    }
    OfxParamHandle handle = 0;
    OfxPropertySetHandle props = 0;
    // Fills both handles in one call. A name the host does not know comes back as a failure status
    // and throws here.
    throwSuiteStatusException(
        paramSuite()->paramGetHandle(_paramSetHandle, name.c_str(), &handle, &props));
    // Covers a host that reports success but leaves a handle empty. props is needed for the type
    // check that follows, and handle for the new object.
    if (!handle || !props) {
        throwSuiteStatusException(kOfxStatErrBadHandle);
    }
    // The host's own word on the type, so a boolean is never read through a double pointer.
    if (PropertySet(props).propGetString(kOfxParamPropType) != typeStr) {
        throw Exception::TypeRequest(name.c_str());
    }
    // The constructor can throw, and the map is written only after it succeeds, so a failed fetch
    // leaves no entry behind. The method is const, so this is a pointer to const, as Param stores
    // it.
    T* param = new T(this, name, handle);
    _fetchedParams[name] = param;
    return param;
}

DoubleParam*
ParamSet::fetchDoubleParam(const std::string& name) const
{
    // The class, tag and string must agree here too. The string is compared with the host's type
    // on the first fetch, and the tag with the cached object on later ones.
    return fetchParam<DoubleParam>(name, eDoubleParam, kOfxParamTypeDouble);
}

BooleanParam*
ParamSet::fetchBooleanParam(const std::string& name) const
{
    return fetchParam<BooleanParam>(name, eBooleanParam, kOfxParamTypeBoolean);
}

RGBAParam*
ParamSet::fetchRGBAParam(const std::string& name) const
{
    return fetchParam<RGBAParam>(name, eRGBAParam, kOfxParamTypeRGBA);
}

bool
ParamSet::paramExists(const std::string& name) const
{
    // A name is cached only after the host has supplied its handle, so there is no need to ask
    // again.
    if (_fetchedParams.count(name)) {
        return true;
    }
    OfxParamHandle handle = 0;
    OfxPropertySetHandle props = 0;
    // The status is compared and not thrown, so anything other than kOfxStatOK counts as absent,
    // not just an unknown name. The type is not looked at, so a fetch after a true answer can
    // still throw TypeRequest.
    return paramSuite()->paramGetHandle(_paramSetHandle, name.c_str(), &handle, &props)
        == kOfxStatOK;
}

Param*
ParamSet::getParam(const std::string& name) const
{
    auto it = _fetchedParams.find(name);
    // The caller names no type, so a cached object of any class is a valid answer.
    if (it != _fetchedParams.end()) {
        return it->second;
    }
    OfxParamHandle handle = 0;
    OfxPropertySetHandle props = 0;
    throwSuiteStatusException(
        paramSuite()->paramGetHandle(_paramSetHandle, name.c_str(), &handle, &props));
    // This lookup only serves to learn the type. The chosen fetch call looks up the handle again,
    // then builds and caches the object.
    const std::string type = PropertySet(props).propGetString(kOfxParamPropType);
    // A new parameter class needs a branch here as well as a fetch call. Without the branch,
    // getParam would throw for that type until a typed fetch had put the object in the cache.
    if (type == paramTypeStr(eDoubleParam)) {
        return fetchDoubleParam(name);
    }
    if (type == paramTypeStr(eBooleanParam)) {
        return fetchBooleanParam(name);
    }
    if (type == paramTypeStr(eRGBAParam)) {
        return fetchRGBAParam(name);
    }
    // Types this layer has no class for.
    throw Exception::TypeRequest(name.c_str());
}

void
ParamSet::beginEditBlock(const std::string& name)
{
    throwSuiteStatusException(paramSuite()->paramEditBegin(_paramSetHandle, name.c_str()));
}

void
ParamSet::endEditBlock(void)
{
    // Can throw on a failure status, so a destructor that calls this has to catch.
    throwSuiteStatusException(paramSuite()->paramEditEnd(_paramSetHandle));
}

} // namespace OFX
