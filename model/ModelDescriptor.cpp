/*
 * Stores the per-model rows and finds one by its position in the table.
 */
#include "model/ModelDescriptor.h"

// Lookup goes by position, so a row has to sit at the index equal to its modelId. Adding one also
// means raising kModelRows.
const ModelDescriptor kModelTable[kModelRows + 1] = {
    {0, "Orvix NX", 16, 2, 6, 4, 26, "remotedevice.xml", "remotedeviceXML", "editordevice.xml",
     "editordeviceXML", "editor.xml", "editorXML", "automation.xml", "automationXML"},
    {1, "Orvix NX Brio", 4, 2, 6, 4, 4, "remotedeviceGL.xml", "remotedeviceGLXML", "editordevice.xml",
     "editordeviceXML", "editorGL.xml", "editorGLXML", "automationGL.xml", "automationGLXML"},
    {2, "Orvix NX2", 16, 2, 6, 4, 26, "remotedevice.xml", "remotedeviceXML", "editordevice.xml",
     "editordeviceXML", "editor.xml", "editorXML", "automation.xml", "automationXML"},
    {-1, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ModelDescriptor* findModelDescriptor(int index) {
    // Index 3 is the end marker, so only 0 to 2 pass.
    if (index < 0 || index >= static_cast<int>(kModelRows)) return nullptr;
    return &kModelTable[index];
}
