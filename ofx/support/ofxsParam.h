// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFXS_PARAM_H
#define NERIVO_OFXS_PARAM_H

// Parameters: descriptors written while describing, and the instance-side objects whose
// values are read at a time. Only the parameter types this code base uses are provided.

#include "ofxsCore.h"

#include <limits.h>
#include <memory>

namespace OFX {

// Tags that tie a descriptor or instance class to its kind of parameter. The define and fetch
// calls compare the tag before a static_cast, so the tag a class passes to its base constructor
// has to match the class. paramTypeStr maps every tag but eDummyParam to a host type string, so a
// new tag needs a case there.
enum ParamTypeEnum {
    eDummyParam,
    eStringParam,
    eIntParam,
    eInt2DParam,
    eInt3DParam,
    eDoubleParam,
    eDouble2DParam,
    eDouble3DParam,
    eRGBParam,
    eRGBAParam,
    eBooleanParam,
    eChoiceParam,
    eStrChoiceParam,
    eCustomParam,
    eGroupParam,
    ePageParam,
    ePushButtonParam,
    eParametricParam
};

// What a double's number stands for, sent to the host as a string by setDoubleType. A value added
// here needs a case in doubleTypeStr, or it is sent as plain.
enum DoubleTypeEnum {
    eDoubleTypePlain,
    eDoubleTypeAngle,
    eDoubleTypeScale,
    eDoubleTypeTime,
    eDoubleTypeAbsoluteTime,
    eDoubleTypeX,
    eDoubleTypeXAbsolute,
    eDoubleTypeY,
    eDoubleTypeYAbsolute,
    eDoubleTypeXY,
    eDoubleTypeXYAbsolute
};

// Units in which a double's default is given. setDefaultCoordinateSystem sends canonical for
// anything other than eCoordinatesNormalised.
enum DefaultCoordinateSystemEnum { eCoordinatesCanonical, eCoordinatesNormalised };

// Passed to setCacheInvalidation, which falls back to the value-change string when neither of the
// other two matches.
enum CacheInvalidationEnum {
    eCacheInvalidateValueChange,
    eCacheInvalidateValueChangeToEnd,
    eCacheInvalidateValueAll
};

enum KeySearchEnum { eKeySearchBackwards, eKeySearchNear, eKeySearchForwards };

class ParamSetDescriptor;
class ParamSet;

// ---------------------------------------------------------------------------------------------
// Descriptors

class ParamDescriptor {
protected:
    // Protected, so descriptors are created by ParamSetDescriptor or through a derived class.
    // props is the handle the host gave back when the parameter was defined, or null for the
    // layout markers.
    ParamDescriptor(const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props);
    friend class ParamSetDescriptor;

public:
    // Virtual because ParamSetDescriptor deletes its descriptors through this base type.
    virtual ~ParamDescriptor();

    const std::string& getName(void) const { return _paramName; }
    ParamTypeEnum getType(void) const { return _paramType; }
    const PropertySet& getPropertySet(void) const { return _paramProps; }
    // Lets callers set properties that have no setter here. Changes go straight to the host's set.
    PropertySet& getPropertySet(void) { return _paramProps; }

    void setLabel(const std::string& label);
    void setLabels(
        const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setHint(const std::string& hint);
    void setScriptName(const std::string& name);
    void setIsSecret(bool v);
    void setEnabled(bool v);

protected:
    std::string _paramName;
    ParamTypeEnum _paramType;
    // Wraps the host's handle. The setters write through it and the descriptor keeps no copy of
    // what they wrote, so there is no second state to keep in step.
    PropertySet _paramProps;

private:
    // Each descriptor has a single owner, the set that defined it, and is passed around by pointer
    // or reference.
    ParamDescriptor(const ParamDescriptor&) = delete;
    ParamDescriptor& operator=(const ParamDescriptor&) = delete;
};

/// Stands for the page layout markers (skip a row or a column); it defines nothing with the host.
class DummyParamDescriptor : public ParamDescriptor {
public:
    // The null property handle means there is no host set behind this object. It is useful for its
    // name, which addChild writes into a page, and the property setters should not be called on
    // it.
    DummyParamDescriptor(const std::string& name)
        : ParamDescriptor(name, eDummyParam, 0)
    {
    }
};

// Settings for parameters that hold a value. Pages derive from ParamDescriptor directly, so they
// cannot be given an animation or undo setting by mistake.
class ValueParamDescriptor : public ParamDescriptor {
protected:
    ValueParamDescriptor(const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props)
        : ParamDescriptor(name, type, props)
    {
    }

public:
    void setAnimates(bool v);
    void setIsPersistant(bool v);
    void setEvaluateOnChange(bool v);
    void setCanUndo(bool v);
    void setCacheInvalidation(CacheInvalidationEnum v);
};

// Settings that do not depend on how many doubles a parameter has. Defaults and ranges do, so they
// sit in the derived class. RGBA parameters derive from ValueParamDescriptor and have none of
// these.
class BaseDoubleParamDescriptor : public ValueParamDescriptor {
protected:
    BaseDoubleParamDescriptor(
        const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, type, props)
    {
    }

public:
    void setDoubleType(DoubleTypeEnum v);
    void setDefaultCoordinateSystem(DefaultCoordinateSystemEnum v);
    void setIncrement(double v);
    void setDigits(int v);
};

class DoubleParamDescriptor : public BaseDoubleParamDescriptor {
protected:
    DoubleParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : BaseDoubleParamDescriptor(name, eDoubleParam, props)
    {
    }
    // The constructor is protected, and this lets defineParamDescriptor create the object with
    // new.
    friend class ParamSetDescriptor;

public:
    void setShowTimeMarker(bool v);
    void setDefault(double v);
    // Limits of the value itself, held in other properties than the display range. For a value
    // allowed from 0 to 100 but shown from 0 to 10, call setRange(0, 100) and setDisplayRange(0,
    // 10).
    void setRange(double min, double max);
    void setDisplayRange(double min, double max);
};

class BooleanParamDescriptor : public ValueParamDescriptor {
protected:
    BooleanParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eBooleanParam, props)
    {
    }
    friend class ParamSetDescriptor;

public:
    void setDefault(bool v);
};

// Four doubles under one parameter name. Wherever a property is indexed, r, g, b and a are
// elements 0, 1, 2 and 3, both here and in RGBAParam::getDefault.
class RGBAParamDescriptor : public ValueParamDescriptor {
protected:
    RGBAParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eRGBAParam, props)
    {
    }
    friend class ParamSetDescriptor;

public:
    void setDimensionLabels(
        const std::string& r, const std::string& g, const std::string& b, const std::string& a);
    void setDefault(double r, double g, double b, double a);
    // All four minima come first, then the four maxima, not min and max in pairs. setRange(0, 0,
    // 0, 0, 4, 4, 4, 1) limits the colours to 4 and alpha to 1.
    void setRange(double minR, double minG, double minB, double minA, double maxR, double maxG,
        double maxB, double maxA);
    void setDisplayRange(double minR, double minG, double minB, double minA, double maxR,
        double maxG, double maxB, double maxA);
};

// Holds no value of its own. It refers to its children by name, in a host property that has one
// element per child.
class PageParamDescriptor : public ParamDescriptor {
protected:
    PageParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ParamDescriptor(name, ePageParam, props)
    {
    }
    friend class ParamSetDescriptor;

public:
    /// Appends p to the page's children, in call order.
    void addChild(const ParamDescriptor& p);

    // Pass these to addChild between real children to place a layout marker. They are shared by
    // all pages and belong to no ParamSetDescriptor.
    static DummyParamDescriptor gSkipRow;
    static DummyParamDescriptor gSkipColumn;
};

/// The parameters of an effect descriptor. Owns every descriptor it defines.
class ParamSetDescriptor {
protected:
    // Starts with a null handle. setParamSetHandle has to run before the first define, because
    // paramDefine is given that handle.
    ParamSetDescriptor(void);
    void setParamSetHandle(OfxParamSetHandle h);

public:
    virtual ~ParamSetDescriptor();

    OfxParamSetHandle getParamSetHandle(void) { return _paramSetHandle; }
    // Answers null for a name that was not defined through this object. The host is not asked.
    ParamDescriptor* getParamDescriptor(const std::string& name) const;

    /// Each define answers the earlier descriptor when the name was defined with the same
    /// type, and NULL when it was defined with another type.
    DoubleParamDescriptor* defineDoubleParam(const std::string& name);
    BooleanParamDescriptor* defineBooleanParam(const std::string& name);
    RGBAParamDescriptor* defineRGBAParam(const std::string& name);
    PageParamDescriptor* definePageParam(const std::string& name);

    // Appends p to the page order, so the order of the calls is the order of the pages.
    void setPageParamOrder(PageParamDescriptor& p);

private:
    // T and type must belong together, since an existing entry is cast to T on the strength of
    // type alone. The body is in the .cpp file, so a new kind of parameter needs its public define
    // call there.
    template <class T>
    T* defineParamDescriptor(const std::string& name, ParamTypeEnum type, const char* typeStr);

    // A copy would hold the same raw pointers, and both destructors would delete them.
    ParamSetDescriptor(const ParamSetDescriptor&) = delete;
    ParamSetDescriptor& operator=(const ParamSetDescriptor&) = delete;

    // Owns the descriptors. Entries are not removed before the set is destroyed, so pointers
    // returned by the define calls stay valid until then.
    std::map<std::string, ParamDescriptor*> _definedParams;
    OfxParamSetHandle _paramSetHandle;
    PropertySet _paramSetProps;
};

// ---------------------------------------------------------------------------------------------
// Instances

class Param {
protected:
    // Asks the host for the parameter's property set, so construction can throw. handle must
    // already be a valid handle from the host.
    Param(const ParamSet* paramSet, const std::string& name, ParamTypeEnum type,
        OfxParamHandle handle);
    friend class ParamSet;

public:
    virtual ~Param();

    const std::string& getName(void) const { return _paramName; }
    ParamTypeEnum getType(void) const { return _paramType; }
    OfxParamHandle getHandle(void) const { return _paramHandle; }
    const PropertySet& getPropertySet(void) const { return _paramProps; }
    PropertySet& getPropertySet(void) { return _paramProps; }

    void setLabel(const std::string& label);
    void setLabels(
        const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setHint(const std::string& hint);
    void setEnabled(bool v);
    void setIsSecret(bool v);
    std::string getLabel(void) const;
    std::string getHint(void) const;
    bool getIsEnable(void) const;
    bool getIsSecret(void) const;

protected:
    std::string _paramName;
    ParamTypeEnum _paramType;
    PropertySet _paramProps;
    OfxParamHandle _paramHandle;
    // The set that fetched this object and owns it, so it is not deleted from here.
    const ParamSet* _paramSet;

private:
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;
};

class ValueParam : public Param {
protected:
    ValueParam(const ParamSet* paramSet, const std::string& name, ParamTypeEnum type,
        OfxParamHandle handle)
        : Param(paramSet, name, type, handle)
    {
    }

public:
    bool getIsAnimating(void) const;
    unsigned int getNumKeys(void);
};

class BaseDoubleParam : public ValueParam {
protected:
    BaseDoubleParam(const ParamSet* paramSet, const std::string& name, ParamTypeEnum type,
        OfxParamHandle handle)
        : ValueParam(paramSet, name, type, handle)
    {
    }
};

class DoubleParam : public BaseDoubleParam {
protected:
    DoubleParam(const ParamSet* paramSet, const std::string& name, OfxParamHandle handle)
        : BaseDoubleParam(paramSet, name, eDoubleParam, handle)
    {
    }
    friend class ParamSet;

public:
    void getValue(double& v);
    // With the result returned by value, a host failure can only show as the exception thrown by
    // the overload that takes a reference. The other by-value forms work the same way.
    double getValue(void)
    {
        double v;
        getValue(v);
        return v;
    }
    void getValueAtTime(double t, double& v);
    double getValueAtTime(double t)
    {
        double v;
        getValueAtTime(t, v);
        return v;
    }
    void getDefault(double& v);
    double getDefault(void)
    {
        double v;
        getDefault(v);
        return v;
    }
    void getRange(double& min, double& max);
    void getDisplayRange(double& min, double& max);
    void setValue(double v);
    void setValueAtTime(double t, double v);
    void differentiate(double t, double& v);
    double differentiate(double t)
    {
        double v;
        differentiate(t, v);
        return v;
    }
    void integrate(double t1, double t2, double& v);
    double integrate(double t1, double t2)
    {
        double v;
        integrate(t1, t2, v);
        return v;
    }
};

// Callers see bool while the host exchanges int. The getters turn any non-zero value into true,
// and the setters send 1 or 0.
class BooleanParam : public ValueParam {
protected:
    BooleanParam(const ParamSet* paramSet, const std::string& name, OfxParamHandle handle)
        : ValueParam(paramSet, name, eBooleanParam, handle)
    {
    }
    friend class ParamSet;

public:
    void getValue(bool& v);
    bool getValue(void)
    {
        bool v;
        getValue(v);
        return v;
    }
    void getValueAtTime(double t, bool& v);
    bool getValueAtTime(double t)
    {
        bool v;
        getValueAtTime(t, v);
        return v;
    }
    void getDefault(bool& v);
    bool getDefault(void)
    {
        bool v;
        getDefault(v);
        return v;
    }
    void setValue(bool v);
    void setValueAtTime(double t, bool v);
};

// Has no by-value getters, since each read gives four results. They are always passed in the order
// r, g, b, a.
class RGBAParam : public ValueParam {
protected:
    RGBAParam(const ParamSet* paramSet, const std::string& name, OfxParamHandle handle)
        : ValueParam(paramSet, name, eRGBAParam, handle)
    {
    }
    friend class ParamSet;

public:
    void getValue(double& r, double& g, double& b, double& a);
    void getValueAtTime(double t, double& r, double& g, double& b, double& a);
    void getDefault(double& r, double& g, double& b, double& a);
    void setValue(double r, double g, double b, double a);
    void setValueAtTime(double t, double r, double g, double b, double a);
};

/// The parameters of an effect instance. Fetched objects are cached by name and owned here.
class ParamSet {
protected:
    // Like the descriptor set, this has a null handle until setParamSetHandle is called, which
    // must come before any fetch.
    ParamSet(void);
    void setParamSetHandle(OfxParamSetHandle h);

public:
    virtual ~ParamSet();

    /// Each fetch throws Exception::TypeRequest when the parameter has another type and a
    /// suite exception when the host has no such parameter.
    DoubleParam* fetchDoubleParam(const std::string& name) const;
    BooleanParam* fetchBooleanParam(const std::string& name) const;
    RGBAParam* fetchRGBAParam(const std::string& name) const;

    // Answers false where a fetch would throw, so callers can test for an optional parameter
    // first.
    bool paramExists(const std::string& name) const;
    // For callers that do not know the type. The object is built as the class that fits the host's
    // type and returned through its base.
    Param* getParam(const std::string& name) const;

    // Needs a matching endEditBlock, also when an exception leaves the code in between, because
    // nothing here closes the block by itself.
    void beginEditBlock(const std::string& name);
    void endEditBlock(void);

    const PropertySet& getParamSetProps(void) const { return _paramSetProps; }
    PropertySet& getParamSetProps(void) { return _paramSetProps; }

private:
    template <class T>
    T* fetchParam(const std::string& name, ParamTypeEnum type, const char* typeStr) const;

    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    // Mutable because the const fetch calls add to it. One name maps to one object, so repeated
    // fetches give the same pointer.
    mutable std::map<std::string, Param*> _fetchedParams;
    OfxParamSetHandle _paramSetHandle;
    PropertySet _paramSetProps;
};

} // namespace OFX

#endif
