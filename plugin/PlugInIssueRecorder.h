// The issue report and flight recorder as the synth model reaches them: one process-wide object
// that forwards to the library's block registry and ring.
#pragma once

#include "model/IssueRecorder.h"

class CPlugInIssueRecorder : public CIssueRecorder {
public:
    void registerHandlerBlock(int32_t id, const char* name, BlockHandler handler, void* user) override;
    void unregisterIssueBlock(int32_t id) override;
    void unregisterHandlerBlock(int32_t id, void* user) override;
    bool writeIssueFile(std::string* path, std::string* reason) override;
    void flightRecorderLog(uint32_t id, int32_t intValue, float floatValue, const void* payload,
                           uint32_t flags) override;
};

CPlugInIssueRecorder& plugInIssueRecorder();
