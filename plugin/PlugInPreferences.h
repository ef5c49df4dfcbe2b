// The plug-in's preferences: one registry key under HKEY_CURRENT_USER, each value declared with its
// kind and default in a fixed order, loaded once when a plug-in object is made and written back
// when it is destroyed. The synth model reads them through the preference store below.
#pragma once

#include "editor/EPreferenceObject.h"
#include "model/PreferenceStore.h"

#include <memory>
#include <string>

inline constexpr const char* kPlugInPreferenceKey = "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control";

// Declares every preference with its default (nothing is read here).
void declarePlugInPreferences(EPreferenceObject& preferences);

// The model's view of an attribute object: a name the object does not hold answers the caller's
// fallback, and setting a name it does not hold declares it.
class CPreferenceStoreOnObject : public CPreferenceStore {
public:
    explicit CPreferenceStoreOnObject(EObject& object) : object_(object) {}

    bool getBool(const std::string& name, bool fallback) const override;
    int getInt(const std::string& name, int fallback) const override;
    std::string getString(const std::string& name, const std::string& fallback) const override;
    void setBool(const std::string& name, bool value) override;
    void setInt(const std::string& name, int value) override;
    void setString(const std::string& name, const std::string& value) override;

private:
    EObject& object_;
};

// The per-unit keys of the synth model: each a registry key (below the plug-in's, named by the
// unit's serial) with the unit's four values declared, loaded when a unit connects and written when
// the model releases it.
class CRegistryPreferenceKeys : public CPreferenceKeyFactory {
public:
    std::unique_ptr<CPreferenceStore> openKey(const std::string& keyPath) override;
};
