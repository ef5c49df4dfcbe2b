// Named, typed preference values (bool, integer, text) as the plug-in keeps them in its registry
// key and the synth model per connected unit. Getters return the value in memory, or the caller's
// fallback for a name the store does not hold; setters change the value in memory, which the store
// writes when it is released. The default store holds nothing and keeps nothing.
#pragma once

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
