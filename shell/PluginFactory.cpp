/*
 * Builds the plug-in's factory on first request and keeps it, with the descriptions it was built
 * from, in one module-wide record. A request fills the factory information, fills the class
 * descriptions if they are still missing, registers both classes with a creating function each,
 * and then adds the caller's reference. Releasing resets the record, so a later request goes
 * through the same steps again.
 */
#include "shell/PluginFactory.h"

#include "platform/vst/CPluginFactory.h"
#include "platform/vst/IAudioProcessor.h"
#include "platform/vst/VstStrings.h"
#include "platform/vst/VstTypes.h"
#include "shell/SimplePrefs.h"
#include "shell/VST3Wrapper.h"

#include <cstring>
#include <new>

using namespace Steinberg;

namespace {

// Class identifiers in memory order: the normal form is the SDK's COM-compatible order on
// Windows, the cross-platform form the plain big-endian order of other platforms.
constexpr unsigned char kClassIds[2][2][16] = {
    {{0xb4, 0x9f, 0x90, 0xd9, 0x73, 0x5f, 0x43, 0x05, 0xac, 0x53, 0x97, 0xbe, 0x89, 0x58, 0xcd, 0x31},
     {0xd9, 0x90, 0x9f, 0xb4, 0x5f, 0x73, 0x05, 0x43, 0xac, 0x53, 0x97, 0xbe, 0x89, 0x58, 0xcd, 0x31}},
    {{0x0b, 0x38, 0x4c, 0x1b, 0xea, 0xdb, 0x40, 0x67, 0x9e, 0x8e, 0xee, 0xe2, 0x33, 0xa9, 0x8c, 0x9c},
     {0x1b, 0x4c, 0x38, 0x0b, 0xdb, 0xea, 0x67, 0x40, 0x9e, 0x8e, 0xee, 0xe2, 0x33, 0xa9, 0x8c, 0x9c}},
};
// Indexed like the identifiers, by variant and then by form, so that a class takes its name and
// its identifier from the same column.
constexpr const char* kClassNames[2][2] = {{"Orvix NX", "Orvix NX OS X"}, {"Orvix NX Brio", "Orvix NX Brio OS X"}};
constexpr const char* kVendor = "Ardent Derad Electronics GmbH";

struct FactoryModule {
    bool infoFilled = false;
    PFactoryInfo info{};
    bool classesFilled = false;
    PClassInfo2 classes[2]{};
    CPluginFactory* factory = nullptr;
};
FactoryModule module;

// The variant is a template argument because a creating function receives only a context pointer,
// unused here. The cast picks the base through which the wrapper is seen as FUnknown. Null when
// memory runs out.
template <int Variant> FUnknown* createWrapper(void*) {
    auto* wrapper = new (std::nothrow) VST3Wrapper(Variant);
    return wrapper ? static_cast<Vst::IAudioProcessor*>(wrapper) : nullptr;
}

} // namespace

const PFactoryInfo& InitFactoryInfo() {
    if (!module.infoFilled) {
        PFactoryInfo& info = module.info;
        info = PFactoryInfo{};
        copyString8(info.vendor, kVendor);
        copyString8(info.url, "https://www.ardent-derad.example");
        copyString8(info.email, "mailto:info@ardent-derad.example");
        info.flags = PFactoryInfo::kUnicode | PFactoryInfo::kClassesDiscardable;
        module.infoFilled = true;
    }
    return module.info;
}

// Reads the setting again on each call and overwrites both descriptions, unlike the factory
// information, which is kept once filled.
void InitFactoryClasses() {
    bool crossPlatform = false;
    {
        SimplePrefs prefs(kShellPreferenceKey);
        prefs.open();
        crossPlatform = prefs.getBool("VST3CrossPlatformCompatibility");
    }
    const int form = crossPlatform ? 1 : 0;
    for (int v = 0; v < 2; ++v) {
        PClassInfo2& c = module.classes[v];
        c = PClassInfo2{};
        // The identifier is raw bytes without a terminator, so it is copied by size and not as
        // text.
        std::memcpy(c.cid, kClassIds[v][form], sizeof c.cid);
        c.cardinality = PClassInfo::kManyInstances;
        copyString8(c.category, Vst::kVstAudioEffectClass);
        copyString8(c.name, kClassNames[v][form]);
        c.classFlags = 0;
        copyString8(c.subCategories, "Fx|Instrument|External");
        copyString8(c.vendor, kVendor);
        copyString8(c.version, "5.1.7.00");
        copyString8(c.sdkVersion, Vst::kVstVersionString);
    }
    module.classesFilled = true;
}

const PClassInfo2& FactoryClassInfo(int variant) {
    return module.classes[variant == 1 ? 1 : 0];
}

// The pointer is stored only after both classes are registered: when the allocation fails it stays
// null and the next call tries again.
extern "C" IPluginFactory* GetPluginFactory() {
    if (!module.factory) {
        auto* factory = new (std::nothrow) CPluginFactory(InitFactoryInfo());
        if (!factory) return nullptr;
        // A host may ask without running the module's init first.
        if (!module.classesFilled) InitFactoryClasses();
        factory->registerClass(&module.classes[0], createWrapper<0>);
        factory->registerClass(&module.classes[1], createWrapper<1>);
        module.factory = factory; // the module's own reference
    }
    module.factory->addRef();
    return module.factory;
}

// The release must come before the reset, which overwrites the only pointer to the factory held
// here.
void ReleasePluginFactory() {
    if (module.factory) module.factory->release();
    module = FactoryModule{};
}
