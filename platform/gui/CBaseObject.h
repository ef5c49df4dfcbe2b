// Root of every object of the view layer: a reference count, a class test by name and named
// messages. Objects start with one reference; forget() deletes the object with its last one.
// Shared objects (the standard fonts) are remembered from more than one thread: the count is atomic.
#pragma once

#include <atomic>
#include <cstring>

namespace VSTGUI {

enum CMessageResult { kMessageUnknown = 0, kMessageNotified = 1 };

// Named messages. Compared by text, so a copy of the name is as good as the constant.
extern const char* const kMsgCheckIfViewContainer; // a container answers kMessageNotified
extern const char* const kMsgViewSizeChanged;      // sent to the parent after setViewSize
extern const char* const kMsgNewFocusView;         // sent to the view that took the focus
extern const char* const kMsgOldFocusView;         // sent to the view that lost the focus

inline bool isMessage(const char* message, const char* name) {
    return message == name || (message && name && std::strcmp(message, name) == 0);
}

class CBaseObject {
public:
    CBaseObject() = default;
    // A copy is a new object with a count of its own.
    CBaseObject(const CBaseObject&) {}
    CBaseObject& operator=(const CBaseObject&) { return *this; }
    virtual ~CBaseObject() = default;

    virtual void remember() { nbReference_.fetch_add(1, std::memory_order_relaxed); }
    virtual void forget() {
        if (nbReference_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    long getNbReference() const { return nbReference_.load(std::memory_order_relaxed); }

    virtual const char* getClassName() const { return "CBaseObject"; }
    virtual bool isTypeOf(const char* name) const { return std::strcmp(name, "CBaseObject") == 0; }
    virtual CBaseObject* newCopy() const { return nullptr; }

    virtual CMessageResult notify(CBaseObject* sender, const char* message) { return kMessageUnknown; }

private:
    std::atomic<long> nbReference_{1};
};

// Holds one reference for a scope, so that an object a callee may forget stays alive until the
// caller is done with it.
class CBaseObjectGuard {
public:
    explicit CBaseObjectGuard(CBaseObject* obj) : obj_(obj) {
        if (obj_) obj_->remember();
    }
    ~CBaseObjectGuard() {
        if (obj_) obj_->forget();
    }
    CBaseObjectGuard(const CBaseObjectGuard&) = delete;
    CBaseObjectGuard& operator=(const CBaseObjectGuard&) = delete;

private:
    CBaseObject* obj_;
};

} // namespace VSTGUI

// Class test and copy of a view class: `name` answers its own name, then as `parent`.
#define VSTGUI_CLASS_TEST(name, parent)                                                                      \
    const char* getClassName() const override {                                                              \
        return #name;                                                                                        \
    }                                                                                                        \
    bool isTypeOf(const char* s) const override {                                                            \
        return std::strcmp(s, #name) == 0 || parent::isTypeOf(s);                                            \
    }

#define CLASS_METHODS(name, parent)                                                                          \
    VSTGUI_CLASS_TEST(name, parent)                                                                          \
    VSTGUI::CView* newCopy() const override {                                                                \
        return new name(*this);                                                                              \
    }

#define CLASS_METHODS_NOCOPY(name, parent)                                                                   \
    VSTGUI_CLASS_TEST(name, parent)                                                                          \
    VSTGUI::CView* newCopy() const override {                                                                \
        return nullptr;                                                                                      \
    }
