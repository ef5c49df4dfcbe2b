#include "plugin/PlugInIssueRecorder.h"

#include "plugin/FlightRecorder.h"
#include "plugin/IssueBlocks.h"

void CPlugInIssueRecorder::registerHandlerBlock(int32_t id, const char* name, BlockHandler handler, void* user) {
    Ardent::Issues::registerHandlerBlock(id, name, handler, user);
}

void CPlugInIssueRecorder::unregisterIssueBlock(int32_t id) {
    Ardent::Issues::unregisterIssueBlock(id);
}

void CPlugInIssueRecorder::unregisterHandlerBlock(int32_t id, void* user) {
    Ardent::Issues::unregisterHandlerBlock(id, user);
}

void CPlugInIssueRecorder::flightRecorderLog(uint32_t id, int32_t intValue, float floatValue, const void* payload,
                                             uint32_t flags) {
    Ardent::Issues::flightRecorderLog(id, intValue, floatValue, payload, flags);
}

CPlugInIssueRecorder& plugInIssueRecorder() {
    static CPlugInIssueRecorder recorder;
    return recorder;
}
