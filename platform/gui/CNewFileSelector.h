// A file selector of a frame. It is set up (style, title, filters, default extension and name,
// initial folder), then run with a delegate and answers later: when the user is done, the
// selected files are set (none when cancelled) and the delegate is notified with
// kSelectEndMessage, the selector as sender. The selector keeps itself (and the delegate) alive
// while it runs, so its creator may forget it right after run().
//
// On X11 a save selector is a small window of its own drawn by the layer (folder, a file name
// field, the filter, Save and Cancel), served from the frame's idle. Headless, a test scripts the
// answers with ScriptedFileSelectors (a path or a cancel); without a script the selector cancels.
// The answer comes at the frame's next idle in both cases.
//
// A save selector asks before it names a file that exists ("... already exists. Do you want to
// replace it?", No by default): No cancels a scripted choice and keeps the window open.
// A chosen name without extension gets the default extension.
#pragma once

#include "platform/gui/CBaseObject.h"

#include <functional>
#include <string>
#include <vector>

namespace VSTGUI {

class CFrame;

class CFileExtension {
public:
    CFileExtension(const char* description, const char* extension)
        : description_(description ? description : ""), extension_(extension ? extension : "") {}
    const char* getDescription() const { return description_.c_str(); }
    const char* getExtension() const { return extension_.c_str(); }
    bool operator==(const CFileExtension& o) const {
        return description_ == o.description_ && extension_ == o.extension_;
    }

private:
    std::string description_;
    std::string extension_;
};

class CNewFileSelector : public CBaseObject {
public:
    enum Style { kSelectFile, kSelectSaveFile, kSelectDirectory };
    static const char* const kSelectEndMessage; // "CNewFileSelector Select End Message"

    // A new selector (one reference) for the frame.
    static CNewFileSelector* create(CFrame* parent, Style style = kSelectFile);
    ~CNewFileSelector() override;

    // Starts it; false without a frame or while it runs already.
    bool run(CBaseObject* delegate);
    bool isRunning() const { return running_; }

    void setTitle(const char* title) { title_ = title ? title : ""; }
    void setInitialDirectory(const char* path) { initialDirectory_ = path ? path : ""; }
    void setDefaultSaveName(const char* name) { defaultSaveName_ = name ? name : ""; }
    void setDefaultExtension(const CFileExtension& extension);
    void addFileExtension(const CFileExtension& extension);
    void setAllowMultiFileSelection(bool state) { multiple_ = state; }

    Style getStyle() const { return style_; }
    const std::string& getTitle() const { return title_; }
    const std::string& getInitialDirectory() const { return initialDirectory_; }
    const std::string& getDefaultSaveName() const { return defaultSaveName_; }
    // Null when none was set.
    const CFileExtension* getDefaultExtension() const;
    const std::vector<CFileExtension>& getFileExtensions() const { return extensions_; }

    long getNumSelectedFiles() const { return static_cast<long>(selected_.size()); }
    // Null for an index outside the selection.
    const char* getSelectedFile(long index) const;

    // A chosen path made whole: the default extension added to a name without one.
    std::string completePath(const std::string& path) const;
    // True when the path may be taken: it does not exist, or the user agreed to replace it.
    bool confirmReplace(const std::string& path) const;

    const char* getClassName() const override { return "CNewFileSelector"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "CNewFileSelector") == 0 || CBaseObject::isTypeOf(s);
    }

private:
    class SaveWindow;
    CNewFileSelector(CFrame* frame, Style style);
    // Sets the selection and tells the delegate.
    void finish(std::vector<std::string> files);
    // The frame went before the answer: let go without telling anyone.
    void abandon();

    CFrame* frame_;
    Style style_;
    std::string title_;
    std::string initialDirectory_;
    std::string defaultSaveName_;
    std::vector<CFileExtension> defaultExtension_; // zero or one
    std::vector<CFileExtension> extensions_;
    bool multiple_ = false;
    std::vector<std::string> selected_;
    CBaseObject* delegate_ = nullptr;
    bool running_ = false;
    SaveWindow* window_ = nullptr;
};

// Installs itself for its lifetime: each selector that runs takes the next answer; one with no
// answer left is cancelled. What each selector showed is kept.
class ScriptedFileSelectors {
public:
    ScriptedFileSelectors();
    ~ScriptedFileSelectors();
    ScriptedFileSelectors(const ScriptedFileSelectors&) = delete;
    ScriptedFileSelectors& operator=(const ScriptedFileSelectors&) = delete;

    void choose(std::vector<std::string> paths) { answers_.push_back(std::move(paths)); }
    void choose(const std::string& path) { answers_.push_back({path}); }
    void cancel() { answers_.push_back({}); }

    struct Shown {
        CNewFileSelector::Style style;
        std::string title, initialDirectory, defaultSaveName, defaultExtension;
        std::vector<CFileExtension> extensions;
    };
    const std::vector<Shown>& shown() const { return shown_; }

    static ScriptedFileSelectors* current();
    // The next answer, recording what the selector shows.
    std::vector<std::string> answer(const CNewFileSelector& selector);

private:
    std::vector<std::vector<std::string>> answers_;
    size_t next_ = 0;
    std::vector<Shown> shown_;
    ScriptedFileSelectors* previous_;
};

} // namespace VSTGUI
