// Message boxes as dialogs of the dialog manager: a dialog service that shows each box as a modal
// dialog (its text, its buttons in the style's order, the default one marked) and answers with the
// button pressed. A display back end installs it so that boxes are windows the user answers; its
// painter draws them. Escape and the close button answer Cancel where the box has one, OK on an
// OK-only box, and are ignored otherwise. A check box is not shown (its state is answered as it opened).
#pragma once

#include "platform/win32/MessageBox.h"

namespace win32 {

class DialogMessageBoxes : public DialogService {
public:
    // Installs itself for its lifetime.
    DialogMessageBoxes();
    ~DialogMessageBoxes() override;
    DialogMessageBoxes(const DialogMessageBoxes&) = delete;
    DialogMessageBoxes& operator=(const DialogMessageBoxes&) = delete;

    static constexpr int kTextId = 0xFFFF;

    MessageBoxAnswer showMessageBox(const MessageBoxRequest& request) override;

private:
    DialogService* previous_;
};

} // namespace win32
