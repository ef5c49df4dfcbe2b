// The child list of the description objects: a parent link and an ordered list of children.
// Neither link owns: destroying a parent leaves its children alive with no parent, and an object
// that goes away leaves its parent's list. An object is in its parent's list exactly once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

template <class T> class Composite {
public:
    Composite() = default;
    Composite(const Composite&) = delete;
    Composite& operator=(const Composite&) = delete;

    // Children first, in list order, then the object leaves its own parent.
    virtual ~Composite() {
        for (Composite* child : children_)
            child->parent_ = nullptr;
        children_.clear();
        if (parent_) parent_->erase(this);
        parent_ = nullptr;
    }

    // Moves the object to the end of the new parent's list; nothing when it is the parent already.
    virtual void setParent(T* parent) {
        Composite* p = parent;
        if (p == parent_) return;
        if (parent_) parent_->erase(this);
        parent_ = p;
        if (p) p->children_.push_back(this);
    }
    virtual T* getParent() const { return static_cast<T*>(parent_); }

    // Ignored for null and for a child of this object already.
    virtual void addChild(T* child) {
        if (child) child->setParent(static_cast<T*>(this));
    }
    // A child that is not in the list is left alone.
    virtual void removeChild(T* child) {
        Composite* c = child;
        if (c && erase(c)) c->parent_ = nullptr;
    }
    virtual size_t childCount() const { return children_.size(); }
    // Null past the end.
    virtual T* childAt(size_t position) const {
        return position < children_.size() ? static_cast<T*>(children_[position]) : nullptr;
    }

private:
    bool erase(Composite* child) {
        auto it = std::find(children_.begin(), children_.end(), child);
        if (it == children_.end()) return false;
        children_.erase(it);
        return true;
    }

    Composite* parent_ = nullptr;
    std::vector<Composite*> children_;
};
