/*
 * Holds one RTAS description in module-wide variables and answers the kit's questions from them
 * through plain functions. Setting first releases what was held, then copies the names, so the
 * buffers have one owner and are freed once.
 */
#include "shell/RtasDescription.h"

#include "platform/vst/AEffect.h"

#include <cstring>

namespace {

constexpr size_t kNameBuffer = 255;

char* manufacturerName = nullptr;
char* productName = nullptr;
uint32_t productId = 0;
// ReleaseRtasDescription writes these initial values again; change both places together.
int32_t outputCount = 2;
int32_t flags = 0;

constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(CCONST(a, b, c, d));
}

// The buffer starts zeroed and its last byte is never written, so the text stays terminated: a
// 300-character name keeps its first 254.
char* copyName(const char* name) {
    char* buffer = new char[kNameBuffer]();
    if (name) std::strncpy(buffer, name, kNameBuffer - 1);
    return buffer;
}

} // namespace

void SetRtasDescription(const char* manufacturer, const char* product, uint32_t id, int32_t outputs,
                        int32_t descriptionFlags) {
    ReleaseRtasDescription();
    manufacturerName = copyName(manufacturer);
    productName = copyName(product);
    productId = id;
    outputCount = outputs;
    flags = descriptionFlags;
}

void ReleaseRtasDescription() {
    delete[] manufacturerName;
    delete[] productName;
    manufacturerName = nullptr;
    productName = nullptr;
    productId = 0;
    outputCount = 2;
    flags = 0;
}

uint32_t GetRtasDescriptionValue(unsigned kind) {
    switch (kind) {
    case 0:
        return fourCC('A', 'r', 'd', 'n');
    case 1:
        return productId;
    case 2:
        return fourCC('m', 'o', 'n', 'o');
    case 3:
        return fourCC('m', 't', 'o', 's');
    case 4:
        return fourCC('s', 't', 'e', 'r');
    default:
        return 0;
    }
}

int32_t RtasWantsMidi() {
    return flags & 1;
}

int32_t RtasTypeOption() {
    return flags & 2;
}

int32_t RtasOutputCount() {
    return outputCount;
}

int32_t RtasTypeEnabled(int32_t, int32_t) {
    return 1;
}

// The pointer is good only until the description is next set or released.
const char* RtasManufacturerName() {
    return manufacturerName ? manufacturerName : "";
}

const char* RtasProductName() {
    return productName ? productName : "";
}

// Initialised by position: the order here must follow the fields of RtasDescriptionSource.
RtasDescriptionSource RtasDescriptionOfShell() {
    return {RtasManufacturerName, RtasProductName, GetRtasDescriptionValue, RtasWantsMidi,
            RtasTypeOption,       RtasOutputCount, RtasTypeEnabled};
}
