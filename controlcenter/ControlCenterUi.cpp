/*
 * Two user interfaces for the control center, one built on the other. The scripted one shows
 * nothing: it records what the application shows or asks, and answers questions from queues filled
 * beforehand, with `m_` guarding that state. The message box one calls the scripted version first,
 * so the record is still kept, then puts up real message boxes or passes lines of text to `say_`.
 * Progress and help texts go to `say_` only when they differ from the last one said.
 */
#include "controlcenter/ControlCenterUi.h"

#include "platform/win32/MessageBox.h"

#include <algorithm>

namespace Ardent {

void ScriptedControlCenterUi::answerChoice(bool first) {
    std::lock_guard<std::mutex> l(m_);
    choiceAnswers_.push_back(first);
}

// The flag in the pair marks a chosen path; cancelFile queues false instead, so a cancel keeps its
// place among the answers.
void ScriptedControlCenterUi::answerFile(std::string path) {
    std::lock_guard<std::mutex> l(m_);
    fileAnswers_.emplace_back(true, std::move(path));
}

void ScriptedControlCenterUi::cancelFile() {
    std::lock_guard<std::mutex> l(m_);
    fileAnswers_.emplace_back(false, std::string());
}

void ScriptedControlCenterUi::setPump(std::function<void()> pump) {
    std::lock_guard<std::mutex> l(m_);
    pump_ = std::move(pump);
}

void ScriptedControlCenterUi::setWhileAsking(std::function<void(const Choice&)> hook) {
    std::lock_guard<std::mutex> l(m_);
    whileAsking_ = std::move(hook);
}

// Writes through the pointers given to showNoDeviceHelp, so the caller's flags must outlive the
// visible help. Once the help is hidden, a press returns early and touches neither flag.
void ScriptedControlCenterUi::pressHelpOk() {
    std::lock_guard<std::mutex> l(m_);
    if (!helpVisible_) return;
    if (lookAgain_) *lookAgain_ = true;
    if (dismissed_) *dismissed_ = true;
    helpVisible_ = false;
}

// `lookAgain` keeps the false that showNoDeviceHelp wrote, which is how the caller tells Escape
// from OK.
void ScriptedControlCenterUi::pressHelpEscape() {
    std::lock_guard<std::mutex> l(m_);
    if (!helpVisible_) return;
    if (dismissed_) *dismissed_ = true;
    helpVisible_ = false;
}

// Returns a copy made under the lock, so the caller can walk it while more messages are recorded.
std::vector<ScriptedControlCenterUi::Message> ScriptedControlCenterUi::messages() const {
    std::lock_guard<std::mutex> l(m_);
    return messages_;
}

std::vector<ScriptedControlCenterUi::Choice> ScriptedControlCenterUi::choices() const {
    std::lock_guard<std::mutex> l(m_);
    return choices_;
}

// Holds titles from both showProgress and setProgressTitle in call order, repeats included.
std::vector<std::string> ScriptedControlCenterUi::progressTitles() const {
    std::lock_guard<std::mutex> l(m_);
    return titles_;
}

std::vector<std::string> ScriptedControlCenterUi::progressDetails() const {
    std::lock_guard<std::mutex> l(m_);
    return details_;
}

int ScriptedControlCenterUi::progressShows() const {
    std::lock_guard<std::mutex> l(m_);
    return shows_;
}

int ScriptedControlCenterUi::helpShows() const {
    std::lock_guard<std::mutex> l(m_);
    return helpShows_;
}

bool ScriptedControlCenterUi::isHelpVisible() const {
    std::lock_guard<std::mutex> l(m_);
    return helpVisible_;
}

bool ScriptedControlCenterUi::isDeviceMenuEnabled() const {
    std::lock_guard<std::mutex> l(m_);
    return menuEnabled_;
}

bool ScriptedControlCenterUi::hasBinfilesCommand() const {
    std::lock_guard<std::mutex> l(m_);
    return binfilesCommand_;
}

bool ScriptedControlCenterUi::isMarquee() const {
    std::lock_guard<std::mutex> l(m_);
    return marquee_;
}

bool ScriptedControlCenterUi::isEndingAfterTask() const {
    std::lock_guard<std::mutex> l(m_);
    return endingAfterTask_;
}

void ScriptedControlCenterUi::showEndingAfterTask() {
    std::lock_guard<std::mutex> l(m_);
    endingAfterTask_ = true;
}

int ScriptedControlCenterUi::fileDialogs() const {
    std::lock_guard<std::mutex> l(m_);
    return fileDialogs_;
}

// A null title still counts as a show but adds no entry, so progressShows can exceed the number of
// titles.
void ScriptedControlCenterUi::showProgress(bool marquee, const char* title) {
    std::lock_guard<std::mutex> l(m_);
    shown_ = true;
    marquee_ = marquee;
    ++shows_;
    if (title) titles_.emplace_back(title);
}

void ScriptedControlCenterUi::setProgressTitle(const char* text) {
    std::lock_guard<std::mutex> l(m_);
    if (text) titles_.emplace_back(text);
}

void ScriptedControlCenterUi::setProgressDetail(const char* text) {
    std::lock_guard<std::mutex> l(m_);
    if (text) details_.emplace_back(text);
}

void ScriptedControlCenterUi::closeProgress() {
    std::lock_guard<std::mutex> l(m_);
    shown_ = false;
}

bool ScriptedControlCenterUi::isProgressShown() const {
    std::lock_guard<std::mutex> l(m_);
    return shown_;
}

bool ScriptedControlCenterUi::showMessage(const char* caption, const char* text, bool information) {
    std::lock_guard<std::mutex> l(m_);
    messages_.push_back({caption ? caption : "", text ? text : "", information});
    return true;
}

// With no answer queued the first choice is taken.
bool ScriptedControlCenterUi::askChoice(const char* title, const char* text, const char* first,
                                        const char* second) {
    Choice c{title ? title : "", text ? text : "", first ? first : "", second ? second : ""};
    std::function<void(const Choice&)> hook;
    {
        std::lock_guard<std::mutex> l(m_);
        choices_.push_back(c);
        hook = whileAsking_;
    }
    // Runs with the lock released, because the hook may call back into this object, which would
    // otherwise lock `m_` twice. An answer the hook queues here can already serve this very
    // question.
    if (hook) hook(c);
    std::lock_guard<std::mutex> l(m_);
    if (choiceAnswers_.empty()) return true;
    const bool answer = choiceAnswers_.front();
    choiceAnswers_.pop_front();
    return answer;
}

void ScriptedControlCenterUi::showNoDeviceHelp(const char* title, const char* text, bool* lookAgain,
                                               bool* dismissed) {
    std::lock_guard<std::mutex> l(m_);
    lookAgain_ = lookAgain;
    dismissed_ = dismissed;
    // Both flags are cleared before the help counts as visible, so a result left from an earlier
    // showing can't be taken for a new press.
    if (lookAgain_) *lookAgain_ = false;
    if (dismissed_) *dismissed_ = false;
    helpVisible_ = true;
    ++helpShows_;
    messages_.push_back({title ? title : "", text ? text : "", true});
}

void ScriptedControlCenterUi::hideNoDeviceHelp() {
    std::lock_guard<std::mutex> l(m_);
    helpVisible_ = false;
}

// The dialog is counted even when no answer is queued, which reads as a cancel. On a cancel `path`
// keeps the caller's value.
bool ScriptedControlCenterUi::nextFile(std::string& path) {
    std::lock_guard<std::mutex> l(m_);
    ++fileDialogs_;
    if (fileAnswers_.empty()) return false;
    auto answer = fileAnswers_.front();
    fileAnswers_.pop_front();
    if (answer.first) path = answer.second;
    return answer.first;
}

// The three file dialogs draw on one queue, so answers must be queued in the order the dialogs
// will open, whatever their kind.
bool ScriptedControlCenterUi::chooseRestoreFile(std::string& path) { return nextFile(path); }
bool ScriptedControlCenterUi::chooseBackupFile(std::string& path) { return nextFile(path); }
bool ScriptedControlCenterUi::chooseBinfiles(std::string& result) { return nextFile(result); }

void ScriptedControlCenterUi::enableDeviceMenu(bool enabled) {
    std::lock_guard<std::mutex> l(m_);
    menuEnabled_ = enabled;
}

void ScriptedControlCenterUi::insertBinfilesCommand() {
    std::lock_guard<std::mutex> l(m_);
    binfilesCommand_ = true;
}

void ScriptedControlCenterUi::pumpMainWindow() {
    std::function<void()> pump;
    {
        std::lock_guard<std::mutex> l(m_);
        // Copied out so that the pump runs unlocked and may use this object, even to replace the
        // pump itself.
        pump = pump_;
    }
    if (pump) pump();
}

bool MessageBoxControlCenterUi::showMessage(const char* caption, const char* text, bool information) {
    // The base call releases the lock on return, so the box below can stay open without blocking
    // other users of the record.
    ScriptedControlCenterUi::showMessage(caption, text, information);
    win32::MessageBoxRequest request;
    request.caption = caption ? caption : "";
    request.text = text ? text : "";
    request.style = MB_OK | (information ? MB_ICONINFORMATION : MB_ICONERROR);
    return win32::showMessageBox(request).button == IDOK;
}

// Drops null, empty and repeated text: "Backup", "Backup", "Restore" gives two lines. `last` is
// updated even without `say_`, since showEndingAfterTask and taskEnded read the title from it.
void MessageBoxControlCenterUi::sayChanged(std::string& last, const char* text) {
    if (!text || !*text || last == text) return;
    last = text;
    if (say_) say_(last);
}

void MessageBoxControlCenterUi::showProgress(bool marquee, const char* title) {
    ScriptedControlCenterUi::showProgress(marquee, title);
    sayChanged(title_, title);
}

void MessageBoxControlCenterUi::setProgressTitle(const char* text) {
    ScriptedControlCenterUi::setProgressTitle(text);
    sayChanged(title_, text);
}

void MessageBoxControlCenterUi::setProgressDetail(const char* text) {
    ScriptedControlCenterUi::setProgressDetail(text);
    sayChanged(detail_, text);
}

void MessageBoxControlCenterUi::showNoDeviceHelp(const char* title, const char* text, bool* lookAgain,
                                                 bool* dismissed) {
    ScriptedControlCenterUi::showNoDeviceHelp(title, text, lookAgain, dismissed);
    // The title on a line of its own, as the dialog shows it above its text: "No Orvix NX can be
    // found." would end in ".:" joined to it.
    std::string shown = title ? title : "";
    // The line break is added only after a title, so a text alone doesn't start with an empty
    // line.
    if (text && *text) shown += (shown.empty() ? "" : "\n") + std::string(text);
    sayChanged(help_, shown.c_str());
}

// Model "Orvix NX", name "Stage", OS "1.2" and status "ready" give: Orvix NX "Stage", OS 1.2,
// Status ready. A name equal to the model is left out.
std::string UnitRow::line() const {
    std::string text = model;
    if (!name.empty() && name != model) text += " \"" + name + "\"";
    if (!os.empty()) text += ", OS " + os;
    return text + ", Status " + status;
}

void MessageBoxControlCenterUi::showUnits(const std::vector<UnitRow>& rows) {
    // Units are matched by serial, or by model and name when there is none. The line break between
    // those two keeps "A" with "BC" apart from "AB" with "C".
    const auto key = [](const UnitRow& r) { return r.serial.empty() ? r.model + "\n" + r.name : r.serial; };
    const auto find = [&key](const std::vector<UnitRow>& in, const UnitRow& row) {
        return std::find_if(in.begin(), in.end(), [&](const UnitRow& r) { return key(r) == key(row); });
    };
    // A unit new to the list or whose row changed is said whole; one gone by its model.
    for (const UnitRow& row : rows)
        if (const auto before = find(rows_, row);
            (before == rows_.end() || before->line() != row.line()) && say_)
            say_(row.line());
    for (const UnitRow& row : rows_)
        if (find(rows, row) == rows.end() && say_) say_(row.model + " is no longer listed");
    // Replaced only after both loops, which compare against the previous list.
    rows_ = rows;
}

std::string endingAfterTaskText(const std::string& title) {
    return "\"" + title + "\" is under way: Orvix Control Center ends once it is finished";
}

void MessageBoxControlCenterUi::showEndingAfterTask() {
    ScriptedControlCenterUi::showEndingAfterTask();
    // `title_` is the last title that wasn't empty; closing the progress doesn't clear it.
    if (say_) say_(endingAfterTaskText(title_.empty() ? "the task" : title_));
}

void MessageBoxControlCenterUi::taskEnded(bool succeeded) {
    if (say_) say_((title_.empty() ? std::string("the task") : title_) + (succeeded ? ": done" : ": failed"));
}

bool MessageBoxControlCenterUi::askChoice(const char* title, const char* text, const char* first,
                                          const char* second) {
    // Called for the record and the hook; its answer is dropped, though a queued one is still used
    // up. The button pressed below decides.
    ScriptedControlCenterUi::askChoice(title, text, first, second);
    win32::MessageBoxRequest request;
    request.caption = title ? title : "";
    request.text = text ? text : "";
    request.style = MB_OKCANCEL;
    request.buttonCaptions[IDOK] = first ? first : "";
    request.buttonCaptions[IDCANCEL] = second ? second : "";
    return win32::showMessageBox(request).button == IDOK;
}

} // namespace Ardent
