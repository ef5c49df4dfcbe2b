/*
 * Declares the plug-in's preferences from a table and lets the synth model read and set them by
 * name through a preference store. The store looks names up in the attribute object's separate
 * maps for bools, enums and strings, and integers travel as enums. openKey builds the same kind of
 * store for a single unit, but one that also owns its object.
 */
#include "plugin/PlugInPreferences.h"

namespace {

enum class Kind { Bool, Int, String };

// One preference with its default: `number` serves Bool and Int rows, `text` only String rows,
// where it must not be null.
struct Declaration {
    const char* name;
    Kind kind;
    int number; // bool and int defaults
    const char* text;
};

// In declaration order.
const Declaration kDeclarations[] = {
    {"Latency", Kind::Int, 4000, nullptr},
    {"SyncToHost", Kind::Bool, 1, nullptr},
    {"UseTimeStamps", Kind::Bool, 1, nullptr},
    {"UseSampleRateConverter", Kind::Bool, 1, nullptr},
    {"UseLuxuryLatency", Kind::Bool, 1, nullptr},
    {"LuxuryLatencyOffset", Kind::Int, 4000, nullptr},
    {"Rezovizava", Kind::Bool, 1, nullptr},
    {"BrowserBank0Path", Kind::String, 0, "0"},
    {"BrowserBank1Path", Kind::String, 0, "Orvix NX/RAM A"},
    {"MIDIFriction", Kind::Bool, 0, nullptr},
    {"CheckComponentIntegrity", Kind::Bool, 1, nullptr},
    {"HostDoesTimeInfoLatencyCompensation", Kind::Bool, 1, nullptr},
    {"HostDoesEventLatencyCompensation", Kind::Bool, 1, nullptr},
    {"UseParameterMapping", Kind::Bool, 1, nullptr},
    {"AnalogOutputDelay", Kind::Int, 0, nullptr},
    {"ShowMIDIActivityMeters", Kind::Bool, 1, nullptr},
    {"ShowInputWarning", Kind::Bool, 1, nullptr},
    {"ShowUSBConflictWarning", Kind::Bool, 1, nullptr},
    {"ShowIOConfigWarning", Kind::Bool, 1, nullptr},
    {"ShowFL10StereoWarning", Kind::Bool, 1, nullptr},
    {"Fl10StereoVersion", Kind::Bool, 1, nullptr},
    {"ShowOddBufferWarning", Kind::Bool, 1, nullptr},
    {"ShowLargeBufferWarning", Kind::Bool, 1, nullptr},
    {"ShowLogicBufferWarning", Kind::Bool, 1, nullptr},
    {"Version", Kind::String, 0, ""},
    {"ShowWelcome", Kind::Bool, 1, nullptr},
    {"ShowChanges", Kind::Bool, 0, nullptr},
    {"DisableD2D", Kind::Bool, 0, nullptr},
    {"CheckBufferTiming", Kind::Bool, 1, nullptr},
    {"CheckBufferSize", Kind::Bool, 1, nullptr},
};

} // namespace

// Sets defaults only, so it belongs before the object's values are loaded; run afterwards, it
// would set every listed name back to its default.
void declarePlugInPreferences(EPreferenceObject& preferences) {
    for (const Declaration& d : kDeclarations) {
        switch (d.kind) {
        case Kind::Bool:
            preferences.setBool(d.name, d.number != 0);
            break;
        case Kind::Int:
            // Integers are held as enums without a name table, which is why getInt searches the
            // enums.
            preferences.setEnum(d.name, d.number, nullptr);
            break;
        case Kind::String:
            preferences.setString(d.name, d.text);
            break;
        }
    }
}

// Only the bools are searched: a name held solely as an enum or string gives the fallback, with no
// conversion. The other two getters work alike on their own maps.
bool CPreferenceStoreOnObject::getBool(const std::string& name, bool fallback) const {
    auto it = object_.bools().find(name);
    return it == object_.bools().end() ? fallback : it->second;
}

int CPreferenceStoreOnObject::getInt(const std::string& name, int fallback) const {
    auto it = object_.enums().find(name);
    return it == object_.enums().end() ? fallback : it->second;
}

std::string CPreferenceStoreOnObject::getString(const std::string& name, const std::string& fallback) const {
    auto it = object_.strings().find(name);
    return it == object_.strings().end() ? fallback : it->second;
}

void CPreferenceStoreOnObject::setBool(const std::string& name, bool value) {
    object_.setBool(name, value);
}

void CPreferenceStoreOnObject::setInt(const std::string& name, int value) {
    // Hands the name's present table back along with the new number, where passing null as the
    // declarations do could drop it.
    object_.setEnum(name, value, object_.getEnumTable(name));
}

void CPreferenceStoreOnObject::setString(const std::string& name, const std::string& value) {
    object_.setString(name, value);
}

namespace {

// The store owns its key's object, which writes the values back when the store is released.
class CUnitPreferences : public CPreferenceStoreOnObject {
public:
    // The base takes its reference before the pointer is moved into the member. The move changes
    // the owner but not the object's address, so the reference stays good for the store's life.
    explicit CUnitPreferences(std::unique_ptr<EPreferenceObject> object)
        : CPreferenceStoreOnObject(*object), object_(std::move(object)) {}

private:
    // Separate from the base's private reference of the same name; this one owns the object and
    // releases it with the store.
    std::unique_ptr<EPreferenceObject> object_;
};

} // namespace

// Declares the unit's values first, so each has a default in place when loadAll runs. Each call
// builds a new object, so two stores opened on one path don't see each other's changes in memory.
std::unique_ptr<CPreferenceStore> CRegistryPreferenceKeys::openKey(const std::string& keyPath) {
    auto object = std::make_unique<EPreferenceObject>(keyPath);
    object->setEnum("IO Configuration", 0, nullptr);
    object->setString("Path0", "");
    object->setString("Path1", "");
    object->setString("FLSH", "");
    object->loadAll();
    return std::make_unique<CUnitPreferences>(std::move(object));
}
