// Texts dropped on a patch name field and on a patch table come from any drag source: any bytes,
// with or without a closing zero. Reading them must stay within the item, name only parts of the
// model, and place lines without a number one after another.
#include "editor/ENameEdit.h"
#include "editor/EPatchTable.h"
#include "editor/tests/EditorTestSupport.h"
#include "platform/gui/CDropSource.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Stage {
    edtest::TestEditor editor;
    EFrame* frame = editor.openFrame(VSTGUI::CRect(0, 0, 700, 200));
    ENameEdit* name = new ENameEdit(VSTGUI::CRect(0, 170, 100, 190), nullptr, 1, "Name", nullptr, 0);
    EPatchTable* table = new EPatchTable(VSTGUI::CRect(0, 0, 648, 160), nullptr, 2, nullptr);
    Stage() {
        name->setPart(1);
        frame->addView(name);
        frame->addView(table);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Stage* stage = new Stage; // one editor for the run, as a host keeps its window
    const int parts = size > 0 ? data[0] % 20 : 16;
    const ENameDrop drop = readNameDrop(data, static_cast<long>(size), parts);
    if (drop.kind == ENameDrop::kCopyPart && (drop.sourcePart < 0 || drop.sourcePart >= parts)) std::abort();
    if (drop.kind != ENameDrop::kLoadPatch && !drop.path.empty()) std::abort();

    const std::string text(reinterpret_cast<const char*>(data), size);
    const int target = size > 1 ? data[1] % 128 : 0;
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    const auto dropped = EPatchTable::dropLines(text, target);
    if (dropped.size() > lines + 1) std::abort();
    // Without any tab every line goes after the one before, from the target on.
    if (text.find('\t') == std::string::npos) {
        std::vector<int> positions;
        for (const auto& line : dropped)
            positions.push_back(line.position);
        std::sort(positions.begin(), positions.end());
        for (size_t i = 0; i < positions.size(); ++i)
            if (positions[i] != target + static_cast<int>(i)) std::abort();
    }

    // The whole drop, on both views: the fixture's model builds no single dump, so nothing may
    // be stored (no recent patch either), and a table without a bank refuses.
    auto* source = new VSTGUI::CDropSource(data, static_cast<long>(size), VSTGUI::CDropSource::kUnicodeText);
    VSTGUI::CDragContainer drag(source, nullptr);
    stage->name->onDragEnter(&drag, VSTGUI::CPoint(10, 180));
    stage->name->onDrop(&drag, VSTGUI::CPoint(10, 180));
    if (stage->table->onDrop(&drag, VSTGUI::CPoint(100, 35))) std::abort();
    if (stage->editor.model->getRecentPatchCount(1) != 0) std::abort();
    source->forget();
    return 0;
}
