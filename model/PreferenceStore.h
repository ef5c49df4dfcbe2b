// Named, typed preference values (bool, integer, text) as the plug-in keeps them in its registry
// key and the synth model per connected unit. Getters return the value in memory, or the caller's
// fallback for a name the store does not hold; setters change the value in memory, which the store
// writes when it is released. The default store holds nothing and keeps nothing.
//
// The model opens one store per connected unit through a key factory, under a key path of the
// plug-in's registry branch.
#pragma once

#include <memory>
#include <string>

class CPreferenceStore {
public:
    virtual ~CPreferenceStore() = default;

    virtual bool getBool(const std::string& name, bool fallback) const { return fallback; }
    virtual int getInt(const std::string& name, int fallback) const { return fallback; }
    virtual std::string getString(const std::string& name, const std::string& fallback) const {
        return fallback;
    }
    virtual void setBool(const std::string& name, bool value) {}
    virtual void setInt(const std::string& name, int value) {}
    virtual void setString(const std::string& name, const std::string& value) {}
};

class CPreferenceKeyFactory {
public:
    virtual ~CPreferenceKeyFactory() = default;
    // The values kept under the key (relative to the current user's hive), loaded; the store writes
    // them back when it is released. The default keeps nothing.
    virtual std::unique_ptr<CPreferenceStore> openKey(const std::string& keyPath) {
        return std::make_unique<CPreferenceStore>();
    }
};
