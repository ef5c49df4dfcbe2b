// The plug-in's editor window. It loads the editor description once, builds the frame and its
// view tree when the host first opens the window and keeps that frame across later openings,
// which only re-parent it. A 20 ms timer shows pending warnings and idles the frame (the host's
// own idle calls do nothing). User edits of the controls go to their parameters by control
// class; parameter, enabled-state and condition notifications go back to the controls that the
// view manager's registries name.
//
// Everything runs on the host's user-interface thread.
#pragma once

#include "editor/EEditorInterface.h"
#include "editor/EViewManager.h"
#include "model/NotificationCaster.h"
#include "platform/gui/AEffGUIEditor.h"
#include "platform/gui/CControl.h"
#include "platform/gui/CVSTGUITimer.h"

#include <libxml/tree.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

class CParameter;
class CVSTEditorOwner;
class EBitmap;
class EFrame;
class EPreferenceObject;
class EViewObject;

class CVSTEditor : public AEffGUIEditor,
                   public VSTGUI::CControlListener,
                   public CNotificationCaster,
                   public VSTGUI::CBaseObject,
                   public EEditorInterface {
public:
    static constexpr int kTimerMs = 20;
    static constexpr short kDefaultWidth = 907;
    static constexpr short kDefaultHeight = 513;
    static constexpr VSTGUI::CColor kBackgroundColor = {182, 200, 228, 255};

    CVSTEditor(AudioEffect* effect, CVSTEditorOwner* owner);
    ~CVSTEditor() override;

    // ---- host ----
    // The first time: loads the description and builds the frame; later: re-parents it. A null
    // parent opens without a window (the frame draws into its image only).
    bool open(void* parentWindow) override;
    // Stops the timer; the frame and its controls stay for the next opening.
    void close() override;
    // The frame idles from the editor's own timer instead.
    void idle() override {}

    // ---- plug-in object ----
    // Export path := folder + the editor description's name.
    virtual void setResourceFolder(const std::string& folder);
    void setPreferences(EPreferenceObject* preferences) { preferences_ = preferences; }
    EPreferenceObject* getPreferences() const { return preferences_; }
    // Findings of the audio path, shown by the next timer tick.
    void setDiagnosticKind(int kind) { diagnosticKind_ = kind; }
    int getDiagnosticKind() const { return diagnosticKind_; }
    void addOutputReset(int part) { outputMask_ |= part >= 0 && part < 32 ? 1u << part : 0u; }
    void setSurroundReset() { surroundReset_ = true; }

    // ---- editor ----
    virtual void onTimer();
    EViewManager* getViewManager() override;
    EBitmapManager* getBitmapManager() override;
    int getCurrentPart() const override { return currentPart_; }
    CParameterInstance* getInstanceForControl(VSTGUI::CControl* control) override;
    CRemoteDevice* getModel() override;
    VSTGUI::CControlListener* getControlListener() override { return this; }
    // Current part := the frame parameter's position; every control refreshed; frame redrawn.
    virtual void updateCurrentPart();
    // Writes nothing but empty text into "Internal Debug/Debug String".
    virtual void setDebugText(const char* format, ...);
    virtual void setFloatValue(float) {}
    virtual void setFrameOffset(int offset);
    virtual void buildViews();
    virtual xmlNodePtr writeFrame(xmlNodePtr root);
    virtual xmlNodePtr readFrame(xmlNodePtr root);
    // Loads the model's description resource: bitmaps, frame attributes and the view tree. A
    // missing or malformed description loads nothing (the window opens empty at 907 x 513).
    virtual void loadEditorXml();
    // The same from bytes: what loadEditorXml does with the resource's contents.
    void readEditorDescription(const unsigned char* data, size_t size);
    // Starts parsing the description resource and loading the bitmaps it lists on a worker thread,
    // for the first open to take instead of doing both on the host's thread. Nothing happens once the frame
    // is built or a parse is under way. An editor that goes before it needs them does not wait: the
    // worker ends on its own and frees what it made.
    void prefetchEditorXml();
    bool hasPrefetchedDescription() const { return readAhead_ != nullptr; }
    // Returns once every worker left to end on its own has ended (the read-ahead of an editor that
    // went before it was done, a parsed description being freed), before the library's code goes.
    static void finishWorkers();
    // Tests: `hook` runs at the start of each worker started from now on, on its thread (null: none).
    static void setReadAheadStartHook(std::function<void()> hook);
    // Writes the description as it is now to the export path; false when it cannot be saved.
    virtual bool saveEditorXml();

    EFrame* getEditorFrame() const;
    bool isFrameBuilt() const { return frameBuilt_; }
    CParameter* getFrameParameter() const { return frameParameter_; }
    const std::string& getExportPath() const { return exportPath_; }
    const std::string& getDescriptionVersion() const { return version_; }
    const std::string& getDescriptionReleaseDate() const { return releaseDate_; }
    VSTGUI::CVSTGUITimer* getTimer() const { return timer_; }

    // ---- controls ----
    void valueChanged(VSTGUI::CControl* control) override;
    void controlBeginEdit(VSTGUI::CControl* control) override;
    void controlEndEdit(VSTGUI::CControl* control) override;
    // A control's tag is no host index: the gestures go out from controlBeginEdit and
    // controlEndEdit with the parameter's own index.
    void beginEdit(long) override {}
    void endEdit(long) override {}

    // ---- notifications ----
    // Heard only while the editor is open: a closed editor's views show nothing, and opening it
    // shows every value as it is then.
    void conditionChanged(CCondition* condition, int part, bool state) override;
    void instanceEnabledChanged(CParameterInstance* instance, bool enabled) override;
    void parameterValueListChanged(CNotificationCaster* parameter, int part, int entry) override;
    void parameterEnabledChanged(CParameter* parameter, int part, bool enabled) override;
    void parameterValueChanged(CNotificationCaster* parameter, int part) override;
    void parameterContentChanged(CNotificationCaster* parameter, int part) override;

    // The timer's tick.
    VSTGUI::CMessageResult notify(VSTGUI::CBaseObject* sender, const char* message) override;

private:
    // What loadEditorXml reads from a parsed document; frees it.
    // With views read ahead from the document's frame, those are registered instead.
    void readEditorDocument(xmlDocPtr doc, EViewManager::PreparedViews* prepared = nullptr);

    // The view's control shows `part` (a view of part -1 shows the current part).
    bool showsPart(const EViewObject& view, int part) const;
    void showValue(EViewObject& view, CParameter* parameter, int part);

    CVSTEditorOwner* owner_;
    uint32_t outputMask_ = 0;
    bool surroundReset_ = false;
    EPreferenceObject* preferences_ = nullptr;
    int frameOffset_ = 0;
    std::string backgroundName_;
    std::string exportPath_;
    int currentPart_ = 0;
    CParameter* frameParameter_ = nullptr;
    bool showTooltips_ = false;
    bool frameBuilt_ = false;
    std::atomic<bool> shown_{false}; // between open and close
    bool boxShowing_ = false;
    std::atomic<int> diagnosticKind_{0}; // set on the audio thread
    VSTGUI::CVSTGUITimer* timer_ = nullptr;
    std::string version_ = "unknown";
    std::string releaseDate_ = "unknown";
    // The description parsed ahead on a worker (null when it did not parse), and the bitmaps it
    // lists, loaded there too.
    struct Prefetched {
        xmlDocPtr doc = nullptr;
        std::vector<EBitmap*> bitmaps;
        EViewManager::PreparedViews views;
    };
    // Shared by the editor and its worker; of the two, the one that lets go last frees what the
    // worker made.
    struct ReadAhead {
        enum : int { kRunning, kDone, kGivenUp };
        std::atomic<int> state{kRunning};
        Prefetched made;
    };
    static void freePrefetched(Prefetched& ahead);
    std::shared_ptr<ReadAhead> readAhead_;
    std::future<void> readAheadDone_;
};
