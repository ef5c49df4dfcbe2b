// What the plug-in object calls in the parts of the library that sit beside it: the process-wide
// device manager's application registration, the maker of device objects handed to each synth
// model and the maker of each model's librarian. Each is a small process-wide slot that those parts fill; with a slot
// empty the plug-in runs without that service (no registration, no device object).
#pragma once

#include <cstdint>
#include <memory>

class CDeviceManagerInterface;
class CDeviceObjectFactory;
class CInternalParameterFactory;
class CRepositoryInterface;

// The process-wide device manager's side of a program or plug-in instance that uses the units.
class CApplicationRegistry {
public:
    virtual ~CApplicationRegistry() = default;
    virtual void registerApplication(const char* name, const char* version) = 0;
};

// Installed by the device manager; null removes it.
void setApplicationRegistry(CApplicationRegistry* registry);
// Nothing without a registry.
void registerApplication(const char* name, const char* version);

// Installed by the device layer; null: synth models make no device object.
void setPlugInDeviceObjectFactory(CDeviceObjectFactory* factory);
CDeviceObjectFactory* plugInDeviceObjectFactory();

// Installed by the device layer; null: synth models keep their own (which finds no units).
void setPlugInDeviceManager(CDeviceManagerInterface* manager);
CDeviceManagerInterface* plugInDeviceManager();

// One synth model's librarian and the maker of its internal banks' librarian objects, which must
// outlive the model.
class CPlugInLibrarianFactory {
public:
    virtual ~CPlugInLibrarianFactory() = default;
    virtual std::unique_ptr<CRepositoryInterface> createLibrarian() = 0;
    virtual std::unique_ptr<CInternalParameterFactory> createParameterFactory() = 0;
};

// Installed by the library; null: synth models get the plain librarian, which keeps nothing.
void setPlugInLibrarianFactory(CPlugInLibrarianFactory* factory);
CPlugInLibrarianFactory* plugInLibrarianFactory();

// The library's maker: each model's librarian is a repository on the process's shared one.
CPlugInLibrarianFactory& repositoryLibrarianFactory();
