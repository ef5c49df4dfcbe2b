// The VST 3 factory a module hands out, in the SDK's shape: built from the factory information,
// it keeps the classes registered in order and creates instances through their create
// functions. Each class is described in both the 8-bit and the UTF-16 form, whichever form it was
// registered in. Reference counted; the module keeps one reference and hosts add theirs.
#pragma once

#include "platform/vst/FObject.h"
#include "platform/vst/IPluginFactory.h"

#include <vector>

namespace Steinberg {

class CPluginFactory : public RefCounted<IPluginFactory3> {
public:
    // A class's create function: a new instance with one reference, or null.
    using CreateFunction = FUnknown* (*)(void* context);

    explicit CPluginFactory(const PFactoryInfo& info);

    // False when the class id is already registered or the description is null.
    bool registerClass(const PClassInfo* info, CreateFunction createFunc, void* context = nullptr);
    bool registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context = nullptr);
    bool registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context = nullptr);
    bool isClassRegistered(const FUID& cid) const;

    // Answers IPluginFactory, IPluginFactory2, IPluginFactory3 and FUnknown.
    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override;

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override;
    int32 PLUGIN_API countClasses() override;
    // kInvalidArgument for a null record or an index outside the classes.
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override;
    // The instance as interface _iid: kResultOk with one reference held by the caller;
    // kNoInterface (and null) for an unknown class, a failed creation or an interface the
    // instance does not have, which then goes away.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString _iid, void** obj) override;
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override;
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult PLUGIN_API setHostContext(FUnknown* context) override { return kNotImplemented; }

private:
    struct Entry {
        PClassInfo2 info8;
        PClassInfoW info16;
        CreateFunction createFunc;
        void* context;
    };
    bool add(const PClassInfo2& info8, const PClassInfoW& info16, CreateFunction createFunc, void* context);
    const Entry* at(int32 index) const;

    PFactoryInfo factoryInfo_;
    std::vector<Entry> classes_;
};

} // namespace Steinberg
