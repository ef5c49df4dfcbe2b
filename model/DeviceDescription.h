// The reader of the device descriptions: the XML documents that define every parameter set,
// parameter, value list, condition, MIDI message template, softknob mapping and connection-time
// value of the synthesizer and of the plug-in's own controls.
#pragma once

#include <libxml/tree.h>

#include <cstddef>

class CRemoteDevice;

// Resource name of the plug-in's own control description, read after the synthesizer's.
inline constexpr const char* kEditorDeviceDescription = "editordevice.xml";

// Empties the model's initialisation lists, then reads the synthesizer's description named by the
// model's row and after it the editor's, both embedded resources of type "XML". A missing or
// malformed document adds nothing. Then every condition settles (CRemoteDevice::settleConditions).
void LoadDeviceDescriptions(CRemoteDevice* model);

// Fills the model from one document; a null document does nothing.
void ParseRemoteDeviceXml(CRemoteDevice* model, xmlDocPtr document);

// Parses bytes as a description document without network access; null when they are not a
// well-formed document. The caller frees the result with xmlFreeDoc.
xmlDocPtr ReadDeviceDescriptionDocument(const unsigned char* data, size_t size);
