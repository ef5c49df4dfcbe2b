/*
 * Defines each message name once; passing the constant itself lets isMessage match by pointer
 * before comparing text.
 */
#include "platform/gui/CBaseObject.h"

namespace VSTGUI {

const char* const kMsgCheckIfViewContainer = "kMsgCheckIfViewContainer";
const char* const kMsgViewSizeChanged = "kMsgViewSizeChanged";
const char* const kMsgNewFocusView = "kMsgNewFocusView";
const char* const kMsgOldFocusView = "kMsgOldFocusView";

} // namespace VSTGUI
