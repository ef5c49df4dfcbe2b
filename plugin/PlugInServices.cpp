/*
 * Keeps four process-wide pointers that setters replace and the plug-in side reads back, or, for
 * the registry, calls through. Setting and reading may happen on different threads, as each
 * pointer is atomic.
 */
#include "plugin/PlugInServices.h"

#include "librarian/Repository.h"
#include "repository/RepositoryParameterFactory.h"

#include <atomic>

namespace {

// The slots own nothing: a setter overwrites the old pointer without deleting it, so whoever
// installs an object keeps it alive while it may be used.
std::atomic<CApplicationRegistry*> gRegistry{nullptr};
std::atomic<CDeviceObjectFactory*> gFactory{nullptr};
std::atomic<CDeviceManagerInterface*> gManager{nullptr};
std::atomic<CPlugInLibrarianFactory*> gLibrarians{nullptr};

class RepositoryLibrarians : public CPlugInLibrarianFactory {
public:
    std::unique_ptr<CRepositoryInterface> createLibrarian() override { return std::make_unique<CRepository>(); }
    std::unique_ptr<CInternalParameterFactory> createParameterFactory() override {
        return std::make_unique<CRepositoryParameterFactory>();
    }
};

} // namespace

void setApplicationRegistry(CApplicationRegistry* registry) {
    gRegistry = registry;
}

void registerApplication(const char* name, const char* version) {
    // Loaded once, so the null check and the call see the same pointer even if the slot changes
    // between them.
    if (CApplicationRegistry* registry = gRegistry.load()) registry->registerApplication(name, version);
}

void setPlugInDeviceObjectFactory(CDeviceObjectFactory* factory) {
    gFactory = factory;
}

CDeviceObjectFactory* plugInDeviceObjectFactory() {
    return gFactory.load();
}

void setPlugInDeviceManager(CDeviceManagerInterface* manager) {
    gManager = manager;
}

CDeviceManagerInterface* plugInDeviceManager() {
    return gManager.load();
}

void setPlugInLibrarianFactory(CPlugInLibrarianFactory* factory) {
    gLibrarians = factory;
}

CPlugInLibrarianFactory* plugInLibrarianFactory() {
    return gLibrarians.load();
}

CPlugInLibrarianFactory& repositoryLibrarianFactory() {
    // Built on the first call and shared afterwards; gLibrarians stays as it was until
    // setPlugInLibrarianFactory is given its address.
    static RepositoryLibrarians factory;
    return factory;
}
