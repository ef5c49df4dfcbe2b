// Counted objects. FObject is the base of the helper classes (factory, buses, views, the single
// component effect): one atomic reference count that starts at 1 and deletes the object when the
// last reference goes, and the IDependent interface, whose change notice it ignores.
// RefCounted<I...> is the same for a small object that implements the interfaces listed and
// answers each of them, and FUnknown, by identifier.
#pragma once

#include "platform/vst/FUnknown.h"

#include <atomic>

namespace Steinberg {

// Receives change notices from an object it watches.
class IDependent : public FUnknown {
public:
    enum ChangeMessage : int32 {
        kWillChange,
        kChanged,
        kDestroyed,
        kWillDestroy,
        kStdChangeMessageLast = kWillDestroy
    };
    virtual void PLUGIN_API update(FUnknown* changedUnknown, int32 message) = 0;

    static constexpr FUID iid{0xF52B7AAE, 0xDE72416D, 0x8AF18ACE, 0x9DD7BD5E};
};

class FObject : public IDependent {
public:
    FObject() = default;
    virtual ~FObject() = default;
    FObject(const FObject&) = delete;
    FObject& operator=(const FObject&) = delete;

    // Answers FUnknown and IDependent.
    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return ++refCount_; }
    uint32 PLUGIN_API release() override;
    void PLUGIN_API update(FUnknown* changedUnknown, int32 message) override {}

    uint32 getRefCount() const { return refCount_.load(); }

private:
    std::atomic<uint32> refCount_{1};
};

template <class... Interfaces> class RefCounted : public Interfaces... {
public:
    static_assert(sizeof...(Interfaces) > 0);
    RefCounted() = default;
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (queryInterfaceAs<FUnknown, First>(this, _iid, obj) ||
            (queryInterfaceAs<Interfaces>(this, _iid, obj) || ...))
            return kResultOk;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refCount_; }
    uint32 PLUGIN_API release() override {
        uint32 left = --refCount_;
        if (left == 0) delete this;
        return left;
    }
    uint32 getRefCount() const { return refCount_.load(); }

private:
    template <class A, class...> struct Head { using type = A; };
    using First = typename Head<Interfaces...>::type;
    std::atomic<uint32> refCount_{1};
};

} // namespace Steinberg
