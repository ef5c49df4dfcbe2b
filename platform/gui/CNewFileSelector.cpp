/*
 * Runs a file choice across the frame's idle calls. run() takes the answer from a script, from a
 * save window on X11, or else cancels, and in each case leaves the work to an idle callback that
 * ends in finish(). A holder owned by that callback carries the selector's reference; if the
 * callback is destroyed with no answer given, the holder calls abandon() instead. Scripted and
 * typed names both pass through completePath() and then confirmReplace(), so the question is about
 * the final name.
 */
#include "platform/gui/CNewFileSelector.h"

#include "platform/gui/CFrame.h"
#include "platform/gui/CTextEdit.h"
#include "platform/gui/CTextLabel.h"
#include "platform/gui/PlatformTextEdit.h"
#include "platform/win32/MessageBox.h"

#include <memory>
#include <sys/stat.h>

namespace VSTGUI {

const char* const CNewFileSelector::kSelectEndMessage = "CNewFileSelector Select End Message";

namespace {

// The innermost live script; each one remembers the one it replaced.
ScriptedFileSelectors* gScript = nullptr;

// A button of the save window: a framed title that reports a click to its listener.
class PushButton : public CControl {
public:
    // Both buttons and the name field pass tag 0, so the listener tells them apart by pointer.
    PushButton(const CRect& size, CControlListener* listener, const char* title)
        : CControl(size, listener, 0), title_(title) {}
    void draw(CDrawContext* context) override {
        context->setFillColor(CColor{225, 225, 225, 255});
        context->drawRect(size, kDrawFilled);
        context->setFrameColor(CColor{110, 110, 110, 255});
        context->drawRect(size);
        context->setFont(kNormalFont);
        context->setFontColor(kBlackCColor);
        context->drawString(title_.c_str(), size, kCenterText);
        setDirty(false);
    }
    CMouseEventResult onMouseDown(CPoint&, const long& buttons) override {
        if (!(buttons & kLButton)) return kMouseEventNotHandled;
        valueChanged();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    CLASS_METHODS_NOCOPY(PushButton, CControl)

private:
    std::string title_;
};

// A folder counts as existing too, since only the success of stat() is looked at.
bool pathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

} // namespace

// The save window: a frame of its own, opened as a top-level X11 window on the parent frame's
// display and idled from the parent frame.
class CNewFileSelector::SaveWindow : public CControlListener {
public:
    enum State { kOpen, kAccepted, kCancelled };

    SaveWindow(CNewFileSelector& owner) : owner_(owner) {}
    ~SaveWindow() override {
        if (frame_) {
            frame_->close();
            frame_->forget();
        }
    }

    // On failure the frame stays in frame_ and the destructor disposes of it, so the caller only
    // has to delete the window.
    bool open(const std::string& display) {
        frame_ = new CFrame(CRect(0, 0, kWidth, kHeight));
        frame_->setBackgroundColor(CColor{240, 240, 240, 255});
        X11FrameConfig config;
        config.display = display;
        config.title = owner_.getTitle().empty() ? "Save" : owner_.getTitle();
        if (!frame_->open(nullptr, PlatformType::kX11, &config)) return false;
        label(CRect(10, 8, kWidth - 10, 26), ("Save in: " + owner_.getInitialDirectory()).c_str());
        label(CRect(10, 32, 84, 50), "File name:");
        name_ = new NameField(*this, CRect(86, 32, kWidth - 10, 50), owner_.getDefaultSaveName().c_str());
        frame_->addView(name_);
        std::string filter = "Save as type: ";
        // Each filter adds one entry to the line, for example "Wave (*.wav)" for the description
        // Wave and the extension wav.
        for (const CFileExtension& e : owner_.getFileExtensions())
            filter += std::string(e.getDescription()) + " (*." + e.getExtension() + ")  ";
        label(CRect(10, 56, kWidth - 10, 74), filter.c_str());
        save_ = new PushButton(CRect(kWidth - 180, 82, kWidth - 95, 104), this, "Save");
        cancel_ = new PushButton(CRect(kWidth - 90, 82, kWidth - 10, 104), this, "Cancel");
        frame_->addView(save_);
        frame_->addView(cancel_);
        editName();
        return true;
    }

    void idle() {
        if (frame_) frame_->idle();
    }
    State state() const { return state_; }
    const std::string& path() const { return path_; }
    CFrame* frame() const { return frame_; }

    // The controls only set state_ here. The selector's callback reads it once idle() has
    // returned, so the window is not deleted while one of its own controls is still handling an
    // event. The name field may report a change for other reasons, so it accepts only after
    // Return.
    void valueChanged(CControl* control) override {
        if (control == cancel_) state_ = kCancelled;
        if (control == save_ || (control == name_ && name_->wasReturnPressed())) accept();
    }

    void cancel() { state_ = kCancelled; }

private:
    static constexpr CCoord kWidth = 400, kHeight = 112;

    class NameField : public CTextEdit {
    public:
        NameField(SaveWindow& window, const CRect& size, const char* text)
            : CTextEdit(size, &window, 0, text), window_(window) {
            setBackColor(kWhiteCColor);
            setFontColor(kBlackCColor);
            setHoriAlign(kLeftText);
        }
        void editorEscape() override {
            CTextEdit::editorEscape();
            window_.cancel();
        }

    private:
        SaveWindow& window_;
    };

    void label(const CRect& r, const char* text) {
        auto* l = new CTextLabel(r, text, nullptr, kNoFrame);
        l->setTextTransparency(true);
        l->setFontColor(kBlackCColor);
        l->setHoriAlign(kLeftText);
        frame_->addView(l);
    }

    // Taking the focus away first makes the next call a real change of focus even when the field
    // already had it. The whole name is then selected, so typing replaces it.
    void editName() {
        frame_->setFocusView(nullptr);
        frame_->setFocusView(name_);
        if (PlatformTextEdit* editor = name_->getPlatformControl()) editor->selectAll();
    }

    // While the field is being edited, the platform editor holds the current text, so it is
    // preferred to the field's own. With the folder /tmp and the default extension wav, "a"
    // becomes /tmp/a.wav, while a name that starts with a slash ignores the folder. An empty name
    // or a refused replacement goes back to editing and leaves the state open.
    void accept() {
        const std::string typed = name_->getPlatformControl() ? name_->getPlatformControl()->getText()
                                                              : std::string(name_->getText());
        if (typed.empty()) return editName();
        std::string folder = owner_.getInitialDirectory();
        if (!folder.empty() && folder.back() != '/') folder += '/';
        const std::string path = owner_.completePath(typed.front() == '/' ? typed : folder + typed);
        if (!owner_.confirmReplace(path)) return editName();
        path_ = path;
        state_ = kAccepted;
    }

    CNewFileSelector& owner_;
    CFrame* frame_ = nullptr;
    NameField* name_ = nullptr;
    PushButton* save_ = nullptr;
    PushButton* cancel_ = nullptr;
    State state_ = kOpen;
    std::string path_;
};

CNewFileSelector* CNewFileSelector::create(CFrame* parent, Style style) {
    return new CNewFileSelector(parent, style);
}

CNewFileSelector::CNewFileSelector(CFrame* frame, Style style) : frame_(frame), style_(style) {}

CNewFileSelector::~CNewFileSelector() {
    delete window_;
    if (delegate_) delegate_->forget();
}

void CNewFileSelector::setDefaultExtension(const CFileExtension& extension) {
    defaultExtension_.assign(1, extension);
}

void CNewFileSelector::addFileExtension(const CFileExtension& extension) {
    extensions_.push_back(extension);
}

const CFileExtension* CNewFileSelector::getDefaultExtension() const {
    return defaultExtension_.empty() ? nullptr : &defaultExtension_.front();
}

const char* CNewFileSelector::getSelectedFile(long index) const {
    if (index < 0 || index >= getNumSelectedFiles()) return nullptr;
    return selected_[static_cast<size_t>(index)].c_str();
}

// Only a dot after the last slash counts as an extension: /a.b/song becomes /a.b/song.wav, while
// /a/song.txt stays. A name that ends in a dot or starts with one also counts as having an
// extension.
std::string CNewFileSelector::completePath(const std::string& path) const {
    const CFileExtension* ext = getDefaultExtension();
    if (!ext || !*ext->getExtension() || style_ == kSelectDirectory) return path;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path;
    return path + "." + ext->getExtension();
}

// Other styles pass without a question, since they don't name a file to be written. The message
// shows only the part after the last slash.
bool CNewFileSelector::confirmReplace(const std::string& path) const {
    if (style_ != kSelectSaveFile || !pathExists(path)) return true;
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string text = name + " already exists.\nDo you want to replace it?";
    return MessageBoxA(nullptr, text.c_str(), title_.empty() ? "Save" : title_.c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

bool CNewFileSelector::run(CBaseObject* delegate) {
    if (running_ || !frame_) return false;
    running_ = true;
    selected_.clear();
    // The new delegate is remembered before the old one is forgotten, so passing the same object
    // can't drop its last reference in between.
    if (delegate) delegate->remember();
    if (delegate_) delegate_->forget();
    delegate_ = delegate;
    // The frame's callback holds the selector until the answer; a frame that goes before the
    // answer lets it go without telling anyone.
    struct Hold {
        CNewFileSelector* selector;
        // After finish() running_ is false and only the reference taken by run() is released. If
        // it is still true, the callback went away unanswered, and the delegate and window must be
        // let go first, while the selector is still alive.
        ~Hold() {
            if (selector->running_) selector->abandon();
            selector->forget();
        }
    };
    remember();
    // Shared ownership lets the callback be copied while the release still happens once, with the
    // last copy.
    std::shared_ptr<Hold> hold(new Hold{this});

    if (ScriptedFileSelectors* script = ScriptedFileSelectors::current()) {
        // The answer is taken now and not at the idle, so scripted answers match the order of the
        // run() calls.
        std::vector<std::string> answer = script->answer(*this);
        frame_->addIdleCallback([hold, answer]() mutable {
            CNewFileSelector* self = hold->selector;
            std::vector<std::string> files;
            for (const std::string& path : answer) {
                const std::string whole = self->completePath(path);
                // One refusal drops the whole list, including files already agreed to, and the
                // choice ends as a cancel.
                if (!self->confirmReplace(whole)) {
                    files.clear();
                    break;
                }
                files.push_back(whole);
            }
            if (!self->multiple_ && files.size() > 1 && self->style_ != kSelectFile) files.resize(1);
            self->finish(std::move(files));
            return false;
        });
        return true;
    }
    IPlatformFrame* platform = frame_->getPlatformFrame();
    if (style_ == kSelectSaveFile && platform && platform->getType() == PlatformType::kX11) {
        window_ = new SaveWindow(*this);
        if (window_->open(platform->getDisplayName())) {
            // Returning true keeps the callback for the next idle and false ends it. The window's
            // idle comes first, so a click handled in it is acted on in the same round.
            frame_->addIdleCallback([hold]() {
                CNewFileSelector* self = hold->selector;
                self->window_->idle();
                switch (self->window_->state()) {
                case SaveWindow::kOpen:
                    return true;
                case SaveWindow::kAccepted:
                    // The path is copied into the list before finish() deletes the window that
                    // owns it.
                    self->finish({self->window_->path()});
                    return false;
                case SaveWindow::kCancelled:
                    self->finish({});
                    return false;
                }
                return false;
            });
            return true;
        }
        delete window_;
        window_ = nullptr;
    }
    // Reached without a script when the style or platform has no window, or when the window failed
    // to open. The cancel still waits for an idle, so the delegate isn't notified from inside
    // run().
    frame_->addIdleCallback([hold]() {
        hold->selector->finish({});
        return false;
    });
    return true;
}

// The window is gone and the selection is in place before the delegate is told, so it can read the
// files during notify(). The guard keeps the selector alive if the delegate forgets it there. The
// last forget() gives back the reference run() took on the delegate.
void CNewFileSelector::finish(std::vector<std::string> files) {
    if (!running_) return;
    CBaseObjectGuard guard(this);
    delete window_;
    window_ = nullptr;
    selected_ = std::move(files);
    running_ = false;
    CBaseObject* delegate = delegate_;
    delegate_ = nullptr;
    if (delegate) {
        delegate->notify(this, kSelectEndMessage);
        delegate->forget();
    }
}

// Called from the holder's destructor. The selection stays empty, as run() cleared it, and the
// delegate's reference is released without a notification.
void CNewFileSelector::abandon() {
    delete window_;
    window_ = nullptr;
    running_ = false;
    if (delegate_) delegate_->forget();
    delegate_ = nullptr;
}

ScriptedFileSelectors::ScriptedFileSelectors() : previous_(gScript) {
    gScript = this;
}

// Puts back the script that was current before, so scripts have to be destroyed in the reverse
// order of their creation.
ScriptedFileSelectors::~ScriptedFileSelectors() {
    gScript = previous_;
}

ScriptedFileSelectors* ScriptedFileSelectors::current() {
    return gScript;
}

// What the selector shows is recorded before the answers are checked, so a run that finds none
// left still appears in shown(). An empty list stands for a cancel, whether it was scripted or the
// answers ran out.
std::vector<std::string> ScriptedFileSelectors::answer(const CNewFileSelector& selector) {
    Shown s{selector.getStyle(),
            selector.getTitle(),
            selector.getInitialDirectory(),
            selector.getDefaultSaveName(),
            selector.getDefaultExtension() ? selector.getDefaultExtension()->getExtension() : "",
            selector.getFileExtensions()};
    shown_.push_back(std::move(s));
    if (next_ >= answers_.size()) return {};
    return answers_[next_++];
}

} // namespace VSTGUI
