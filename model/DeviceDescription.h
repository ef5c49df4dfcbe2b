// The reader of the device descriptions: the XML documents that define every parameter set,
// parameter, value list, condition, MIDI message template, softknob mapping and connection-time
// value of the synthesizer and of the plug-in's own controls.
#pragma once

#include <libxml/tree.h>

#include <cstddef>

class CRemoteDevice;
class DescriptionTree;

// Resource name of the plug-in's own control description, read after the synthesizer's.
inline constexpr const char* kEditorDeviceDescription = "editordevice.xml";

// Empties the model's initialisation lists, then reads the synthesizer's description named by the
// model's row and after it the editor's, both embedded resources of type "XML". A missing or
// malformed document adds nothing. Then every condition settles (CRemoteDevice::settleConditions).
void LoadDeviceDescriptions(CRemoteDevice* model);

// Gives the parts the values of the model's per-part initialisations, in file order, without
// sending: a fresh instance holds the arrangement it gives a unit at connect. Unknown names and
// texts no value list has change nothing.
void StartPartsAsInitialised(CRemoteDevice* model);

// Fills the model from one document; a null tree does nothing.
void ParseRemoteDeviceXml(CRemoteDevice* model, const DescriptionTree* tree);
// The same from the document's bytes; bytes that are not a well-formed document add nothing.
void ParseRemoteDeviceXml(CRemoteDevice* model, const unsigned char* data, size_t size);
// The same from a document parsed by the caller (read as its serialised text); null does nothing.
void ParseRemoteDeviceXml(CRemoteDevice* model, xmlDocPtr document);

// Parses bytes as a description document without network access, for the readers that walk
// libxml2's tree; null when they are not a well-formed document. The caller frees the result
// with xmlFreeDoc.
xmlDocPtr ReadDeviceDescriptionDocument(const unsigned char* data, size_t size);
