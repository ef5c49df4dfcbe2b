/*
 * Gathers a box's texts and choices in a shared State, turns them into a request for the
 * platform's dialog service and folds the answer into one number. The setters only change stored
 * values; execute() hands them to show(), which builds a fresh request for each showing. The
 * outcome is kept in lastResult, where getResult() finds it after the call.
 */
#include "base/MsgBox.h"

#include "platform/win32/MessageBox.h"

namespace Ardent {

namespace {

UINT styleOf(const MsgBoxTexts& t) {
    // MB_OK and the absence of an icon are both zero bits, so a kind that neither switch knows
    // gives a plain OK box.
    UINT style = MB_TOPMOST;
    switch (t.iconKind) {
    case MsgBoxTexts::kInformation:
        style |= MB_ICONINFORMATION;
        break;
    case MsgBoxTexts::kWarning:
        style |= MB_ICONWARNING;
        break;
    case MsgBoxTexts::kError:
        style |= MB_ICONERROR;
        break;
    case MsgBoxTexts::kIconResource:
        style |= MB_USERICON;
        break;
    default:
        break;
    }
    switch (t.buttonKind) {
    case MsgBoxTexts::kOkCancel:
        style |= MB_OKCANCEL;
        break;
    case MsgBoxTexts::kYesNo:
    case MsgBoxTexts::kYesNoAlso:
        style |= MB_YESNO;
        break;
    case MsgBoxTexts::kYesNoCancel:
        style |= MB_YESNOCANCEL;
        break;
    default:
        break;
    }
    return style;
}

// Null leaves the field as it is: empty in the constructor, the earlier text in a setter.
void assignText(std::string& field, const char* text) {
    if (text) field = text;
}

} // namespace

int32_t MsgBoxTexts::show() {
    // The values are copied into the request, so a setter called while the box is up counts from
    // the next showing on.
    win32::MessageBoxRequest request;
    request.text = text;
    if (!hint.empty()) request.text += kHintIntro + hint;
    request.caption = caption.empty() ? " " : caption;
    request.style = styleOf(*this);

    // Only the boxes whose buttons the caller may rename take the captions.
    if (!firstButtonCaption.empty()) {
        // The first caption is the switch for all of them: while it is empty, a second or third
        // caption is not used. An OK/Cancel box falls to the default and is given none.
        switch (request.style & MB_TYPEMASK) {
        case MB_OK:
            request.buttonCaptions[IDOK] = firstButtonCaption;
            break;
        case MB_YESNO:
            request.buttonCaptions[IDYES] = firstButtonCaption;
            request.buttonCaptions[IDNO] = secondButtonCaption;
            break;
        case MB_YESNOCANCEL:
            request.buttonCaptions[IDCANCEL] = thirdButtonCaption;
            request.buttonCaptions[IDYES] = firstButtonCaption;
            request.buttonCaptions[IDNO] = secondButtonCaption;
            break;
        default:
            break;
        }
    }
    // A box with a Help button has no room for the check box.
    if (helpCallback) {
        // Copied so that the lambda does not reach back into this object; the callback itself must
        // live until the box closes.
        HelpCallback* callback = helpCallback;
        request.help = [callback] { callback->openHelp(); };
    } else if (checkBox) {
        request.checkBoxText = kCheckBoxText;
    }

    const win32::MessageBoxAnswer answer = win32::showMessageBox(request);
    // Every showing answers for itself: a No after an earlier Yes must not read as Yes.
    result = answer.checked ? kTicked : 0;
    // Ticked with Yes gives 0x400 + 1 = 0x401. No and Cancel add nothing, so the caller cannot
    // tell them apart.
    if (answer.button == IDOK || answer.button == IDYES) result += kConfirmed;
    return result;
}

MsgBox::MsgBox(const char* caption, const char* text, const char* hint, int32_t iconKind, int32_t buttonKind,
               bool checkBox, const char* firstButtonCaption, const char* secondButtonCaption,
               HelpCallback* helpCallback)
    : state(std::make_shared<State>()) {
    // The third caption and the icon id have no parameter here and keep their defaults until their
    // setters are called.
    MsgBoxTexts& t = state->texts;
    assignText(t.caption, caption);
    assignText(t.text, text);
    assignText(t.hint, hint);
    t.iconKind = iconKind;
    t.buttonKind = buttonKind;
    t.checkBox = checkBox;
    assignText(t.firstButtonCaption, firstButtonCaption);
    assignText(t.secondButtonCaption, secondButtonCaption);
    t.helpCallback = helpCallback;
}

MsgBox::~MsgBox() = default;

int32_t MsgBox::execute() {
    // The showing holds the state: a box deleted from inside its own modal loop is not touched
    // again through `this` once the showing returns.
    std::shared_ptr<State> showing = state;
    showing->busy = true;
    const int32_t result = showing->texts.show();
    showing->lastResult = result;
    showing->busy = false;
    return result;
}

void MsgBox::display() {
    execute();
}

void MsgBox::setCaption(const char* caption) {
    assignText(state->texts.caption, caption);
}

void MsgBox::setText(const char* text) {
    assignText(state->texts.text, text);
}

void MsgBox::setHint(const char* hint) {
    assignText(state->texts.hint, hint);
}

void MsgBox::setIconKind(int32_t kind) {
    state->texts.iconKind = kind;
}

void MsgBox::setButtonKind(int32_t kind) {
    state->texts.buttonKind = kind;
}

void MsgBox::setCheckBox(bool wanted) {
    state->texts.checkBox = wanted;
}

void MsgBox::setFirstButtonCaption(const char* caption) {
    assignText(state->texts.firstButtonCaption, caption);
}

void MsgBox::setSecondButtonCaption(const char* caption) {
    assignText(state->texts.secondButtonCaption, caption);
}

void MsgBox::setThirdButtonCaption(const char* caption) {
    assignText(state->texts.thirdButtonCaption, caption);
}

void MsgBox::setIconId(uint16_t id) {
    state->texts.iconId = id;
}

void MsgBox::setHelpCallback(HelpCallback* callback) {
    state->texts.helpCallback = callback;
}

int32_t MsgBox::getResult() const {
    return state->lastResult;
}

} // namespace Ardent
