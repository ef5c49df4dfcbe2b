// The embedded descriptions loaded into a model the way start-up loads them.
#pragma once

#include "model/DeviceDescription.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"

#include <libxml/tree.h>

#include <memory>
#include <string>

struct ModelFiles {
    const char* description; // the synthesizer's own document
    const char* automation;  // the host automation list
    int parts;
    const char* outputPrefix; // "gl " on the compact model
};

inline constexpr ModelFiles kFullModel{"remotedevice.xml", "automation.xml", 16, ""};
inline constexpr ModelFiles kCompactModel{"remotedeviceGL.xml", "automationGL.xml", 4, "gl "};

// The model's status banks, then both descriptions.
std::unique_ptr<CRemoteDevice> loadModel(const ModelFiles& files);

// One embedded document parsed with libxml2 (freed with the holder).
struct Document {
    explicit Document(const std::string& name);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    xmlNodePtr root() const { return doc ? xmlDocGetRootElement(doc) : nullptr; }
    xmlDocPtr doc = nullptr;
};

std::string attr(xmlNodePtr node, const char* name);
