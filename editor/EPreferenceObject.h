// Attributes kept as the values of one registry key below HKEY_CURRENT_USER (value name =
// attribute name): a boolean as REG_DWORD 0 or 1, an integer as type 11 with 4 data bytes (an
// integer spelled with a table as REG_SZ of its text), a string as REG_SZ with its zero. The
// object's type is the key path and is never stored. Each kind is read back only from its own form.
//
// The owner declares the attributes with their defaults, then calls loadAll; the destructor calls
// saveAll. Where objects go inside a host's close (the plug-in), the destructor's values reach the
// key at once, for this process to read, and the key's file is written on the retirement thread
// (model/DeviceRetirement.h); a process that exits writes it first. A value that is missing, of another kind than its attribute, too long or too short
// leaves the attribute as it was; a save the registry refuses posts a user notice naming the key.
//
// Several processes may keep the same key: saveAll writes the values this object changed since it
// last loaded or saved, and those the key lacks; any other value is read again from the key, so a
// value another process stored meanwhile is kept and seen here.
#pragma once

#include "editor/EObject.h"
#include "platform/win32/Registry.h"

#include <map>
#include <string>
#include <vector>

class EPreferenceObject : public EObject {
public:
    static constexpr DWORD kValueBufferSize = 1024;

    explicit EPreferenceObject(const std::string& keyPath);
    ~EPreferenceObject() override;

    // Reads one value into the attribute of its name and kind; false without an open key or
    // when the value cannot be read (missing, or longer than 1024 bytes).
    virtual bool readValue(const std::string& name);
    // False without an open key or when the registry refuses the write.
    virtual bool writeBool(const std::string& name, bool value);
    virtual bool writeInt(const std::string& name, int32_t value);
    virtual bool writeString(const std::string& name, const std::string& text);
    // Opens (creating when missing) the key; the handle stays null on failure.
    virtual void openKey();
    virtual void closeKey();
    // Integers, then strings, then booleans, each in name order; only declared names are read.
    virtual void loadAll();
    virtual void saveAll();

    // Whether destructors leave the key's file to the retirement thread (false by default).
    static void setFlushOnCloseOffThread(bool offThread);

    const std::string& getKeyPath() const { return keyPath_; }
    bool isKeyOpen() const { return key_ != nullptr; }

private:
    // Writes the values changed since the last load or save, and those the key lacks, into the open
    // key; names the others into `unchanged`. Whether anything was written, and `*written` false
    // when a write was refused.
    bool writeChanged(std::vector<std::string>* unchanged, bool* written);
    bool changedSinceSync(const std::string& name) const;
    bool keyHolds(const std::string& name) const;
    void rememberSynced();

    std::string keyPath_;
    HKEY key_ = nullptr;
    // The values as last loaded from or saved to the key.
    std::map<std::string, bool> syncedBools_;
    std::map<std::string, int32_t> syncedEnums_;
    std::map<std::string, std::string> syncedStrings_;
};
