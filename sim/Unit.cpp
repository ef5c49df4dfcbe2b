/*
 * Holds the fixed facts of each model and uses them to fill in what a unit's settings leave open:
 * product text, device release and serial number.
 */
#include "sim/Unit.h"

#include "sim/FactoryData.h"
#include "sim/factory/FactoryBanks.h"

#include <cstdio>

namespace sim {

namespace {
// Indexed by the Model value, so the rows must keep the order of that enum.
const ModelInfo kModels[] = {
    {"nx", "Orvix NX", 0x0100, 'D', kLetterBase, factory::kModelNx},
    {"nx2", "Orvix NX", 0x0300, 'E', kLetterBase, factory::kModelNx2},
    {"brio", "Orvix NX Brio", 0x0100, 'D', kLetterBrio, factory::kModelBrio},
};
}

const ModelInfo& modelInfo(Model model) {
    return kModels[static_cast<int>(model)];
}

std::optional<Model> modelFromKey(const std::string& key) {
    for (int i = 0; i < 3; ++i)
        if (key == kModels[i].key) return static_cast<Model>(i);
    return std::nullopt;
}

std::string UnitConfig::productText() const {
    return product.empty() ? modelInfo(model).product : product;
}

uint16_t UnitConfig::deviceRelease() const {
    return bcdDevice.value_or(modelInfo(model).bcdDevice);
}

std::string defaultSerial(Model model, unsigned n) {
    const ModelInfo& m = modelInfo(model);
    char text[16];
    // The modulo keeps the number to nine digits, so the serial always has 11 characters: n = 1
    // ends in 000000001.
    std::snprintf(text, sizeof text, "%c%c%09u", m.generation, m.letter, n % 1000000000u);
    return text;
}

} // namespace sim
