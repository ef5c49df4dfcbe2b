// The entry behind the library's exports: a host callback and a model index become a plug-in object
// for that row of the model table.
#pragma once

#include "platform/vst/AEffect.h"

// Asks the host its VST version first: a host that answers 0 is unusable and gets null. A model
// index outside 0..2 gets null too. Otherwise the new object's AEffect; the host's effClose
// destroys it. Nothing escapes as an exception.
AEffect* createPlugIn(audioMasterCallback audioMaster, int modelIndex);
