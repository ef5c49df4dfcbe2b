#include "sim/Unit.h"

#include <cstdio>

namespace sim {

namespace {
const ModelInfo kModels[] = {
    {"nx", "Orvix NX", 0x0100, 'D', 'N'},
    {"nx2", "Orvix NX", 0x0300, 'E', 'N'},
    {"brio", "Orvix NX Brio", 0x0100, 'D', 'B'},
};
}

const ModelInfo& modelInfo(Model model) { return kModels[static_cast<int>(model)]; }

std::optional<Model> modelFromKey(const std::string& key) {
    for (int i = 0; i < 3; ++i)
        if (key == kModels[i].key) return static_cast<Model>(i);
    return std::nullopt;
}

std::string defaultSerial(Model model, unsigned n) {
    const ModelInfo& m = modelInfo(model);
    char text[16];
    std::snprintf(text, sizeof text, "%c%c%09u", m.generation, m.letter, n % 1000000000u);
    return text;
}

}  // namespace sim
