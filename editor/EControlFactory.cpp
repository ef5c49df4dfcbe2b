/*
 * Holds one table of control rows, indexed by type code, for lookup, replacement and reset. The
 * table is filled with the built-in rows on first use, and all functions here share it.
 */
#include "editor/EControlFactory.h"

#include "editor/EditorTables.h"
#include "platform/gui/CView.h"

namespace {

std::array<EControlKind, kControlTypeCount>& rows() {
    static std::array<EControlKind, kControlTypeCount> table = builtInControlKinds();
    return table;
}

} // namespace

const EControlKind* findControlKind(int type) {
    if (type < 0 || type >= kControlTypeCount) return nullptr;
    // The pointer leads into the shared table, so a later install or reset changes the row it
    // shows.
    return &rows()[static_cast<size_t>(type)];
}

const EControlKind* findControlKindOf(const VSTGUI::CView* control) {
    if (!control) return nullptr;
    // Most derived first.
    static const std::pair<const char*, int> kClasses[] = {
        {"EPatchSaveMenu", kTypePatchSaveMenu},
        {"EHierarchicMenu", kTypeHierarchicMenu},
        {"EMenu", kTypeMenu},
        {"ENameEdit", kTypeNameEdit},
        {"ETextSlider", kTypeTextSlider},
        {"ETextEdit", kTypeTextEdit},
        {"ERadioButton", kTypeRadioButton},
        {"ESpinButton", kTypeIncButton},
        {"EURLButton", kTypeURLButton},
        {"EKickButton", kTypeKickButton},
        {"EDblClkButton", kTypeDblClkButton},
        {"EButton", kTypeButton},
        {"EPatchTable", kTypePatchBrowser},
        {"ERemoteTemplateTable", kTypeRemoteBrowser},
        {"EVUSlider", kTypeVUSlider},
        {"EEnvelope", kTypeADSTREnvelope},
        {"EStepSequencer", kTypeArpEdit},
        {"EOscClassicShape", kTypeOscClassicShape},
        {"EOscSwarmShape", kTypeOscSwarmShape},
        {"EKnob", kTypeKnob},
        {"EStaticText", kTypeStaticText},
    };
    // The first match wins, and isTypeOf also accepts base class names. An EKickButton answers to
    // "EButton" too, so a derived class listed after its base would get the base's row.
    for (const auto& [name, type] : kClasses)
        if (control->isTypeOf(name)) return findControlKind(type);
    return nullptr;
}

void installControlKind(int type, EControlKind kind) {
    if (type < 0 || type >= kControlTypeCount) return;
    rows()[static_cast<size_t>(type)] = std::move(kind);
}

void resetControlKinds() {
    rows() = builtInControlKinds();
}
