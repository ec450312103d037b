// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFXS_IMAGE_EFFECT_H
#define NERIVO_OFXS_IMAGE_EFFECT_H

// Image effects: the factory machinery behind the two exported entry points, effect and clip
// descriptors, clips, images, action arguments, and the ImageEffect base that instances derive
// from. The action dispatch lives in the matching source file.

#include "ofxParametricParam.h"
#include "ofxProgress.h"
#include "ofxTimeLine.h"
#include "ofxsMessage.h"
#include "ofxsParam.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace OFX {

// Declares the C++ layer between the host's C action calls and a plug-in's effect classes. A call
// enters through a static function that exists once per factory type, and goes on to one shared
// dispatch together with that factory's UID. Descriptors record what an effect offers, including
// the property names under which answers about its clips are later written. A running instance
// works the other way: the effect fetches clips and keeps them, while clips fetch images that the
// caller must delete. The host description may be consulted only between the first load and the
// last unload.
enum ContextEnum {
    eContextNone,
    eContextGenerator,
    eContextFilter,
    eContextTransition,
    eContextPaint,
    eContextGeneral,
    eContextRetimer
};

// The host names depths with strings, so these values have to be translated in both directions.
// eBitDepthCustom has no standard string, which is why ImageEffectDescriptor::addSupportedBitDepth
// adds nothing for it.
enum BitDepthEnum {
    eBitDepthNone,
    eBitDepthUByte,
    eBitDepthUShort,
    eBitDepthHalf,
    eBitDepthFloat,
    eBitDepthCustom
};

// ePixelComponentCustom says only that the layout is not one of the standard ones. The actual name
// is a string, which ClipDescriptor takes through its second addSupportedComponent overload.
enum PixelComponentEnum {
    ePixelComponentNone,
    ePixelComponentRGBA,
    ePixelComponentRGB,
    ePixelComponentAlpha,
    ePixelComponentCustom
};

// eImageOpaque is pinned to 0, so a zeroed value reads as opaque.
enum PreMultiplicationEnum { eImageOpaque = 0, eImagePreMultiplied, eImageUnPreMultiplied };

// One enum serves several questions: the field an image holds, the field to render, a clip's field
// order and the output fielding. Not every value makes sense for each of them.
enum FieldEnum { eFieldNone, eFieldBoth, eFieldLower, eFieldUpper, eFieldSingle, eFieldDoubled };

// Kept apart from FieldEnum so that setFieldExtraction accepts only these three choices.
enum FieldExtractionEnum { eFieldExtractBoth, eFieldExtractSingle, eFieldExtractDoubled };

// A promise to the host about concurrent render calls: one at a time over all instances, one at a
// time per instance, or no limit. Raising the level means that state shared by renders needs its
// own locking.
enum RenderSafetyEnum { eRenderUnsafe, eRenderInstanceSafe, eRenderFullySafe };

enum NativeOriginEnum { eNativeOriginBottomLeft, eNativeOriginTopLeft, eNativeOriginCenter };

// The factories, clips and effects refer to each other, so these names are needed before the full
// definitions. Only pointers and references to them can be used until then.
class ImageEffectDescriptor;
class ImageEffect;
class Clip;

// ---------------------------------------------------------------------------------------------
// Factories

class PluginFactory {
public:
    // Empty bodies make load and unload optional for a factory that derives directly. One declared
    // with mDeclarePluginFactory always redeclares both.
    virtual void load() { }
    virtual void unload() { }
    virtual void describe(OFX::ImageEffectDescriptor& desc) = 0;
    // Runs per context, after the general describe. Clips and parameters belong here when they
    // depend on the context, for example a generator that needs no source clip.
    virtual void describeInContext(OFX::ImageEffectDescriptor& desc, ContextEnum context) = 0;
    // The handle identifies the new instance to the host and has to reach the ImageEffect
    // constructor, which takes nothing else.
    virtual ImageEffect* createInstance(OfxImageEffectHandle handle, ContextEnum context) = 0;
    virtual const std::string& getID() const = 0;
    // Unlike getID, this must tell apart two versions of the same effect, because it is the key
    // that the shared dispatch receives.
    virtual const std::string& getUID() const = 0;
    virtual unsigned int getMajorVersion() const = 0;
    virtual unsigned int getMinorVersion() const = 0;
    virtual OfxPluginEntryPoint* getMainEntry() = 0;
};

// Holds plain pointers: destroying or clearing the array does not delete the factories.
typedef std::vector<PluginFactory*> PluginFactoryArray;

namespace Plugin {
/// Defined by the plug-in: appends one factory per effect that the library holds.
void getPluginIDs(OFX::PluginFactoryArray& id);
} // namespace Plugin

namespace Private {
/// The one action dispatch behind every factory's main entry; plugname is the factory's UID.
OfxStatus mainEntryStr(const char* actionRaw, const void* handleRaw, OfxPropertySetHandle inArgsRaw,
    OfxPropertySetHandle outArgsRaw, const char* plugname);
} // namespace Private

/// Gives each factory type its own static main entry, which passes the factory's UID along.
template <class FACTORY> class FactoryMainEntryHelper {
protected:
    const std::string& getHelperID() const { return _id; }
    unsigned int getHelperMajorVersion() const { return _maj; }
    unsigned int getHelperMinorVersion() const { return _min; }

    // Converts a version number to decimal text for the UID.
    std::string toString(unsigned int val)
    {
        std::ostringstream ss;
        ss << val;
        return ss.str();
    }

    FactoryMainEntryHelper(const std::string& id, unsigned int maj, unsigned int min)
        : _id(id)
        , _maj(maj)
        , _min(min)
    {
        // The main entry is static, so only one factory object per FACTORY type can work.
        assert(_uid.empty());
        // The version digits follow the identifier without a separator: an id of "demo" with
        // version 2.1 gives "demo21". The dispatch looks at this exact text, so it must not change
        // once the host can call the entry.
        _uid = id + toString(maj) + toString(min);
    }

    const std::string& getHelperUID() const { return _uid; }

    // The host's C signature has no room for a user pointer, so the function itself has to say
    // which factory is meant. Each FACTORY instantiates its own copy, with its own _uid to pass
    // on.
    static OfxStatus mainEntry(
        const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out)
    {
        return OFX::Private::mainEntryStr(action, handle, in, out, _uid.c_str());
    }

    // Static because mainEntry has no object to read from; the constructor fills it. The other
    // fields belong to the object.
    static std::string _uid;
    std::string _id;
    unsigned int _maj;
    unsigned int _min;
};

// Each FACTORY type gets its own string here. It starts empty, which is what the constructor's
// assertion relies on.
template <class FACTORY> std::string FactoryMainEntryHelper<FACTORY>::_uid;

// Joins the static entry to the virtual PluginFactory interface. FACTORY is the deriving class
// itself, so two effects never share an entry or a UID.
template <class FACTORY>
class PluginFactoryHelper : public FactoryMainEntryHelper<FACTORY>, public PluginFactory {
public:
    PluginFactoryHelper(const std::string& id, unsigned int maj, unsigned int min)
        : FactoryMainEntryHelper<FACTORY>(id, maj, min)
    {
    }
    // The base depends on a template parameter, so an unqualified mainEntry would not be found;
    // the same holds for the getters below. The name decays to a function pointer that needs no
    // factory object when called.
    OfxPluginEntryPoint* getMainEntry() { return FactoryMainEntryHelper<FACTORY>::mainEntry; }
    const std::string& getID() const { return FactoryMainEntryHelper<FACTORY>::getHelperID(); }
    const std::string& getUID() const { return FactoryMainEntryHelper<FACTORY>::getHelperUID(); }
    unsigned int getMajorVersion() const
    {
        return FactoryMainEntryHelper<FACTORY>::getHelperMajorVersion();
    }
    unsigned int getMinorVersion() const
    {
        return FactoryMainEntryHelper<FACTORY>::getHelperMinorVersion();
    }
};

// LOADFUNCDEF and UNLOADFUNCDEF are pasted directly after the declarations. Pass {} for an empty
// body, or leave the argument empty and define the function elsewhere. The describe functions and
// createInstance are only declared, so the plug-in must define them. The macro ends without a
// semicolon, which the user adds.
#define mDeclarePluginFactory(CLASS, LOADFUNCDEF, UNLOADFUNCDEF)                                   \
    class CLASS : public OFX::PluginFactoryHelper<CLASS> {                                         \
    public:                                                                                        \
        CLASS(const std::string& id, unsigned int verMaj, unsigned int verMin)                     \
            : OFX::PluginFactoryHelper<CLASS>(id, verMaj, verMin)                                  \
        {                                                                                          \
        }                                                                                          \
        virtual void load() LOADFUNCDEF;                                                           \
        virtual void unload() UNLOADFUNCDEF;                                                       \
        virtual void describe(OFX::ImageEffectDescriptor& desc);                                   \
        virtual void describeInContext(                                                            \
            OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context);                           \
        virtual OFX::ImageEffect* createInstance(                                                  \
            OfxImageEffectHandle handle, OFX::ContextEnum context);                                \
    }

// ---------------------------------------------------------------------------------------------
// Host

/// What the host said about itself on load.
struct ImageEffectHostDescription {
    // The defaults describe a minimal host: API 1.0 with no optional feature. A property that is
    // never filled in therefore reads as unsupported.
    int APIVersionMajor = 1;
    int APIVersionMinor = 0;
    std::string hostName;
    std::string hostLabel;
    int versionMajor = 0;
    int versionMinor = 0;
    int versionMicro = 0;
    std::string versionLabel;
    bool hostIsBackground = false;
    bool supportsOverlays = false;
    bool supportsMultiResolution = false;
    bool supportsTiles = false;
    bool temporalClipAccess = false;
    bool supportsMultipleClipDepths = false;
    bool supportsMultipleClipPARs = false;
    bool supportsSetableFrameRate = false;
    bool supportsSetableFielding = false;
    int sequentialRender = 0;
    bool supportsStringAnimation = false;
    bool supportsCustomInteract = false;
    bool supportsChoiceAnimation = false;
    bool supportsStrChoice = false;
    bool supportsStrChoiceAnimation = false;
    bool supportsBooleanAnimation = false;
    bool supportsCustomAnimation = false;
    bool supportsParametricAnimation = false;
    bool supportsRenderQualityDraft = false;
    // A bare pointer that this struct neither owns nor releases.
    void* osHandle = nullptr;
    int maxParameters = -1;
    int maxPages = -1;
    int pageRowCount = 0;
    int pageColumnCount = 0;
    NativeOriginEnum nativeOrigin = eNativeOriginBottomLeft;
    // These lists start empty, which means that nothing is supported until they are filled.
    std::vector<PixelComponentEnum> _supportedComponents;
    std::vector<ContextEnum> _supportedContexts;
    std::vector<BitDepthEnum> _supportedPixelDepths;
    // These flags concern optional suites and parametric parameters. Check them before using such
    // a feature, since a missing suite gives no function table to call.
    bool supportsProgressSuite = false;
    bool supportsTimeLineSuite = false;
    bool supportsMessageSuiteV2 = false;
    bool supportsParametricParameter = false;

    bool supportsPixelComponent(PixelComponentEnum component) const;
    bool supportsBitDepth(BitDepthEnum depth) const;
    bool supportsContext(ContextEnum context) const;
};

/// Valid between the first load and the last unload.
ImageEffectHostDescription* getImageEffectHostDescription(void);

/// A host suite, or NULL when optional and missing; a missing required suite throws
/// Exception::HostInadequate.
void* fetchSuite(const char* suiteName, int suiteVersion, bool optional = false);

// ---------------------------------------------------------------------------------------------
// Descriptors

class ClipDescriptor {
protected:
    // Protected, with ImageEffectDescriptor as a friend, so that clips come from defineClip and a
    // name cannot get a second descriptor by accident.
    ClipDescriptor(const std::string& name, OfxPropertySetHandle props);
    friend class ImageEffectDescriptor;

public:
    const std::string& getName(void) const { return _clipName; }
    const PropertySet& getPropertySet() const { return _clipProps; }
    PropertySet& getPropertySet() { return _clipProps; }

    void setLabel(const std::string& label);
    void setLabels(
        const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setFieldExtraction(FieldExtractionEnum v);
    /// Appends; ePixelComponentCustom adds nothing.
    void addSupportedComponent(PixelComponentEnum v);
    // Takes the host's component string as it is, which is the way to offer a custom layout.
    void addSupportedComponent(const std::string& comp);
    void setTemporalClipAccess(bool v);
    void setOptional(bool v);
    void setSupportsTiles(bool v);
    void setIsMask(bool v);

protected:
    std::string _clipName;
    PropertySet _clipProps;
};

// Also a ParamSetDescriptor, so parameters and clips are defined on the same object.
class ImageEffectDescriptor : public ParamSetDescriptor {
public:
    ImageEffectDescriptor(OfxImageEffectHandle handle);
    virtual ~ImageEffectDescriptor();

    const PropertySet& getPropertySet() const { return _effectProps; }
    PropertySet& getPropertySet() { return _effectProps; }

    void setLabel(const std::string& label);
    void setLabels(
        const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setVersion(int major, int minor, int micro, int build, const std::string& versionLabel);
    void setPluginGrouping(const std::string& group);
    void setPluginDescription(const std::string& description);
    /// Appends; eContextNone adds nothing.
    void addSupportedContext(ContextEnum v);
    /// Appends; eBitDepthCustom adds nothing.
    void addSupportedBitDepth(BitDepthEnum v);
    void setSingleInstance(bool v);
    void setHostFrameThreading(bool v);
    void setSupportsMultiResolution(bool v);
    void setSupportsTiles(bool v);
    void setTemporalClipAccess(bool v);
    void setRenderTwiceAlways(bool v);
    void setSupportsMultipleClipDepths(bool v);
    void setSupportsMultipleClipPARs(bool v);
    void setRenderThreadSafety(RenderSafetyEnum v);
    // Tells the host that changing this parameter can change the clip preferences, so that it asks
    // for them again. Without it, preferences that depend on the parameter can go stale.
    void addClipPreferencesSlaveParam(ParamDescriptor& p);

    /// Defines a clip once; a repeated name answers the same descriptor.
    ClipDescriptor* defineClip(const std::string& name);

    // Names of the per-clip properties of the clip-preference, region-of-interest and
    // frames-needed actions, keyed by clip name.
    const std::map<std::string, std::string>& getClipComponentPropNames() const
    {
        return _clipComponentsPropNames;
    }
    const std::map<std::string, std::string>& getClipDepthPropNames() const
    {
        return _clipDepthPropNames;
    }
    const std::map<std::string, std::string>& getClipPARPropNames() const
    {
        return _clipPARPropNames;
    }
    const std::map<std::string, std::string>& getClipROIPropNames() const
    {
        return _clipROIPropNames;
    }
    const std::map<std::string, std::string>& getClipFrameRangePropNames() const
    {
        return _clipFrameRangePropNames;
    }

protected:
    OfxImageEffectHandle _effectHandle;
    PropertySet _effectProps;
    // Keyed by clip name; this is what lets a repeated defineClip answer the existing descriptor.
    std::map<std::string, ClipDescriptor*> _definedClips;
    // Five maps with the same key, the clip name, and one property name per clip as value. The
    // getters return references to the live maps, not copies.
    std::map<std::string, std::string> _clipComponentsPropNames;
    std::map<std::string, std::string> _clipDepthPropNames;
    std::map<std::string, std::string> _clipPARPropNames;
    std::map<std::string, std::string> _clipROIPropNames;
    std::map<std::string, std::string> _clipFrameRangePropNames;
};

// ---------------------------------------------------------------------------------------------
// Images

class ImageBase {
public:
    ImageBase(OfxPropertySetHandle props);
    // Virtual, so deleting an Image through an ImageBase pointer still runs the Image destructor.
    virtual ~ImageBase();

    const PropertySet& getPropertySet() const { return _imageProps; }
    PropertySet& getPropertySet() { return _imageProps; }

    // These getters answer from fields and do not ask the host. Changing a property through
    // getPropertySet leaves them as they were.
    BitDepthEnum getPixelDepth(void) const { return _pixelDepth; }
    PixelComponentEnum getPixelComponents(void) const { return _pixelComponents; }
    int getPixelComponentCount(void) const { return _pixelComponentCount; }
    PreMultiplicationEnum getPreMultiplication(void) const { return _preMultiplication; }
    const OfxPointD& getRenderScale(void) const { return _renderScale; }
    double getPixelAspectRatio(void) const { return _pixelAspectRatio; }
    const OfxRectI& getRegionOfDefinition(void) const { return _regionOfDefinition; }
    const OfxRectI& getBounds(void) const { return _bounds; }
    int getRowBytes(void) const { return _rowBytes; }
    FieldEnum getField(void) const { return _field; }
    const std::string& getUniqueIdentifier(void) const { return _uniqueID; }

protected:
    PropertySet _imageProps;
    // Signed step in bytes from one row to the next one up. A packed row of 100 RGBA float pixels
    // takes 100 * 4 * 4 = 1600 bytes, so rows stored top down give -1600. Rows may also be padded,
    // so never derive the step from the width.
    int _rowBytes;
    // In pixels, with x2 and y2 exclusive: x1 = 10 and x2 = 110 hold 100 columns, the last being
    // 109. This is the memory that exists, which can be smaller than the region of definition.
    OfxRectI _bounds;
    OfxRectI _regionOfDefinition;
    double _pixelAspectRatio;
    PixelComponentEnum _pixelComponents;
    int _pixelComponentCount;
    BitDepthEnum _pixelDepth;
    int _pixelBytes;
    PreMultiplicationEnum _preMultiplication;
    OfxPointD _renderScale;
    FieldEnum _field;
    std::string _uniqueID;

private:
    // Copying is forbidden because deleting an Image returns it to the host, and a copy would
    // return the same image twice.
    ImageBase(const ImageBase&) = delete;
    ImageBase& operator=(const ImageBase&) = delete;
};

/// An image fetched from a clip. Deleting it hands it back to the host.
class Image : public ImageBase {
public:
    Image(OfxPropertySetHandle props);
    virtual ~Image();

    void* getPixelData(void) { return _pixelData; }
    const void* getPixelData(void) const { return _pixelData; }

    /// The address of pixel (x, y), or NULL outside the bounds. Row bytes may be negative
    /// (rows stored top down), so the offset is computed signed.
    void* getPixelAddress(int x, int y);
    const void* getPixelAddress(int x, int y) const;

protected:
    // Points into memory that the host owns, so it is dead once the Image is deleted. In a GPU
    // render it is a device handle or address, which CPU code must not dereference.
    void* _pixelData;
};

// ---------------------------------------------------------------------------------------------
// Clips

class Clip {
protected:
    // Only ImageEffect, as a friend, or a derived class can construct a clip. Others go through
    // fetchClip.
    Clip(ImageEffect* effect, const std::string& name, OfxImageClipHandle handle,
        OfxPropertySetHandle props);
    friend class ImageEffect;

public:
    const std::string& name(void) const { return _clipName; }
    OfxImageClipHandle getHandle() { return _clipHandle; }
    const PropertySet& getPropertySet() const { return _clipProps; }
    PropertySet& getPropertySet() { return _clipProps; }

    // Unlike ImageBase, a clip keeps no fields for these answers.
    BitDepthEnum getPixelDepth(void) const;
    PixelComponentEnum getPixelComponents(void) const;
    int getPixelComponentCount(void) const;
    PreMultiplicationEnum getPreMultiplication(void) const;
    bool isConnected(void) const;
    FieldEnum getFieldOrder(void) const;
    double getPixelAspectRatio(void) const;
    double getFrameRate(void) const;
    OfxRangeD getFrameRange(void) const;
    OfxRectD getRegionOfDefinition(double t);

    /// NULL when the host has no image at t; the caller owns the result.
    Image* fetchImage(double t);
    // bounds is in canonical coordinates, while Image::getBounds is in pixels.
    Image* fetchImage(double t, const OfxRectD& bounds);
    Image* fetchImage(double t, const OfxRectD* bounds)
    {
        // A null bounds asks for the image without a region; otherwise the rectangle is forwarded
        // to the reference overload.
        return bounds ? fetchImage(t, *bounds) : fetchImage(t);
    }

protected:
    std::string _clipName;
    PropertySet _clipProps;
    OfxImageClipHandle _clipHandle;
    ImageEffect* _effect;

private:
    Image* fetchImageRegion(double t, const OfxRectD* region);
};

// ---------------------------------------------------------------------------------------------
// Action arguments

struct RenderArguments {
    // No field has a default, so code that builds one of these argument structs must set them all.
    double time;
    // Scales canonical coordinates to the pixels of renderWindow. With a scale of 0.5 and square
    // pixels, canonical x = 100 is pixel 50, so parameters given as distances must be scaled too.
    OfxPointD renderScale;
    OfxRectI renderWindow;
    FieldEnum fieldToRender;
    // Each flag goes with the queue or stream pointer of the same API below; look at the flag
    // before using the pointer. The void* types keep the GPU headers out of this one.
    bool isEnabledOpenCLRender;
    bool isEnabledCudaRender;
    bool isEnabledMetalRender;
    void* pOpenCLCmdQ;
    void* pCudaStream;
    void* pMetalCmdQ;
    bool sequentialRenderStatus;
    bool interactiveRenderStatus;
    bool renderQualityDraft;
};

// Opens a sequence of renders. The range and step are given only here, so an effect that needs
// them at the end must store them.
struct BeginSequenceRenderArguments {
    OfxRangeD frameRange;
    double frameStep;
    bool isInteractive;
    OfxPointD renderScale;
    bool isEnabledOpenCLRender;
    bool isEnabledCudaRender;
    bool isEnabledMetalRender;
    void* pOpenCLCmdQ;
    void* pCudaStream;
    void* pMetalCmdQ;
    bool sequentialRenderStatus;
    bool interactiveRenderStatus;
};

// Closes the sequence; anything set up in beginSequenceRender can be released now.
struct EndSequenceRenderArguments {
    bool isInteractive;
    OfxPointD renderScale;
    bool isEnabledOpenCLRender;
    bool isEnabledCudaRender;
    bool isEnabledMetalRender;
    void* pOpenCLCmdQ;
    void* pCudaStream;
    void* pMetalCmdQ;
    bool sequentialRenderStatus;
    bool interactiveRenderStatus;
};

struct RegionsOfInterestArguments {
    double time;
    OfxPointD renderScale;
    // The part of the output that is wanted, in canonical coordinates. The effect answers with the
    // area that it needs from each input.
    OfxRectD regionOfInterest;
};

struct IsIdentityArguments {
    double time;
    OfxPointD renderScale;
    OfxRectI renderWindow;
    FieldEnum fieldToRender;
};

struct RegionOfDefinitionArguments {
    double time;
    OfxPointD renderScale;
};

struct FramesNeededArguments {
    double time;
};

struct InstanceChangedArgs {
    InstanceChangeReason reason;
    double time;
    OfxPointD renderScale;
};

// Describes two neighbouring keys and a position between them: amount runs from 0 at keytime1 to 1
// at keytime2. The result must use the same text encoding as the two values.
struct InterpolateCustomArgs {
    double time;
    std::string value1;
    std::string value2;
    double keytime1;
    double keytime2;
    double amount;
};

// The effect answers through this interface, once per input clip, and need not know how the answer
// reaches the host. FramesNeededSetter works the same way.
class RegionOfInterestSetter {
public:
    virtual void setRegionOfInterest(const Clip& clip, const OfxRectD& RoI) = 0;
};

class FramesNeededSetter {
public:
    virtual void setFramesNeeded(const Clip& clip, const OfxRangeD& range) = 0;
};

/// Writes the answers of the clip-preferences action into its out-arguments.
class ClipPreferencesSetter {
public:
    ClipPreferencesSetter(OfxPropertySetHandle outArgs, const ImageEffectDescriptor& descriptor);

    void setClipComponents(Clip& clip, PixelComponentEnum comps);
    void setClipBitDepth(Clip& clip, BitDepthEnum bitDepth);
    void setPixelAspectRatio(Clip& clip, double PAR);
    void setOutputFrameRate(double v);
    void setOutputPremultiplication(PreMultiplicationEnum v);
    void setOutputHasContinousSamples(bool v);
    void setOutputFrameVarying(bool v);
    void setOutputFielding(FieldEnum v);
    bool didSomething(void) const { return _doneSomething; }

private:
    // Takes one of the descriptor's name maps and the clip whose entry is wanted.
    const std::string& propNameFor(
        const std::map<std::string, std::string>& names, const Clip& clip) const;

    PropertySet _outArgs;
    // A reference, not a copy, so the descriptor must outlive the setter.
    const ImageEffectDescriptor& _descriptor;
    bool _doneSomething;
};

// ---------------------------------------------------------------------------------------------
// Effect instances

class ImageEffect : public ParamSet {
public:
    ImageEffect(OfxImageEffectHandle handle);
    virtual ~ImageEffect();

    const PropertySet& getPropertySet() const { return _effectProps; }
    PropertySet& getPropertySet() { return _effectProps; }
    // Memory::allocate uses this handle to charge host memory to the effect.
    OfxImageEffectHandle getHandle(void) const { return _effectHandle; }
    ContextEnum getContext(void) const { return _context; }

    /// Cached per name and owned by the effect.
    Clip* fetchClip(const std::string& name);

    /// True when the host asks for the current render to stop.
    bool abort(void) const;

    /// The project's format as the host reports it, in canonical coordinates: its size, its
    /// offset (lower left corner), its extent (offset + size) and its pixel aspect ratio. A host
    /// that does not report one makes these throw like any failed property read.
    OfxPointD getProjectSize(void) const;
    OfxPointD getProjectOffset(void) const;
    // An offset of (10, 20) and a size of (100, 50) give an extent of (110, 70), so the extent is
    // a corner and not a size.
    OfxPointD getProjectExtent(void) const;
    double getProjectPixelAspectRatio(void) const;

    virtual void purgeCaches(void);
    // The place to write private state back into parameters, since the host saves parameters and
    // knows nothing of C++ members.
    virtual void syncPrivateData(void);
    // The only pure virtual action declared here; a derived effect overrides the others as needed.
    virtual void render(const RenderArguments& args) = 0;
    virtual void beginSequenceRender(const BeginSequenceRenderArguments& args);
    virtual void endSequenceRender(const EndSequenceRenderArguments& args);
    // An override that returns true must set identityClip and identityTime, which name the image
    // that replaces the render.
    virtual bool isIdentity(
        const IsIdentityArguments& args, Clip*& identityClip, double& identityTime);
    // rod counts only when the override returns true; getTimeDomain treats range the same way.
    virtual bool getRegionOfDefinition(const RegionOfDefinitionArguments& args, OfxRectD& rod);
    virtual void getRegionsOfInterest(
        const RegionsOfInterestArguments& args, RegionOfInterestSetter& rois);
    virtual void getFramesNeeded(const FramesNeededArguments& args, FramesNeededSetter& frames);
    virtual void getClipPreferences(ClipPreferencesSetter& clipPreferences);
    virtual void beginEdit(void);
    virtual void endEdit(void);
    // beginChanged and endChanged bracket a group of changedParam and changedClip calls, so costly
    // updates can wait for endChanged.
    virtual void beginChanged(InstanceChangeReason reason);
    virtual void changedParam(const InstanceChangedArgs& args, const std::string& paramName);
    virtual void changedClip(const InstanceChangedArgs& args, const std::string& clipName);
    virtual void endChanged(InstanceChangeReason reason);
    virtual std::string interpolateCustomParam(
        const InterpolateCustomArgs& args, const std::string& paramName);
    virtual bool getTimeDomain(OfxRangeD& range);

protected:
    OfxImageEffectHandle _effectHandle;
    PropertySet _effectProps;
    ContextEnum _context;
    // The cache behind fetchClip. The effect owns these clips, so callers must not delete them or
    // use them after the effect is gone.
    std::map<std::string, Clip*> _fetchedClips;
};

} // namespace OFX

#endif
