// The editor's context menu: a hierarchical pop-up (submenus by tab) of the context menu
// parameter's texts for the clicked parameter and part, shown at the click. The chosen entry
// reaches the parameter through the editor's control listener.
#pragma once

#include "platform/gui/CPoint.h"

class CParameter;
class EFrame;

// False when the context menu parameter has nothing to offer for the target.
bool presentContextMenu(EFrame& frame, const VSTGUI::CPoint& where, CParameter* contextMenu,
                        CParameter* target, int part);
