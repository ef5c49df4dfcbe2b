// The description of the shell that the RTAS wrapper kit registers with an RTAS host: two names,
// the manufacturer, product and three stream-format type ids (four-character codes, first
// character in the most significant byte), the output count and two flags. Set once when the
// shell is loaded, read by the kit afterwards, the names freed when the shell is unloaded; the
// module-wide values are written only then, on the loader's thread.
#pragma once

#include "platform/vst/RtasKit.h"

#include <cstdint>

// Names are copied into 255-byte buffers (at most 254 characters); a null name is empty.
// Setting again replaces the names held before.
void SetRtasDescription(const char* manufacturerName, const char* productName, uint32_t productId,
                        int32_t outputCount, int32_t flags);
// Frees both names (their getters then answer empty texts) and returns the product id, output
// count and flags to their initial values: no description is held.
void ReleaseRtasDescription();
// Kind 0 manufacturer id ('Ardn'), 1 product id, 2 mono ('mono'), 3 mono to stereo ('mtos'),
// 4 stereo ('ster'); any other kind 0.
uint32_t GetRtasDescriptionValue(unsigned kind);
int32_t RtasWantsMidi();  // flags bit 0: 1 or 0
int32_t RtasTypeOption(); // flags bit 1: 2 or 0
int32_t RtasOutputCount();
int32_t RtasTypeEnabled(int32_t inputs, int32_t outputs); // 1 for every combination

const char* RtasManufacturerName();
const char* RtasProductName();

// The operations above, bound as the kit reads them.
RtasDescriptionSource RtasDescriptionOfShell();
