// The base of every VST 3 interface, in its Linux binary form: FUnknown's three operations head
// every interface's virtual table (no virtual destructor), an interface identifier is 16 bytes
// holding four 32-bit words in big-endian order (the non-COM order), and results are the small
// numbers below rather than COM's HRESULTs. Texts are UTF-16 in char16_t.
//
// Also here: IPtr and FUnknownPtr, which hold one reference, and queryInterfaceAs, which answers
// one interface of an object that implements several (see FObject.h for the counted base).
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#define PLUGIN_API

namespace Steinberg {

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TSize = int64;
using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using tchar = char16;
using CStringA = const char8*;
using FIDString = const char8*; // an identifier: an interface id's 16 bytes or a type name
using TUID = char[16];

enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = kResultOk,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// An interface or class identifier.
class FUID {
public:
    constexpr FUID() : data{} {}
    constexpr FUID(uint32 l1, uint32 l2, uint32 l3, uint32 l4)
        : data{byte(l1, 24), byte(l1, 16), byte(l1, 8),  byte(l1, 0),  byte(l2, 24), byte(l2, 16),
               byte(l2, 8),  byte(l2, 0),  byte(l3, 24), byte(l3, 16), byte(l3, 8),  byte(l3, 0),
               byte(l4, 24), byte(l4, 16), byte(l4, 8),  byte(l4, 0)} {}

    static FUID fromTUID(const TUID uid) {
        FUID f;
        if (uid) std::memcpy(f.data, uid, sizeof f.data);
        return f;
    }
    const char8* toTUID() const { return data; }
    void toTUID(TUID out) const { std::memcpy(out, data, sizeof data); }
    bool isValid() const {
        for (char c : data)
            if (c) return true;
        return false;
    }
    bool operator==(const FUID& other) const { return std::memcmp(data, other.data, sizeof data) == 0; }
    bool operator!=(const FUID& other) const { return !(*this == other); }
    // Equal to the 16 bytes at uid; false for null.
    bool equals(const TUID uid) const { return uid && std::memcmp(data, uid, sizeof data) == 0; }

    char8 data[16];

private:
    static constexpr char8 byte(uint32 word, int shift) { return static_cast<char8>((word >> shift) & 0xFF); }
};

class FUnknown {
public:
    // On success *obj holds the interface with one reference added; else *obj is null.
    virtual tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) = 0;
    virtual uint32 PLUGIN_API addRef() = 0;
    virtual uint32 PLUGIN_API release() = 0;

    static constexpr FUID iid{0x00000000, 0x00000000, 0xC0000000, 0x00000046};
};

// Answers `obj` with `self` as interface I (reached through Via when I is a base several ways)
// and adds a reference, when `_iid` is I's identifier.
template <class I, class Via = I, class T> bool queryInterfaceAs(T* self, const TUID _iid, void** obj) {
    if (!I::iid.equals(_iid)) return false;
    self->addRef();
    *obj = static_cast<I*>(static_cast<Via*>(self));
    return true;
}

// Holds one reference to an interface.
template <class I> class IPtr {
public:
    IPtr() = default;
    // Adds a reference to p.
    IPtr(I* p) : ptr_(p) {
        if (ptr_) ptr_->addRef();
    }
    IPtr(const IPtr& other) : IPtr(other.ptr_) {}
    IPtr(IPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    ~IPtr() { reset(); }
    IPtr& operator=(const IPtr& other) {
        IPtr copy(other);
        std::swap(ptr_, copy.ptr_);
        return *this;
    }
    IPtr& operator=(IPtr&& other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    // Takes over a reference the caller already owns.
    static IPtr adopt(I* p) {
        IPtr r;
        r.ptr_ = p;
        return r;
    }
    void reset() {
        if (ptr_) ptr_->release();
        ptr_ = nullptr;
    }
    I* get() const { return ptr_; }
    I* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    I* ptr_ = nullptr;
};

// The interface I of an object, found with queryInterface; empty when the object has none.
template <class I> class FUnknownPtr : public IPtr<I> {
public:
    explicit FUnknownPtr(FUnknown* unknown) {
        void* obj = nullptr;
        if (unknown && unknown->queryInterface(I::iid.toTUID(), &obj) == kResultOk && obj)
            static_cast<IPtr<I>&>(*this) = IPtr<I>::adopt(static_cast<I*>(obj));
    }
};

} // namespace Steinberg

// For classes that add interfaces to a counted base: the added interfaces' reference counting
// goes to the base's one count.
#define REFCOUNT_METHODS(BaseClass)                                                                          \
    ::Steinberg::uint32 PLUGIN_API addRef() override {                                                       \
        return BaseClass::addRef();                                                                          \
    }                                                                                                        \
    ::Steinberg::uint32 PLUGIN_API release() override {                                                      \
        return BaseClass::release();                                                                         \
    }
