// "Remote Templates/MIDI String": a knob's MIDI string as hex text. Any text typed is read into the
// string (at most 20 bytes) and shown again in its normal form: every byte as two upper-case hex
// digits and a blank, the knob value's placeholder as "* ". Reading, on the upper-cased text:
//   "%" and decimal digits   one byte, the number clamped to 0..255 ("%" alone is skipped)
//   "*", "V" or "X"          the placeholder; a run of them counts once
//   two hex digits           one byte; a single hex digit before another character: that value
//   anything else            skipped
// Fewer than 20 bytes end with the end mark. The instance keeps the string as the knob record's 40
// nibbles, low nibble first.
#pragma once

#include "model/StringParameter.h"
#include "repository/RemoteTemplateRecords.h"

#include <array>
#include <cstdint>
#include <string>

class CMIDIStringParameterInstance : public CStringParameterInstance {
public:
    using Nibbles = std::array<uint8_t, RemoteTemplateRecords::kStringNibbles>;

    CMIDIStringParameterInstance();
    ~CMIDIStringParameterInstance() override = default;

    std::string transformText(const std::string& text) override;
    const Nibbles& getNibbles() const { return nibbles; }

    // The bytes of a string (up to its end mark or 20 bytes).
    static std::string textOf(const uint8_t* nibbles);

private:
    Nibbles nibbles{};
};

class CMIDIStringParameter : public CStringParameter {
public:
    ~CMIDIStringParameter() override = default;
    InstanceBlock createInstances(size_t count) override {
        return InstanceBlock::make<CMIDIStringParameterInstance>(count);
    }
};
