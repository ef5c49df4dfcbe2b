// What the device manager's application needs of its native dialogs and of the main window's menu:
// the progress dialog (its own update thread reads the application's percent), message boxes, the
// two-button question, the no-device help, the backup and binfile file dialogs, the device menu, and
// pumping the main window's messages while a device task blocks the user-interface thread.
//
// The application calls only this interface, always on its user-interface thread. The window's
// implementation draws real dialogs; ScriptedControlCenterUi answers from a script and records what
// was shown, for tests and for a run without any dialog back end.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Ardent {

// The figure the progress dialog's thread shows: the application's percent (written only by the
// user-interface thread).
using ProgressSource = std::function<double()>;

// One row of the selection list as the window shows it.
struct UnitRow {
    std::string model;  // "Orvix NX"
    std::string name;   // the unit's own name; empty or the model's when it has none
    std::string os;     // "5.1.7.00"
    std::string status; // "OK", "Needs Update", ...
    std::string serial; // tells the units apart; not shown
    // "Orvix NX, OS 5.1.7.00, Status OK" (the unit's own name in quotes after the model's).
    std::string line() const;
};

class ControlCenterUi {
public:
    virtual ~ControlCenterUi() = default;

    // Progress dialog. `show` ends a previous update thread first and clears the stop flag, so every
    // show after a close opens the dialog again; a marquee ignores the percent. A null title keeps
    // the dialog's own text.
    virtual void showProgress(bool marquee, const char* title) = 0;
    virtual void setProgressTitle(const char* text) = 0;
    virtual void setProgressDetail(const char* text) = 0;
    virtual void closeProgress() = 0;
    virtual bool isProgressShown() const = 0;

    // A message box owned by the main window: information or error icon; whether OK was chosen.
    virtual bool showMessage(const char* caption, const char* text, bool information) = 0;
    // The two-button dialog: true for the first button (Enter), false for the second (Escape).
    // Keeps the main window's messages flowing while it waits.
    virtual bool askChoice(const char* title, const char* text, const char* first, const char* second) = 0;
    // The modeless no-device help: OK (Enter) sets both flags, Escape only `dismissed`. The flags
    // live in the application and are cleared by the call.
    virtual void showNoDeviceHelp(const char* title, const char* text, bool* lookAgain, bool* dismissed) = 0;
    virtual void hideNoDeviceHelp() = 0;

    // File dialogs; false when cancelled or failed. The open dialog's path must exist; the save
    // dialog asks before overwriting.
    virtual bool chooseRestoreFile(std::string& path) = 0;
    virtual bool chooseBackupFile(std::string& path) = 0;
    // Several "*.bin" files in the open dialog's multi-select form: one full path, or a folder, a
    // NUL, then each name followed by a NUL, and a final NUL.
    virtual bool chooseBinfiles(std::string& result) = 0;

    // Device menu: commands 300..303 enabled or greyed; command 303 ("Install binfiles") inserted
    // in front of command 300.
    virtual void enableDeviceMenu(bool enabled) = 0;
    virtual void insertBinfilesCommand() = 0;

    // Sends the main window's waiting messages straight to it (no translation): keeps it painting
    // during a task.
    virtual void pumpMainWindow() = 0;

    // The selection list's rows as they are now (the window draws them from the engine itself).
    virtual void showUnits(const std::vector<UnitRow>&) {}
    // A device task ended (its message box, if any, comes next).
    virtual void taskEnded(bool) {}
    // The program ends (Ctrl-C) once the task or reboot under the progress dialog is over: said
    // where the user looks, the dialog's title and the console; then the task's end is said there.
    virtual void showEndingAfterTask() {}
};

// What the console says when the program is to end while a task runs: "\"Backing Up Orvix\" is
// under way: Orvix Control Center ends once it is finished".
std::string endingAfterTaskText(const std::string& title);

// Answers from a script, records everything shown; thread-safe. Without a scripted answer a message
// box answers OK, a question its first button, a file dialog is cancelled.
class ScriptedControlCenterUi : public ControlCenterUi {
public:
    struct Message {
        std::string caption;
        std::string text;
        bool information = false;
    };
    struct Choice {
        std::string title;
        std::string text;
        std::string first;
        std::string second;
    };

    ScriptedControlCenterUi() = default;
    explicit ScriptedControlCenterUi(ProgressSource percent) : percent_(std::move(percent)) {}

    // Script
    void answerChoice(bool first);
    void answerFile(std::string path); // the next file dialog (any kind) returns it
    void cancelFile();
    void setPump(std::function<void()> pump);
    // Runs on every askChoice before it is answered (a test's view of the open question).
    void setWhileAsking(std::function<void(const Choice&)> hook);
    // The help dialog's buttons, while it is open: OK (look again) or Escape.
    void pressHelpOk();
    void pressHelpEscape();

    // Records
    std::vector<Message> messages() const;
    std::vector<Choice> choices() const;
    std::vector<std::string> progressTitles() const;
    std::vector<std::string> progressDetails() const;
    int progressShows() const;
    int helpShows() const;
    bool isHelpVisible() const;
    bool isDeviceMenuEnabled() const;
    bool hasBinfilesCommand() const;
    bool isMarquee() const;
    int fileDialogs() const;
    bool isEndingAfterTask() const;

    void showProgress(bool marquee, const char* title) override;
    void setProgressTitle(const char* text) override;
    void setProgressDetail(const char* text) override;
    void closeProgress() override;
    bool isProgressShown() const override;
    bool showMessage(const char* caption, const char* text, bool information) override;
    bool askChoice(const char* title, const char* text, const char* first, const char* second) override;
    void showNoDeviceHelp(const char* title, const char* text, bool* lookAgain, bool* dismissed) override;
    void hideNoDeviceHelp() override;
    bool chooseRestoreFile(std::string& path) override;
    bool chooseBackupFile(std::string& path) override;
    bool chooseBinfiles(std::string& result) override;
    void enableDeviceMenu(bool enabled) override;
    void insertBinfilesCommand() override;
    void pumpMainWindow() override;
    void showEndingAfterTask() override;

private:
    bool nextFile(std::string& path);

    mutable std::mutex m_;
    ProgressSource percent_;
    std::deque<bool> choiceAnswers_;
    std::deque<std::pair<bool, std::string>> fileAnswers_;
    std::function<void()> pump_;
    std::function<void(const Choice&)> whileAsking_;
    std::vector<Message> messages_;
    std::vector<Choice> choices_;
    std::vector<std::string> titles_, details_;
    int shows_ = 0, helpShows_ = 0, fileDialogs_ = 0;
    bool shown_ = false, marquee_ = false, helpVisible_ = false;
    bool menuEnabled_ = false, binfilesCommand_ = false, endingAfterTask_ = false;
    bool* lookAgain_ = nullptr;
    bool* dismissed_ = nullptr;
};

// The scripted one whose message boxes and questions are message boxes of the platform's dialog
// service (headless: printed on standard error and answered with their default button; tests script
// them): the first button of a question is OK, the second Cancel, under their own captions. What
// the progress dialog and the no-device help would show goes to `say`, each text when it changes
// (the help's title and text as lines of one text);
// so does each unit of the selection list as it is listed or its row changes, a unit no longer
// listed ("Orvix NX is no longer listed"; units are told apart by serial, else by model and name),
// the end of a task ("<its progress title>: done" or ": failed"), and that the program ends once
// the task under way is finished ("\"Backing Up Orvix\" is under way: ...").
class MessageBoxControlCenterUi : public ScriptedControlCenterUi {
public:
    using Say = std::function<void(const std::string&)>;
    explicit MessageBoxControlCenterUi(Say say = {}) : say_(std::move(say)) {}

    bool showMessage(const char* caption, const char* text, bool information) override;
    bool askChoice(const char* title, const char* text, const char* first, const char* second) override;
    void showProgress(bool marquee, const char* title) override;
    void setProgressTitle(const char* text) override;
    void setProgressDetail(const char* text) override;
    void showNoDeviceHelp(const char* title, const char* text, bool* lookAgain, bool* dismissed) override;
    void showUnits(const std::vector<UnitRow>& rows) override;
    void taskEnded(bool succeeded) override;
    void showEndingAfterTask() override;

private:
    void sayChanged(std::string& last, const char* text);

    Say say_;
    std::string title_, detail_, help_;
    std::vector<UnitRow> rows_;
};

} // namespace Ardent
