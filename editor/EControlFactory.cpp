#include "editor/EControlFactory.h"

#include "editor/EContainer.h"
#include "editor/EditorTables.h"

#include <array>

namespace {

EControlKind containerKind() {
    EControlKind kind;
    kind.create = [](const EControlArgs& a) -> VSTGUI::CView* {
        return new EContainer(a.size, a.frame, a.background);
    };
    return kind;
}

std::array<EControlKind, kControlTypeCount>& rows() {
    static std::array<EControlKind, kControlTypeCount> table = [] {
        std::array<EControlKind, kControlTypeCount> t;
        t[kTypeContainer] = containerKind();
        return t;
    }();
    return table;
}

} // namespace

const EControlKind* findControlKind(int type) {
    if (type < 0 || type >= kControlTypeCount) return nullptr;
    return &rows()[static_cast<size_t>(type)];
}

void installControlKind(int type, EControlKind kind) {
    if (type < 0 || type >= kControlTypeCount) return;
    rows()[static_cast<size_t>(type)] = std::move(kind);
}

void resetControlKinds() {
    for (auto& row : rows())
        row = EControlKind();
    rows()[kTypeContainer] = containerKind();
}
