/*
 * Keeps a list of class descriptions and creates instances from it. The registerClass overloads
 * clean the caller's text fields, derive the form that was not supplied, and hand both to add,
 * which refuses a repeated class id. Hosts then read the descriptions by index, in order of
 * registration, while createInstance searches by class id.
 */
#include "platform/vst/CPluginFactory.h"

#include "platform/vst/VstStrings.h"

#include <algorithm>
#include <cstring>

namespace Steinberg {

namespace {

// Expects terminated text, which is why the callers run sanitized first. The category and
// subcategories are 8-bit in both records, so they are copied and not widened.
PClassInfoW widened(const PClassInfo2& in) {
    PClassInfoW out{};
    std::memcpy(out.cid, in.cid, sizeof out.cid);
    out.cardinality = in.cardinality;
    copyString8(out.category, in.category);
    widenString(out.name, in.name);
    out.classFlags = in.classFlags;
    copyString8(out.subCategories, in.subCategories);
    widenString(out.vendor, in.vendor);
    widenString(out.version, in.version);
    widenString(out.sdkVersion, in.sdkVersion);
    return out;
}

// The reverse of widened, used for classes registered in UTF-16; the wide record itself is stored
// too, so nothing is lost from it.
PClassInfo2 narrowed(const PClassInfoW& in) {
    PClassInfo2 out{};
    std::memcpy(out.cid, in.cid, sizeof out.cid);
    out.cardinality = in.cardinality;
    copyString8(out.category, in.category);
    narrowString(out.name, in.name);
    out.classFlags = in.classFlags;
    copyString8(out.subCategories, in.subCategories);
    narrowString(out.vendor, in.vendor);
    narrowString(out.version, in.version);
    narrowString(out.sdkVersion, in.sdkVersion);
    return out;
}

// Copies a caller's text field, which may lack its terminator: cut to the field and terminated.
template <class Char, size_t N> void copyField(Char (&dst)[N], const Char (&src)[N]) {
    size_t n = 0;
    // Stops one short of the field to leave room for the terminator: four characters filling a
    // field of 4 give n = 3, so three are kept.
    while (n + 1 < N && src[n])
        ++n;
    // Zeroes the whole tail and not just one character, so no leftover bytes of the caller's field
    // are passed on to hosts.
    std::fill(std::copy(src, src + n, dst), dst + N, Char{0});
}

PClassInfo2 sanitized(const PClassInfo2& in) {
    PClassInfo2 out{};
    // The id is 16 raw bytes that may include zeros, so it is copied whole and not as text.
    std::memcpy(out.cid, in.cid, sizeof out.cid);
    out.cardinality = in.cardinality;
    out.classFlags = in.classFlags;
    copyField(out.category, in.category);
    copyField(out.name, in.name);
    copyField(out.subCategories, in.subCategories);
    copyField(out.vendor, in.vendor);
    copyField(out.version, in.version);
    copyField(out.sdkVersion, in.sdkVersion);
    return out;
}

PClassInfoW sanitized(const PClassInfoW& in) {
    PClassInfoW out{};
    std::memcpy(out.cid, in.cid, sizeof out.cid);
    out.cardinality = in.cardinality;
    out.classFlags = in.classFlags;
    copyField(out.category, in.category);
    copyField(out.name, in.name);
    copyField(out.subCategories, in.subCategories);
    copyField(out.vendor, in.vendor);
    copyField(out.version, in.version);
    copyField(out.sdkVersion, in.sdkVersion);
    return out;
}

} // namespace

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : factoryInfo_(info) {}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID _iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // Replaces the inherited lookup, which knows only FUnknown and IPluginFactory3; the two older
    // interfaces have to be named here. The first match adds the reference and ends the chain.
    if (queryInterfaceAs<FUnknown, IPluginFactory>(this, _iid, obj) ||
        queryInterfaceAs<IPluginFactory>(this, _iid, obj) ||
        queryInterfaceAs<IPluginFactory2>(this, _iid, obj) ||
        queryInterfaceAs<IPluginFactory3>(this, _iid, obj))
        return kResultOk;
    return kNoInterface;
}

bool CPluginFactory::add(const PClassInfo2& info8, const PClassInfoW& info16, CreateFunction createFunc,
                         void* context) {
    // The first registration of an id wins, which lets createInstance stop at the first match.
    if (isClassRegistered(FUID::fromTUID(info8.cid))) return false;
    // The records are copied, but context is kept as a bare pointer, so it must stay valid as long
    // as instances can be created.
    classes_.push_back({info8, info16, createFunc, context});
    return true;
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateFunction createFunc, void* context) {
    if (!info) return false;
    PClassInfo2 full{};
    std::memcpy(full.cid, info->cid, sizeof full.cid);
    full.cardinality = info->cardinality;
    // Copies the full fields, since the caller's text may have no terminator; sanitized cuts it
    // afterwards. Fields that PClassInfo does not have stay zero from the initialiser.
    std::memcpy(full.category, info->category, sizeof full.category);
    std::memcpy(full.name, info->name, sizeof full.name);
    PClassInfo2 clean = sanitized(full);
    return add(clean, widened(clean), createFunc, context);
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context) {
    if (!info) return false;
    PClassInfo2 clean = sanitized(*info);
    return add(clean, widened(clean), createFunc, context);
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context) {
    if (!info) return false;
    PClassInfoW wide = sanitized(*info);
    return add(narrowed(wide), wide, createFunc, context);
}

bool CPluginFactory::isClassRegistered(const FUID& cid) const {
    for (const Entry& e : classes_)
        if (cid.equals(e.info8.cid)) return true;
    return false;
}

const CPluginFactory::Entry* CPluginFactory::at(int32 index) const {
    // With three classes, 0 to 2 give an entry, while -1 and 3 give null. The pointer is into the
    // vector, so it must not be kept across a later registration.
    if (index < 0 || static_cast<size_t>(index) >= classes_.size()) return nullptr;
    return &classes_[static_cast<size_t>(index)];
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
    if (!info) return kInvalidArgument;
    *info = factoryInfo_;
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses() {
    return static_cast<int32>(classes_.size());
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
    const Entry* e = at(index);
    if (!e || !info) return kInvalidArgument;
    std::memcpy(info->cid, e->info8.cid, sizeof info->cid);
    info->cardinality = e->info8.cardinality;
    std::memcpy(info->category, e->info8.category, sizeof info->category);
    std::memcpy(info->name, e->info8.name, sizeof info->name);
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
    const Entry* e = at(index);
    if (!e || !info) return kInvalidArgument;
    *info = e->info8;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    const Entry* e = at(index);
    if (!e || !info) return kInvalidArgument;
    *info = e->info16;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString _iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // Checked after *obj is cleared, so a caller with a missing id still reads null.
    if (!cid || !_iid) return kInvalidArgument;
    for (const Entry& e : classes_) {
        if (!FUID::fromTUID(cid).equals(e.info8.cid)) continue;
        // A class registered without a create function ends up as kNoInterface, just like a failed
        // creation.
        FUnknown* instance = e.createFunc ? e.createFunc(e.context) : nullptr;
        if (!instance) return kNoInterface;
        tresult result = instance->queryInterface(_iid, obj);
        // Drops the creation reference. After a successful query the count goes from 2 to 1, the
        // caller's own; after a failed one it goes from 1 to 0 and the instance goes away.
        instance->release();
        if (result == kResultOk && *obj) return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    return kNoInterface;
}

} // namespace Steinberg
