#include "plugin/PlugInServices.h"

#include "platform/win32/MessageBox.h"

#include <atomic>

namespace {

std::atomic<CApplicationRegistry*> gRegistry{nullptr};
std::atomic<CDeviceObjectFactory*> gFactory{nullptr};

} // namespace

void setApplicationRegistry(CApplicationRegistry* registry) {
    gRegistry = registry;
}

void registerApplication(const char* name, const char* version) {
    if (CApplicationRegistry* registry = gRegistry.load()) registry->registerApplication(name, version);
}

void setPlugInDeviceObjectFactory(CDeviceObjectFactory* factory) {
    gFactory = factory;
}

CDeviceObjectFactory* plugInDeviceObjectFactory() {
    return gFactory.load();
}

int32_t PlugInBox::show() const {
    win32::MessageBoxRequest request;
    request.text = hint.empty() ? text : text + "\n\nHint: " + hint;
    request.caption = caption.empty() ? " " : caption;
    request.style = MB_TOPMOST;
    switch (icon) {
    case kInformation:
        request.style |= MB_ICONINFORMATION;
        break;
    case kWarning:
        request.style |= MB_ICONWARNING;
        break;
    case kError:
        request.style |= MB_ICONERROR;
        break;
    default:
        break;
    }
    if (buttons == kYesNo) {
        request.style |= MB_YESNO;
        if (!firstButtonCaption.empty()) {
            request.buttonCaptions[IDYES] = firstButtonCaption;
            request.buttonCaptions[IDNO] = secondButtonCaption;
        }
    } else if (!firstButtonCaption.empty()) {
        request.buttonCaptions[IDOK] = firstButtonCaption;
    }
    if (help)
        request.help = help;
    else if (checkBox)
        request.checkBoxText = "Don't show again";
    const win32::MessageBoxAnswer answer = win32::showMessageBox(request);
    int32_t result = answer.checked ? kTicked : 0;
    if (answer.button == IDOK || answer.button == IDYES) result += kConfirmed;
    return result;
}
