// What the plug-in object calls in the parts of the library that sit beside it: the process-wide
// device manager's application registration, the maker of device objects handed to each synth
// model, and the message box. Each is a small process-wide slot that those parts fill; with a slot
// empty the plug-in runs without that service (no registration, no device object).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CDeviceObjectFactory;

// The process-wide device manager's side of a program or plug-in instance that uses the units.
class CApplicationRegistry {
public:
    virtual ~CApplicationRegistry() = default;
    virtual void registerApplication(const char* name, const char* version) = 0;
};

// Installed by the device manager; null removes it.
void setApplicationRegistry(CApplicationRegistry* registry);
// Nothing without a registry.
void registerApplication(const char* name, const char* version);

// Installed by the device layer; null: synth models make no device object.
void setPlugInDeviceObjectFactory(CDeviceObjectFactory* factory);
CDeviceObjectFactory* plugInDeviceObjectFactory();

// A message box as the plug-in asks its questions: a hint paragraph, an optional "Don't show
// again" check box, an optional "Help" button (which takes the check box's place) and captions of
// its own for the buttons.
struct PlugInBox {
    enum Icon { kNoIcon = 0, kInformation = 1, kWarning = 2, kError = 3 };
    enum Buttons { kOk = 0, kYesNo = 5 };
    static constexpr int32_t kTicked = 0x400;
    static constexpr int32_t kConfirmed = 1;

    std::string caption;
    std::string text;
    std::string hint; // shown after the text as "\n\nHint: " + hint
    int32_t icon = kNoIcon;
    int32_t buttons = kOk;
    bool checkBox = false;
    std::string firstButtonCaption; // OK, or Yes
    std::string secondButtonCaption; // No
    std::function<void()> help;

    // Shows the box modally: 0x400 when the check box was ticked, plus 1 for OK or Yes.
    int32_t show() const;
};
