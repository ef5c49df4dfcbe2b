/*
 * Passes the model's issue and flight recorder calls on to the functions in Ardent::Issues,
 * holding no state of its own. Only writeIssueFile adds something: it turns the file name and
 * errno it gets back into a path and a readable reason.
 */
#include "plugin/PlugInIssueRecorder.h"

#include "plugin/FlightRecorder.h"
#include "plugin/IssueBlocks.h"

#include "platform/files/SafeWrite.h"

#include <cerrno>

void CPlugInIssueRecorder::registerHandlerBlock(int32_t id, const char* name, BlockHandler handler, void* user) {
    // The namespace has to be spelled out, since the bare name would find this method first.
    Ardent::Issues::registerHandlerBlock(id, name, handler, user);
}

void CPlugInIssueRecorder::unregisterIssueBlock(int32_t id) {
    Ardent::Issues::unregisterIssueBlock(id);
}

void CPlugInIssueRecorder::unregisterHandlerBlock(int32_t id, void* user) {
    Ardent::Issues::unregisterHandlerBlock(id, user);
}

// Both pointers must be valid. On success `reason` is left untouched; on failure `path` names the
// intended file, or is empty without a desktop.
bool CPlugInIssueRecorder::writeIssueFile(std::string* path, std::string* reason) {
    int error = 0;
    std::string attempted;
    *path = Ardent::Issues::writeIssueFile(&attempted, &error);
    if (!path->empty()) return true;
    // A name still holding its folder macro means the desktop itself was not found.
    const bool noDesktop = attempted.rfind("{", 0) == 0;
    *path = noDesktop ? std::string() : attempted;
    *reason = noDesktop ? "the desktop folder cannot be found" : platform::files::reasonText(error);
    return false;
}

void CPlugInIssueRecorder::flightRecorderLog(uint32_t id, int32_t intValue, float floatValue, const void* payload,
                                             uint32_t flags) {
    Ardent::Issues::flightRecorderLog(id, intValue, floatValue, payload, flags);
}

CPlugInIssueRecorder& plugInIssueRecorder() {
    static CPlugInIssueRecorder recorder;
    return recorder;
}
