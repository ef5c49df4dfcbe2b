/*
 * Ties an XML description, a frame of controls and the parameter model together. The description
 * is parsed ahead on a worker or on demand, and gives the size, the background, the frame
 * parameter and the views; the first open builds the frame from them and later opens reuse it.
 * Edits leave through valueChanged, and model changes come back through the notification methods,
 * which leave the controls alone while shown_ is false. Both directions use currentPart_ in place
 * of a part of -1. Worker futures that nobody waits for go to a process-wide list, which
 * finishWorkers empties.
 */
#include "plugin/CVSTEditor.h"

#include "base/Resource.h"
#include "base/XmlHelpers.h"
#include "editor/EBitmap.h"
#include "editor/EBitmapManager.h"
#include "editor/EControlEx.h"
#include "editor/EControlFactory.h"
#include "editor/EFrame.h"
#include "editor/EViewManager.h"
#include "editor/EViewObject.h"
#include "model/Condition.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/ValueList.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/vst/AudioEffectX.h"
#include "plugin/CVSTEditorOwner.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <system_error>

using namespace VSTGUI;

namespace {

const xmlChar* xml(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// The fallback stands in for a missing attribute only; one that is present but empty gives an
// empty string. libxml2 hands out a copy of the value, so it is freed here.
std::string prop(xmlNodePtr node, const char* name, const std::string& fallback) {
    xmlChar* v = xmlGetProp(node, xml(name));
    if (!v) return fallback;
    std::string s = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return s;
}

// An editor size the host's 16-bit rectangle can carry; anything else keeps the default.
short frameEdge(xmlNodePtr frame, const char* name, short fallback) {
    xmlChar* v = xmlGetProp(frame, xml(name));
    if (!v) return fallback;
    const int32_t n = readDecimal(reinterpret_cast<const char*>(v));
    xmlFree(v);
    // The range is tested before the cast: 40000 would not fit a short, so it gives the fallback.
    return n >= 1 && n <= 32767 ? static_cast<short>(n) : fallback;
}

// The result can be null for a type code with no kind, so callers test it before they use its
// handlers.
const EControlKind* kindOf(const EViewObject& view) {
    return findControlKind(view.getTypeCode());
}

// Workers that end on their own: the read-ahead of an editor that went before it was done, the
// freeing of a parsed description. Never destroyed: the library's end waits for those still
// running, after the statics have gone.
struct Abandoned {
    // Guards both fields below: workers are added from the host's thread while hooks are copied or
    // replaced, so each access takes this lock.
    std::mutex mutex;
    std::vector<std::future<void>> workers;
    std::function<void()> startHook;
};

Abandoned& abandoned() {
    // Initialising a function-local static is thread-safe, so the first callers may arrive
    // together.
    static Abandoned* a = new Abandoned;
    return *a;
}

// Keeps a worker that ends on its own, for the library's end to wait for; frees those that ended.
void keepWorker(std::future<void> worker) {
    Abandoned& gone = abandoned();
    std::lock_guard<std::mutex> lk(gone.mutex);
    // The zero wait only polls. Erasing a finished future returns at once, whereas destroying a
    // running one from std::async would block until its thread ended.
    std::erase_if(gone.workers, [](const std::future<void>& w) {
        return w.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    gone.workers.push_back(std::move(worker));
    // A process that ends meanwhile waits for the worker before the statics it uses go (they
    // were made before it started, so their destructors run after this).
    static const bool joinedAtExit = std::atexit(CVSTEditor::finishWorkers) == 0;
    (void)joinedAtExit;
}

} // namespace

CVSTEditor::CVSTEditor(AudioEffect* effect, CVSTEditorOwner* owner) : AEffGUIEditor(effect), owner_(owner) {
    rect.top = 0;
    rect.left = 0;
    rect.bottom = kDefaultHeight;
    rect.right = kDefaultWidth;
    // The timer is created here but not started: open starts it and close stops it. Its ticks
    // arrive in notify with the timer as the sender.
    timer_ = new CVSTGUITimer(static_cast<CBaseObject*>(this), kTimerMs);
}

CVSTEditor::~CVSTEditor() {
    // Stopped first, so that no tick reaches an editor that is partly torn down.
    timer_->stop();
    // Still set only when no load has taken the result, since loadEditorXml resets it.
    if (readAhead_) {
        // A host that closes before it opens the editor does not wait for the read-ahead: the
        // worker frees what it makes, or what it made is freed beside the host's thread; both are
        // joined later.
        keepWorker(std::move(readAheadDone_));
        // The exchange settles who frees the result. If it returns kDone, the worker has finished
        // and left the result to this side; if it returns kRunning, the worker will find kGivenUp
        // in its own exchange and free it. Replacing it with a separate load and store could let
        // both sides free the result, or neither.
        if (readAhead_->state.exchange(ReadAhead::kGivenUp) == ReadAhead::kDone) {
            try {
                // The lambda holds its own shared_ptr, so the result outlives this editor's
                // readAhead_ member.
                keepWorker(
                    std::async(std::launch::async, [ahead = readAhead_] { freePrefetched(ahead->made); }));
            } catch (const std::system_error&) {
                // With no thread available the result is freed on this thread, which costs time
                // but leaks nothing.
                freePrefetched(readAhead_->made);
            }
        }
    }
    // The bindings registered this editor with parameters and conditions that outlive it.
    if (CRemoteDevice* model = getModel()) {
        for (const auto& entry : model->getParameters())
            entry.second->removeListener(this);
        for (const auto& entry : model->getConditions())
            entry.second->removeListener(this);
    }
    // Undoes the registration made in readFrame, which does not depend on any control being bound
    // to the parameter.
    if (frameParameter_) frameParameter_->removeListener(this);
    // The view manager is told to release the controls while the frame still exists.
    if (EViewManager* views = getViewManager()) views->releaseControls();
    if (frame) frame->forget();
    // The pointer belongs to the base class, whose destructor runs after this body, so it must not
    // be left pointing at a frame already given up.
    frame = nullptr;
    timer_->forget();
}

// Without an owner this and the two accessors below answer null, so callers test the result before
// calling through it.
EViewManager* CVSTEditor::getViewManager() {
    return owner_ ? owner_->getViewManager() : nullptr;
}

EBitmapManager* CVSTEditor::getBitmapManager() {
    return owner_ ? owner_->getBitmapManager() : nullptr;
}

CRemoteDevice* CVSTEditor::getModel() {
    return owner_ ? owner_->getRemoteDevice() : nullptr;
}

// Null before the first open, and also when the frame is of another class.
EFrame* CVSTEditor::getEditorFrame() const {
    return dynamic_cast<EFrame*>(frame);
}

void CVSTEditor::setResourceFolder(const std::string& folder) {
    // The two parts are joined with no separator, so the folder has to end with its own: "/tmp/"
    // and "a.xml" give "/tmp/a.xml", but "/tmp" gives "/tmpa.xml".
    exportPath_ = folder + (owner_ ? owner_->getEditorDescriptionName() : std::string());
}

bool CVSTEditor::open(void* parentWindow) {
    // Loading has to come first: the frame and its offscreen take their size from rect and their
    // background from backgroundName_, and both are filled in by readFrame.
    if (!frameBuilt_) loadEditorXml();
    AEffGUIEditor::open(parentWindow);
    const PlatformType type = parentWindow ? PlatformType::kX11 : PlatformType::kHeadless;
    if (frameBuilt_) {
        frame->open(parentWindow, type);
    } else {
        auto* f = new EFrame(CRect(0, 0, rect.right, rect.bottom), nullptr, this);
        // Stored in the member before buildViews runs, because that method passes the member on as
        // the parent of the controls.
        frame = f;
        f->open(parentWindow, type);
        f->setBackgroundColor(kBackgroundColor);
        EBitmapManager* bitmaps = getBitmapManager();
        f->setBackground(bitmaps ? bitmaps->getBitmap(backgroundName_) : nullptr);
        // Transparent: nothing draws it before it is drawn into, so it need not be painted now.
        auto* offscreen = new COffscreenContext(f, rect.right, rect.bottom, kTransparentCColor);
        f->setBackgroundOffscreen(offscreen);
        // Gives up the reference held since the new above, after the context has been handed to
        // the frame.
        offscreen->forget();
        if (frameOffset_ != 0) f->setFrameOffset(frameOffset_);
        buildViews();
        frameBuilt_ = true;
    }
    // Set before the refresh, so that a notification arriving from here on is no longer dropped;
    // the refresh then catches up on what changed while the editor was closed.
    shown_ = true;
    updateCurrentPart();
    timer_->start();
    return true;
}

void CVSTEditor::close() {
    // Cleared before the window goes, so that notifications stop touching the controls first.
    shown_ = false;
    timer_->stop();
    // The host may destroy or reuse its window once the editor is closed: the frame's own window
    // goes now; the frame and its views stay for the next open.
    if (frame) frame->close();
    AEffGUIEditor::close();
}

void CVSTEditor::buildViews() {
    if (EViewManager* views = getViewManager()) views->buildControls(frame, this, getModel(), this);
}

void CVSTEditor::updateCurrentPart() {
    // Position 0 of the frame parameter picks the part; without such a parameter the last value
    // stays, which is 0 at the start.
    if (frameParameter_) currentPart_ = frameParameter_->getPosition(0);
    if (EViewManager* views = getViewManager()) views->updateControlStates(currentPart_);
    if (frame) frame->invalid();
}

void CVSTEditor::setFrameOffset(int offset) {
    // Kept even when there is no frame yet: the call then ends with the message below, and the
    // first open applies the stored offset.
    frameOffset_ = offset;
    EFrame* f = dynamic_cast<EFrame*>(getFrame());
    if (!f) {
        std::fprintf(stderr, "NO FRAME to set offset to\n");
        return;
    }
    f->setFrameOffset(offset);
    f->invalid();
    updateCurrentPart();
}

void CVSTEditor::setDebugText(const char*, ...) {
    CRemoteDevice* model = getModel();
    CParameter* debug = model ? model->findParameter("Internal Debug/Debug String") : nullptr;
    if (!debug) return;
    if (CValueListInstance* list = debug->getValueList(0)) list->setEntry(0, "", -1);
    castParameterValueListChanged(debug, 0, 0);
}

void CVSTEditor::onTimer() {
    // boxShowing_ keeps ticks from nesting: a message box may run its own event loop, and a tick
    // delivered inside it would otherwise open a second box.
    if (diagnosticKind_ != 0 && !boxShowing_) {
        boxShowing_ = true;
        // The kind is cleared only when the owner answers true; otherwise the next tick tries
        // again.
        if (owner_ && owner_->showSetupDiagnostic(diagnosticKind_)) diagnosticKind_ = 0;
        boxShowing_ = false;
    }
    if (!boxShowing_ && (outputMask_ != 0 || surroundReset_)) {
        boxShowing_ = true;
        // Bit n of the mask stands for part n, so resets of parts 0 and 3 arrive together as 9 and
        // share one warning.
        if (owner_) owner_->showOutputMappingWarning(outputMask_, surroundReset_);
        outputMask_ = 0;
        surroundReset_ = false;
        boxShowing_ = false;
    }
    // The base version is named explicitly because this class overrides idle with an empty body.
    // The flag prevents entering it again from within itself.
    if (frame && !inIdleStuff) AEffGUIEditor::idle();
}

CMessageResult CVSTEditor::notify(CBaseObject* sender, const char* message) {
    // Both the sender and the message must match; anything else goes to the base class.
    if (sender == timer_ && isMessage(message, CVSTGUITimer::kMsgTimer)) {
        onTimer();
        return kMessageNotified;
    }
    return CBaseObject::notify(sender, message);
}

// Null when the control is no EControlEx or is bound to something other than a CParameter. A
// control part of -1 takes the current part: with currentPart_ at 3 it yields instance 3.
CParameterInstance* CVSTEditor::getInstanceForControl(CControl* control) {
    auto* ex = dynamic_cast<EControlEx*>(control);
    auto* parameter = ex ? dynamic_cast<CParameter*>(ex->getParameter()) : nullptr;
    if (!parameter) return nullptr;
    return parameter->getInstance(ex->getPart() == -1 ? currentPart_ : ex->getPart());
}

// ---- description ----

namespace {

xmlDocPtr parseEditorDescription(const unsigned char* data, size_t size) {
    // libxml2 takes the length as an int, so a larger size is refused here instead of being
    // narrowed by the cast.
    if (!data || size > static_cast<size_t>(INT32_MAX)) return nullptr;
    // Blank text between elements is dropped for this document only.
    return xmlReadMemory(reinterpret_cast<const char*>(data), static_cast<int>(size), "editor.xml", nullptr,
                         XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                             XML_PARSE_COMPACT);
}

} // namespace

void CVSTEditor::prefetchEditorXml() {
    if (!owner_ || frameBuilt_ || readAhead_) return;
    // The resource's bytes are the module's own and stay where they are for its lifetime.
    Ardent::IO::Resource resource("XML", owner_->getEditorDescriptionName());
    // Nothing is recorded on this path, so the first open looks for the resource itself.
    if (!resource.isLoaded()) return;
    const unsigned char* data = resource.getData();
    const size_t size = resource.getSize();
    // libxml2's set-up is not safe on a first concurrent call: done here, on the caller's thread.
    xmlInitParser();
    std::function<void()> startHook;
    {
        // The hook is copied under the lock, so the worker calls its own copy and a later
        // replacement cannot change it mid-call.
        std::lock_guard<std::mutex> lk(abandoned().mutex);
        startHook = abandoned().startHook;
    }
    // The worker's lambda and the editor each hold a reference, so either one may go first without
    // pulling the state from under the other.
    auto ahead = std::make_shared<ReadAhead>();
    try {
        readAheadDone_ = std::async(std::launch::async, [ahead, data, size, startHook] {
            if (startHook) startHook();
            Prefetched& made = ahead->made;
            made.doc = parseEditorDescription(data, size);
            xmlNodePtr root = made.doc ? xmlDocGetRootElement(made.doc) : nullptr;
            // Given up meanwhile: the views and images are not wanted.
            if (root && ahead->state.load() != ReadAhead::kGivenUp) {
                // The images decode beside the views' preparation (both only read the document): the
                // first open, which waits for this, waits for the longer of the two, not their sum.
                auto decode = [root] { return EBitmapManager::loadListedBitmaps(root); };
                // The decoder reads nodes of made.doc, so its result is collected below before
                // anything can free the document.
                std::future<std::vector<EBitmap*>> bitmaps;
                try {
                    bitmaps = std::async(std::launch::async, decode);
                } catch (const std::system_error&) {
                    // A deferred task starts no thread: it runs inside the get below, so the
                    // images are decoded after the views on this same worker.
                    bitmaps = std::async(std::launch::deferred, decode);
                }
                made.views = EViewManager::prepareViews(Ardent::findXmlChild(root, "Frame"));
                made.bitmaps = bitmaps.get();
            }
            // The counterpart of the exchange in the destructor. Finding kRunning means the result
            // stays for the editor to take; finding kGivenUp means the editor has let go, so the
            // worker frees it.
            if (ahead->state.exchange(ReadAhead::kDone) == ReadAhead::kGivenUp) freePrefetched(made);
        });
        // Set only once std::async has succeeded, so a non-null readAhead_ implies a valid
        // readAheadDone_. The destructor and loadEditorXml rely on that.
        readAhead_ = std::move(ahead);
    } catch (const std::system_error&) {
        // No thread to spare: the first open parses it as before.
    }
}

void CVSTEditor::freePrefetched(Prefetched& ahead) {
    for (EBitmap* bitmap : ahead.bitmaps)
        bitmap->forget();
    // The list, the document pointer and the views are all emptied, so a second call on the same
    // struct frees nothing twice.
    ahead.bitmaps.clear();
    if (ahead.doc) xmlFreeDoc(ahead.doc);
    ahead.doc = nullptr;
    ahead.views = {};
}

void CVSTEditor::finishWorkers() {
    std::vector<std::future<void>> workers;
    {
        std::lock_guard<std::mutex> lk(abandoned().mutex);
        // The list is swapped out and waited for without the lock, so a keepWorker call on another
        // thread is not held up by a slow worker. A repeated call finds an empty list unless
        // workers were added since.
        workers.swap(abandoned().workers);
    }
    for (std::future<void>& worker : workers)
        worker.wait();
}

void CVSTEditor::setReadAheadStartHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lk(abandoned().mutex);
    abandoned().startHook = std::move(hook);
}

void CVSTEditor::loadEditorXml() {
    if (!owner_) return;
    if (readAhead_) {
        // Waits for the worker and rethrows anything it threw. Once this returns the worker no
        // longer touches the result, so it can be moved out without a lock.
        readAheadDone_.get();
        Prefetched ahead = std::move(readAhead_->made);
        // Resetting marks the result as taken: the destructor then skips its hand-over and does
        // not free these objects again.
        readAhead_.reset();
        // The images go to the manager before the document is read, so they are already there when
        // readBitmaps goes through the same description. With no manager their references are
        // dropped here.
        if (EBitmapManager* bitmaps = getBitmapManager())
            bitmaps->adoptBitmaps(ahead.bitmaps);
        else
            for (EBitmap* bitmap : ahead.bitmaps)
                bitmap->forget();
        readEditorDocument(ahead.doc, &ahead.views);
        return;
    }
    // Reached when no read-ahead was started, or when its thread could not be created.
    Ardent::IO::Resource resource("XML", owner_->getEditorDescriptionName());
    if (resource.isLoaded()) readEditorDescription(resource.getData(), resource.getSize());
}

void CVSTEditor::readEditorDescription(const unsigned char* data, size_t size) {
    readEditorDocument(parseEditorDescription(data, size));
}

// Takes ownership of doc, so callers must not use it afterwards. A null document, the result of a
// failed parse, changes nothing and leaves the default size and the "unknown" version in place.
void CVSTEditor::readEditorDocument(xmlDocPtr doc, EViewManager::PreparedViews* prepared) {
    if (!doc) return;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root) {
        version_ = prop(root, "version", "unknown");
        releaseDate_ = prop(root, "releasedate", "unknown");
        if (EBitmapManager* bitmaps = getBitmapManager()) bitmaps->readBitmaps(root);
        // A description without a "Frame" element loads no views and keeps the default size.
        if (xmlNodePtr frameNode = readFrame(root)) {
            if (EViewManager* views = getViewManager()) {
                // Prepared views came from this same document's frame on the worker, so they are
                // moved in and the tree is not walked a second time.
                if (prepared)
                    views->loadPreparedViews(std::move(*prepared));
                else
                    views->loadViews(frameNode);
            }
        }
    }
    // Some 30,000 nodes and attributes of the full description: freed beside the host's thread.
    try {
        // The document is last read above; from here the worker alone owns the pointer.
        keepWorker(std::async(std::launch::async, [doc] { xmlFreeDoc(doc); }));
    } catch (const std::system_error&) {
        // If the thread could not be started, its lambda never ran, so the document is still this
        // method's to free.
        xmlFreeDoc(doc);
    }
}

xmlNodePtr CVSTEditor::readFrame(xmlNodePtr root) {
    xmlNodePtr node = Ardent::findXmlChild(root, "Frame");
    if (!node) return nullptr;
    // The left and top edges stay 0, so the width and height serve directly as right and bottom: a
    // width of 1200 sets right to 1200, while 0 is out of range and gives 907.
    rect.right = frameEdge(node, "width", kDefaultWidth);
    rect.bottom = frameEdge(node, "height", kDefaultHeight);
    backgroundName_ = prop(node, "background", "");
    const std::string path = prop(node, "parameter", "");
    CRemoteDevice* model = getModel();
    frameParameter_ = model ? model->findParameter(path) : nullptr;
    // The part shown follows the frame parameter even when no control of the tree is bound to it.
    if (frameParameter_) frameParameter_->addListener(this);
    if (xmlChar* tips = xmlGetProp(node, xml("ShowTooltips"))) Ardent::parseXmlBool(showTooltips_, tips);
    return node;
}

// The counterpart of readFrame, using the same attribute names; a name changed in one has to
// change in the other.
xmlNodePtr CVSTEditor::writeFrame(xmlNodePtr root) {
    xmlNodePtr node = Ardent::findOrAddXmlChild(root, "Frame");
    if (!node) return nullptr;
    // The width is the distance between the edges, so the default rectangle writes 907 - 0 = 907.
    xmlSetProp(node, xml("width"), xml(std::to_string(rect.right - rect.left).c_str()));
    xmlSetProp(node, xml("height"), xml(std::to_string(rect.bottom - rect.top).c_str()));
    // An empty background is left out, as is a missing parameter below; readFrame turns an absent
    // background back into an empty name.
    if (!backgroundName_.empty()) xmlSetProp(node, xml("background"), xml(backgroundName_.c_str()));
    xmlSetProp(node, xml("ShowTooltips"), xml(showTooltips_ ? "true" : "false"));
    if (frameParameter_) xmlSetProp(node, xml("parameter"), xml(frameParameter_->buildPathName().c_str()));
    return node;
}

bool CVSTEditor::saveEditorXml() {
    xmlDocPtr doc = xmlNewDoc(xml("1.0"));
    xmlNodePtr root = xmlNewNode(nullptr, xml("Editor"));
    // The document owns the root from here on, and with it the nodes added beneath, so the single
    // xmlFreeDoc below releases the whole tree.
    xmlDocSetRootElement(doc, root);
    EViewManager* views = getViewManager();
    if (views) views->getPrototypeManager()->writePrototypes(root);
    if (EBitmapManager* bitmaps = getBitmapManager()) bitmaps->writeBitmaps(root);
    xmlNodePtr frameNode = writeFrame(root);
    if (views) views->saveViews(frameNode);
    // The save call returns the number of bytes written, or -1 on failure. An empty export path is
    // answered with false without calling it.
    const bool saved =
        !exportPath_.empty() && xmlSaveFormatFileEnc(exportPath_.c_str(), doc, "UTF-8", 1) >= 0;
    xmlFreeDoc(doc);
    return saved;
}

// ---- controls ----

void CVSTEditor::valueChanged(CControl* control) {
    auto* ex = dynamic_cast<EControlEx*>(control);
    auto* parameter = ex ? dynamic_cast<CParameter*>(ex->getParameter()) : nullptr;
    if (!parameter) return;
    const int part = ex->getPart() == -1 ? currentPart_ : ex->getPart();
    EViewManager* views = getViewManager();
    EViewObject* view = views ? views->findView(control) : nullptr;
    // Controls of no view (the context menu) are dispatched by their class.
    const EControlKind* kind = view ? kindOf(*view) : findControlKindOf(control);
    // A control kind may store the value in its own way and answer true. With no kind, no handler
    // or an answer of false, the control's value is written as the normalized value of the part.
    if (!(kind && kind->takeValue && kind->takeValue(control, parameter, part)))
        parameter->setNormalizedUser(part, control->getValue());
    // Comes after the parameter has taken the value, so the display does not show the old one.
    if (EFrame* f = getEditorFrame()) f->updateParameterDisplay(control);
}

void CVSTEditor::controlBeginEdit(CControl* control) {
    CParameterInstance* instance = getInstanceForControl(control);
    if (!instance) return;
    // One wheel step moves one unit of the parameter: a range of 4 gives 0.25. A range of 0 keeps
    // the existing increment and avoids a division by zero.
    if (instance->getRange() > 0) control->setWheelInc(1.f / instance->getRange());
    const int index = instance->getAutomationIndex();
    // A negative index has no gesture to report, so the host hears nothing.
    if (index >= 0)
        if (auto* x = dynamic_cast<AudioEffectX*>(effect)) x->beginEdit(index);
}

// Makes the same tests as controlBeginEdit, so that a bound control's begin is matched by an end
// on the parameter's index.
void CVSTEditor::controlEndEdit(CControl* control) {
    CParameterInstance* instance = getInstanceForControl(control);
    if (!instance) return;
    const int index = instance->getAutomationIndex();
    if (index >= 0)
        if (auto* x = dynamic_cast<AudioEffectX*>(effect)) x->endEdit(index);
}

// ---- notifications ----

bool CVSTEditor::showsPart(const EViewObject& view, int part) const {
    const EControlEx* ex = view.getControlEx();
    // The control's own part wins; a view without an EControlEx falls back on its "Part"
    // attribute. With a part of -1 and currentPart_ at 2, the answer is true for part 2 and false
    // for part 0.
    const int own = ex ? ex->getPart() : view.getEnum("Part");
    return (own == -1 ? currentPart_ : own) == part;
}

void CVSTEditor::showValue(EViewObject& view, CParameter* parameter, int part) {
    auto* control = dynamic_cast<CControl*>(view.getControl());
    if (!control) return;
    const EControlKind* kind = kindOf(view);
    // Mirrors valueChanged in the other direction: the kind's handler goes first, and the
    // normalized value is the fallback.
    if (!(kind && kind->showValue && kind->showValue(control, parameter, part)))
        control->setValue(parameter->getNormalized(part));
}

void CVSTEditor::parameterValueChanged(CNotificationCaster* caster, int part) {
    auto* parameter = dynamic_cast<CParameter*>(caster);
    EViewManager* views = getViewManager();
    if (!parameter || !views) return;
    // Handled before the shown_ test, so the current part follows the frame parameter even while
    // the editor is closed. Only part 0 of that parameter selects the part.
    if (parameter == frameParameter_ && part == 0 && parameter->getPosition(0) != currentPart_) {
        currentPart_ = parameter->getPosition(0);
        if (shown_) updateCurrentPart();
    }
    if (!shown_) return;
    // Runs after a possible part switch, so views of part -1 are matched against the new current
    // part.
    for (EViewObject* view : views->viewsForParameter(parameter))
        if (showsPart(*view, part)) showValue(*view, parameter, part);
    // Controls that show several parameters sort them out themselves.
    for (EViewObject* view : views->viewsWatchingEveryParameter()) {
        const EControlKind* kind = kindOf(*view);
        if (view->getControl() && kind && kind->parameterChanged && showsPart(*view, part))
            kind->parameterChanged(view->getControl(), parameter, part);
    }
}

void CVSTEditor::parameterEnabledChanged(CParameter* parameter, int part, bool enabled) {
    if (!shown_) return;
    EViewManager* views = getViewManager();
    if (!parameter || !views) return;
    for (EViewObject* view : views->viewsForParameter(parameter)) {
        CView* control = view->getControl();
        // A control already in the wanted state is skipped, which avoids a needless redraw.
        if (!control || !showsPart(*view, part) || control->getMouseEnabled() == enabled) continue;
        // The view's own "Enabled" attribute can hold a control off: with it false, enabling the
        // parameter still gives off.
        const bool on = enabled && view->getBool("Enabled");
        control->setMouseEnabled(on);
        // Active state and mouse input are changed together, so a control that ignores the mouse
        // is not left marked as active.
        if (EControlEx* ex = view->getControlEx()) ex->setActive(on);
        control->invalid();
    }
    for (EViewObject* view : views->viewsWatchingEveryParameter()) {
        const EControlKind* kind = kindOf(*view);
        if (view->getControl() && kind && kind->parameterChanged && showsPart(*view, part))
            kind->parameterChanged(view->getControl(), parameter, part);
    }
}

void CVSTEditor::instanceEnabledChanged(CParameterInstance* instance, bool enabled) {
    if (instance) parameterEnabledChanged(instance->getParameter(), instance->getPart(), enabled);
}

void CVSTEditor::conditionChanged(CCondition* condition, int part, bool state) {
    if (!shown_) return;
    EViewManager* views = getViewManager();
    if (!condition || !views) return;
    // Visibility is changed through EControlEx, so views whose control lacks it are passed over.
    for (EViewObject* view : views->viewsForCondition(condition))
        if (EControlEx* ex = view->getControlEx(); ex && showsPart(*view, part)) ex->setVisible(state);
}

void CVSTEditor::parameterValueListChanged(CNotificationCaster* parameter, int part, int) {
    // The entry number is not used: a change to one entry refreshes the whole content of the
    // affected controls.
    parameterContentChanged(parameter, part);
}

void CVSTEditor::parameterContentChanged(CNotificationCaster* caster, int part) {
    if (!shown_) return;
    auto* parameter = dynamic_cast<CParameter*>(caster);
    EViewManager* views = getViewManager();
    if (!parameter || !views) return;
    for (EViewObject* view : views->viewsForParameter(parameter)) {
        if (!view->getControl() || !showsPart(*view, part)) continue;
        showValue(*view, parameter, part);
        // New content can leave the value as it was, for instance when only an entry's text
        // changes, so the control is marked for redrawing whatever its value.
        view->getControl()->setDirty();
    }
    for (EViewObject* view : views->viewsWatchingEveryParameter()) {
        const EControlKind* kind = kindOf(*view);
        if (view->getControl() && kind && kind->parameterChanged && showsPart(*view, part))
            kind->parameterChanged(view->getControl(), parameter, part);
    }
}
