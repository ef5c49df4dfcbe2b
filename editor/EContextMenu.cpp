/*
 * Builds a temporary menu for one click, runs it inside the frame and removes it again.
 */
#include "editor/EContextMenu.h"

#include "editor/EEditorInterface.h"
#include "editor/EFrame.h"
#include "editor/ELibrarianLink.h"
#include "editor/EMenu.h"
#include "model/Parameter.h"

using namespace VSTGUI;

bool presentContextMenu(EFrame& frame, const CPoint& where, CParameter* contextMenu, CParameter* target,
                        int part) {
    EContextMenuSource* source = contextMenuOf(contextMenu);
    // The target is set first, because the entries filled in below depend on it.
    if (!source || !source->setTarget(target, part)) return false;
    const bool checkable = source->isDirectMonitoring();
    EEditorInterface* editor = frame.getEditorInterface();
    auto* menu = new EHierarchicMenu(CRect(where.x, where.y + 2, where.x, where.y + 2),
                                     editor ? editor->getControlListener() : nullptr, 0, nullptr,
                                     checkable ? 5120 : 4096);
    menu->setSeparator("\t");
    menu->setPart(part);
    menu->setParameter(contextMenu);
    menu->fillFromParameter(part);
    menu->setBuilt();
    const std::string current = contextMenu->getValueText(part);
    // A menu with checkable entries gets no preselected one.
    if (!checkable && !current.empty()) menu->selectByText(current);
    frame.addView(menu);
    // The guard keeps the menu alive while it handles the click and until it has left the frame.
    CBaseObjectGuard guard(menu);
    CPoint at(where);
    menu->onMouseDown(at, kRButton);
    // Focus is released first, so the frame does not keep it on a removed view.
    if (frame.getFocusView() == menu) frame.setFocusView(nullptr);
    frame.removeView(menu, true);
    return true;
}
