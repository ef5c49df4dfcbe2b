// Setup diagnostics: host and studio setups known to break the unit's streaming, told to the user
// in message boxes, each silenced by a preference. The audio path only notes its findings; the
// editor's timer shows them, because a box must not open on the audio thread.
#include "plugin/CVSTPlugIn.h"

#include "editor/EPreferenceObject.h"
#include "model/RemoteDevice.h"
#include "plugin/CVSTEditor.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"

#include <cstdio>
#include <cstring>

namespace {

// Limits the line that lists the parts, while kBoxTextMax limits a whole text of the output
// mapping box.
constexpr size_t kDetailMax = 127;
constexpr size_t kBoxTextMax = 511;

const char* const kDiagnosticCaption = "Orvix NX setup diagnostics";
const char* const kLargeBufferText = "Orvix NX has discovered a setup problem. The audio interface buffer size is too "
                                     "large. Please lower it to 512 samples or less.";
const char* const kOddBufferText =
    "Orvix NX has discovered a setup problem. The host is using an odd audio interface buffer size which causes "
    "communication problems. Please adjust the buffer size to any of the following sample values instead:\n64, "
    "128, 256, 512.";

std::string cut(std::string text, size_t most) {
    if (text.size() > most) text.resize(most);
    return text;
}

} // namespace

// Runs from render on each block until a finding clears checkBufferSize_. The large size is tested
// first, so 1000 frames with blockSize 1000 give kind 2, though 1000 is no power of two either. A
// power of two shares no bit with the number below it: 512 & 511 is 0, while 480 & 479 is 448 and
// gives kind 3.
void CVSTPlugIn::checkBufferSize(int frames) {
    int kind = 0;
    if (frames > 512 && blockSize > 512)
        kind = 2;
    else if (blockSize > 0 && (blockSize & (blockSize - 1)) != 0)
        kind = 3;
    // Without a finding the flag stays set, so a later block of another size is still tested.
    if (kind == 0) return;
    if (CVSTEditor* window = getEditorWindow()) window->setDiagnosticKind(kind);
    checkBufferSize_ = false;
}

// Returns false only when the user has silenced this kind; a kind without a preference gives true
// with no box shown.
bool CVSTPlugIn::showSetupDiagnostic(int kind) {
    const char* preference = kind == 2 ? "ShowLargeBufferWarning" : kind == 3 ? "ShowOddBufferWarning" : nullptr;
    if (!preference) return true;
    if (!preferences_->getBool(preference)) return false;
    Ardent::MsgBoxTexts box;
    box.caption = kDiagnosticCaption;
    box.text = kind == 2 ? kLargeBufferText : kOddBufferText;
    box.iconKind = Ardent::MsgBoxTexts::kWarning;
    box.checkBox = true;
    box.helpCallback = this;
    // show returns a bit mask, so the tick is tested apart from the other bits. The stored false
    // makes the next call for this kind return before its box.
    if (box.show() & Ardent::MsgBoxTexts::kTicked) preferences_->setBool(preference, false);
    return true;
}

// Bit 0 of partMask stands for part 1: mask 0x5 lists "1, 3" and, with count 2, takes the plural
// sentence.
void CVSTPlugIn::showOutputMappingWarning(uint32_t partMask, bool surround) {
    std::string parts;
    int count = 0;
    for (int part = 0; part < 32; ++part) {
        // The unsigned 1u keeps the shift defined for part 31, the top bit.
        if (!(partMask & (1u << part))) continue;
        if (count++ > 0) parts += ", ";
        parts += std::to_string(part + 1);
    }
    char line[512];
    std::string partLine;
    if (count >= 2) {
        // Even all 32 parts make only 160 characters, which fit the buffer; cut then brings them
        // down to kDetailMax.
        std::snprintf(line, sizeof line, "- Parts %s are mapped to the 3rd USB output.\n", parts.c_str());
        partLine = cut(line, kDetailMax);
    } else if (count == 1) {
        std::snprintf(line, sizeof line, "- Part %s is mapped to the 3rd USB output.\n", parts.c_str());
        partLine = cut(line, kDetailMax);
    }
    const std::string surroundLine = surround ? "- The global surround requires the 3rd USB output.\n" : "";
    Ardent::MsgBoxTexts box;
    box.caption = "Invalid Output Mapping";
    box.text = cut("An output configuration problem in Orvix Control occurred.", kBoxTextMax);
    box.hint = cut("This project makes use of the optional third USB output which is currently configured to be "
                   "disabled. You might enable the third output in the Utility/Config Tab within Orvix Control.\n\n"
                   "Details:\n" +
                       partLine + surroundLine,
                   kBoxTextMax);
    box.iconKind = Ardent::MsgBoxTexts::kError;
    box.show();
}

// Position 0 repairs routing that needs the third output, here for part 0 and the global surround;
// resume does it for the remaining parts. Position 2 warns only when it differs from the
// configuration last recorded.
void CVSTPlugIn::ioConfigurationChanged(int position) {
    if (position == 0) {
        fixOutputRouting(0);
    } else if (position == 2 && position != PlugInProcess::lastIOConfiguration() && model_ &&
               model_->isInitialised()) {
        const char* preference = nullptr;
        Ardent::MsgBoxTexts box;
        box.caption = "Warning";
        box.checkBox = true;
        // With this preference off, an older Cubase falls through to the general input notice,
        // which has its own preference.
        if (std::strncmp(hostProduct_, "Cubase", 6) == 0 && hostVendorVersion_ <= 8999 &&
            preferences_->getBool("ShowIOConfigWarning")) {
            preference = "ShowIOConfigWarning";
            box.text = "This input/output configuration is not supported.";
            box.hint = "You have chosen an input/output configuration which allows for side chain inputs. This "
                       "sequencer host software does not fully support audio inputs for software instruments.";
            box.iconKind = Ardent::MsgBoxTexts::kWarning;
        } else if (preferences_->getBool("ShowInputWarning")) {
            preference = "ShowInputWarning";
            box.text = "About the 3 Outs / 1 Input mode\n\nThis configuration disables the Orvix' ability to act as "
                       "the system sound card.";
            box.hint = "Only use this mode when side chaining inputs is required.";
            box.iconKind = Ardent::MsgBoxTexts::kInformation;
        }
        // A null preference means no text was chosen, and the && then keeps the empty box from
        // opening.
        if (preference && (box.show() & Ardent::MsgBoxTexts::kTicked)) preferences_->setBool(preference, false);
    }
    // Recorded for every position, so going from 2 to 0 and back to 2 warns again, while a
    // repeated 2 does not.
    PlugInProcess::setLastIOConfiguration(position);
}
