/*
 * Hands the base control its setup and answers parameter queries with whichever parameter was last
 * set as current.
 */
#include "editor/EMultiControl.h"

#include "model/Parameter.h"

EMultiControl::EMultiControl(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
                             VSTGUI::CBitmap* background)
    : CControl(size, listener, tag, background) {}

CNotificationCaster* EMultiControl::getParameter() const {
    return currentParameter_;
}
