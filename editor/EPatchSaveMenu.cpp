/*
 * Adds an entry for making an empty library to a menu of patch destinations and acts on the user's
 * pick. A pick takes one of two routes: handleSelection either hands the chosen path to the
 * parameter at once, or opens a file selector and returns, leaving notify to finish when the
 * selector reports its end. The paths handleSelection compares are built from the submenu titles
 * and entry text that rebuild uses, so the two must change together.
 */
#include "editor/EPatchSaveMenu.h"

#include "editor/ELibrarianLink.h"
#include "model/Parameter.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/CNewFileSelector.h"
#include "platform/win32/Folders.h"

#include <algorithm>

using namespace VSTGUI;

std::string EPatchSaveMenu::libraryFolder() {
    return win32::specialFolderPath(CSIDL_PERSONAL) + "/Ardent Derad/Orvix NX/Patches";
}

std::vector<int> EPatchSaveMenu::listsFor(CParameter* parameter) const {
    ELibrarianListParameter* list = librarianListOf(parameter);
    if (!list || list->getLibrarianKind() != ELibrarianListParameter::kPatchSaveAction) return {};
    // List 3 comes first, and the parameter's own list follows unless it is negative or 3 itself,
    // so no list appears twice: an own id of 7 gives {3, 7}, while 3 or -1 gives {3}.
    std::vector<int> lists{3};
    const int own = list->getValueListId();
    if (own >= 0 && own != 3) lists.push_back(own);
    return lists;
}

void EPatchSaveMenu::rebuild() {
    EHierarchicMenu::rebuild();
    // The base rebuild has to run first, since the submenus are looked up among its entries. The
    // break keeps the entry to the first submenu found; with neither present, none is added.
    for (const char* top : {"Personal Libraries", "Public Libraries"})
        if (EMenu* sub = findSubmenu(top)) {
            sub->addEntry("-", -1, CMenuItem::kNoFlags);
            sub->addEntry(kCreateEntry, -1, CMenuItem::kNoFlags);
            break;
        }
}

void EPatchSaveMenu::handleSelection(int part) {
    const std::string path = getSelectedPath();
    if (path == std::string("Personal Libraries/") + kCreateEntry ||
        path == std::string("Public Libraries/") + kCreateEntry) {
        CFrame* frame = getFrame();
        if (!frame) return;
        CNewFileSelector* selector = CNewFileSelector::create(frame, CNewFileSelector::kSelectSaveFile);
        selector->setTitle("Save empty library as...");
        selector->addFileExtension(CFileExtension("Orvix NX Patch Libraries", "mid"));
        if (!selector->getDefaultExtension())
            selector->setDefaultExtension(CFileExtension("Orvix NX Patch Libraries", "mid"));
        const std::string folder = libraryFolder();
        selector->setInitialDirectory(folder.c_str());
        selector->setDefaultSaveName("New Library.mid");
        selector->run(this);
        // Drops the reference held since create; the answer arrives later through notify, with
        // this menu as the receiver.
        selector->forget();
        return;
    }
    if (auto* parameter = dynamic_cast<CParameter*>(getParameter()))
        parameter->setValueFromTextUser(part, path);
}

CMessageResult EPatchSaveMenu::notify(CBaseObject* sender, const char* message) {
    auto* selector = dynamic_cast<CNewFileSelector*>(sender);
    if (message != CNewFileSelector::kSelectEndMessage || !selector)
        return EHierarchicMenu::notify(sender, message);
    auto* parameter = dynamic_cast<CParameter*>(getParameter());
    ELibrarianListParameter* saveAction = librarianListOf(parameter);
    // A cancelled selector has no selected file, so nothing is created, yet the message still
    // counts as handled.
    if (selector->getNumSelectedFiles() == 1 && saveAction &&
        saveAction->getLibrarianKind() == ELibrarianListParameter::kPatchSaveAction) {
        saveAction->createLibraryFile(selector->getSelectedFile(0));
        parameter->castParameterValueChanged(parameter, 0);
    }
    return kMessageNotified;
}
