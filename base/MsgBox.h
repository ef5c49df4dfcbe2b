// The one way the plug-in asks or tells the user something: a modal message box over the platform's
// dialog service, with a hint paragraph after the message, an optional "Don't show again" check
// box, an optional "Help" button that calls back into the plug-in, and captions of the caller's
// choosing for the standard buttons.
//
// Result of a showing: 0x400 when the check box was ticked, plus 1 when OK or Yes was pressed.
// A box that could not be shown answers 0 (or 0x400 when it was ticked).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Ardent {

// Implemented by the plug-in to open its help from a box's "Help" button.
class HelpCallback {
public:
    virtual ~HelpCallback() = default;
    virtual void openHelp() = 0;
};

struct MsgBoxTexts {
    enum Icon { kNoIcon = 0, kInformation = 1, kWarning = 2, kError = 3, kIconResource = 4 };
    enum Buttons { kOk = 0, kOkCancel = 1, kYesNo = 2, kYesNoAlso = 5, kYesNoCancel = 6 };
    static constexpr int32_t kTicked = 0x400;
    static constexpr int32_t kConfirmed = 1;
    static constexpr const char* kCheckBoxText = "Don't show again";
    static constexpr const char* kHintIntro = "\n\nHint: ";

    std::string text;
    std::string hint;    // empty: no hint paragraph
    std::string caption; // empty: a single blank
    int32_t iconKind = kNoIcon;
    int32_t buttonKind = kOk;
    bool checkBox = false;
    std::string firstButtonCaption;  // OK of an OK box, Yes of the Yes/No boxes
    std::string secondButtonCaption; // No
    std::string thirdButtonCaption;  // Cancel of a Yes/No/Cancel box
    uint16_t iconId = 0;             // for kIconResource
    HelpCallback* helpCallback = nullptr;
    int32_t result = 0;

    // Shows the box modally on the calling thread and sets the result of this showing.
    int32_t show();
};

class MsgBox {
public:
    // Each text may be null (empty).
    MsgBox(const char* caption, const char* text, const char* hint, int32_t iconKind, int32_t buttonKind,
           bool checkBox, const char* firstButtonCaption, const char* secondButtonCaption,
           HelpCallback* helpCallback);
    // A box destroyed while it is being shown keeps its texts alive until the showing ends.
    virtual ~MsgBox();
    MsgBox(const MsgBox&) = delete;
    MsgBox& operator=(const MsgBox&) = delete;

    virtual int32_t execute();
    virtual void display();
    // The text setters ignore a null argument.
    virtual void setCaption(const char* caption);
    virtual void setText(const char* text);
    virtual void setHint(const char* hint);
    virtual void setIconKind(int32_t kind);
    virtual void setButtonKind(int32_t kind);
    virtual void setCheckBox(bool wanted);
    virtual void setFirstButtonCaption(const char* caption);
    virtual void setSecondButtonCaption(const char* caption);
    virtual void setThirdButtonCaption(const char* caption);
    virtual void setIconId(uint16_t id);
    virtual void setHelpCallback(HelpCallback* callback);
    // The result of the last showing; 0 before the first.
    virtual int32_t getResult() const;
    virtual void reserved() {}

    const MsgBoxTexts& getTexts() const { return state->texts; }
    bool isBusy() const { return state->busy; }

private:
    struct State {
        MsgBoxTexts texts;
        int32_t lastResult = 0;
        bool busy = false;
    };
    std::shared_ptr<State> state;
};

} // namespace Ardent
