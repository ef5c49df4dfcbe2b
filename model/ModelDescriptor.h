// The table of supported models: one read-only row per model, shared by the plug-in, the synth
// model and the device manager, which keep pointers to rows and never copy or free them. Model ids
// 0 and 2 are the full-size models, 1 the compact one; code that differs by model switches on the
// id, not on the row.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModelDescriptor {
    int32_t modelId = -1; // -1 ends the table
    const char* name = nullptr;
    int32_t partCount = 0;
    int32_t audioInputs = 0;
    int32_t audioOutputs = 0;
    int32_t ramBankCount = 0;
    int32_t romBankCount = 0;
    // Each description comes as a resource name (type "XML") and a second name nothing reads.
    const char* remoteDeviceResource = nullptr;
    const char* remoteDeviceResource2 = nullptr;
    const char* editorDeviceResource = nullptr;
    const char* editorDeviceResource2 = nullptr;
    const char* editorResource = nullptr;
    const char* editorResource2 = nullptr;
    const char* automationResource = nullptr;
    const char* automationResource2 = nullptr;
};

inline constexpr size_t kModelRows = 3;
// kModelRows rows and the end marker.
extern const ModelDescriptor kModelTable[kModelRows + 1];

// The row of a model index, or null for an index that names none (the end marker included).
const ModelDescriptor* findModelDescriptor(int index);
