// The host's side of VST 3 as the shell's tests need it: the host application object, a component
// handler that records edits, restarts and unit selections, a memory stream that can read short,
// fail or refuse writes, parameter changes, an event list and a plug frame that records resize
// requests. Header only; each object is counted and starts with one reference.
#pragma once

#include "platform/vst/FObject.h"
#include "platform/vst/IAudioProcessor.h"
#include "platform/vst/IEditController.h"
#include "platform/vst/IHostApplication.h"
#include "platform/vst/IPlugView.h"
#include "platform/vst/IUnitInfo.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fakehost {

using namespace Steinberg;
using namespace Steinberg::Vst;

class HostApplication : public RefCounted<IHostApplication> {
public:
    // The string is taken by value and moved in, so the object keeps its own copy.
    explicit HostApplication(std::u16string name) : name_(std::move(name)) {}
    tresult PLUGIN_API getName(String128 name) override {
        // Clearing all 128 units first ends a shorter name with zeros and leaves nothing of the
        // caller's old buffer behind it. The copy is cut at 128 units, so a longer name cannot run
        // past the array.
        std::fill(name, name + 128, char16_t(0));
        std::copy_n(name_.begin(), std::min<size_t>(name_.size(), 128), name);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override {
        // The out pointer is cleared before the refusal, so a caller that looks at the pointer
        // instead of the result finds null.
        if (obj) *obj = nullptr;
        return kNotImplemented;
    }

private:
    std::u16string name_; // not terminated when it has 128 units
};

// A host's run loop on Linux: it keeps the timers a plug-in sets, and the test turns it (on the
// host's thread, as a host's loop runs).
class RunLoop : public RefCounted<Linux::IRunLoop> {
public:
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override {
        return kNotImplemented;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kNotImplemented; }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler,
                                     Linux::TimerInterval milliseconds) override {
        // Refusing a null handler here is what lets turn() call each entry without a check.
        if (!handler || milliseconds == 0) return kInvalidArgument;
        timers.push_back(handler);
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
        // Removes the first match only: a handler registered twice needs two calls to be gone. One
        // that is not in the list gets kInvalidArgument.
        auto it = std::find(timers.begin(), timers.end(), handler);
        if (it == timers.end()) return kInvalidArgument;
        timers.erase(it);
        return kResultOk;
    }
    // Calls every timer once.
    void turn() {
        // Runs over a copy, because a handler may set or remove timers from within onTimer(),
        // which would invalidate an iteration over the list itself. A timer added during a turn
        // waits for the next one; a timer removed during it may still be called once, so its
        // handler must live until the turn ends.
        const std::vector<Linux::ITimerHandler*> due = timers;
        for (Linux::ITimerHandler* handler : due)
            handler->onTimer();
    }
    // Plain pointers in order of registration, with no reference taken: a handler has to be
    // unregistered before it is destroyed.
    std::vector<Linux::ITimerHandler*> timers;
};

// Records what the plug-in asks of the host. Without units it does not answer IUnitHandler; with a
// run loop it answers IRunLoop with it, as Ardour's handler does once it has one.
class ComponentHandler : public RefCounted<IComponentHandler, IUnitHandler> {
public:
    explicit ComponentHandler(bool withUnits = true) : withUnits_(withUnits) {}
    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override {
        // The class always derives from IUnitHandler, so the refusal has to come before the base
        // class's lookup, which would find it.
        if (!withUnits_ && IUnitHandler::iid.equals(_iid)) {
            *obj = nullptr;
            return kNoInterface;
        }
        if (runLoop && Linux::IRunLoop::iid.equals(_iid)) {
            // The answer is another object with a count of its own, so the reference is taken on
            // the run loop and not on this handler. The caller releases it through the pointer it
            // gets.
            runLoop->addRef();
            *obj = static_cast<Linux::IRunLoop*>(runLoop.get());
            return kResultOk;
        }
        return RefCounted::queryInterface(_iid, obj);
    }
    // Empty until a test sets it; until then a query for IRunLoop goes on to the base class like
    // any other.
    IPtr<RunLoop> runLoop;
    tresult PLUGIN_API beginEdit(ParamID id) override {
        edits.push_back("begin " + std::to_string(id));
        return editAnswer;
    }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override {
        // std::to_string writes six decimals, so the value 0.5 for parameter 7 is logged as
        // "perform 7 0.500000", and smaller differences do not show.
        edits.push_back("perform " + std::to_string(id) + " " + std::to_string(value));
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(ParamID id) override {
        edits.push_back("end " + std::to_string(id));
        return editAnswer;
    }
    tresult PLUGIN_API restartComponent(int32 flags) override {
        restarts.push_back(flags);
        return kResultOk;
    }
    tresult PLUGIN_API notifyUnitSelection(UnitID unitId) override {
        selections.push_back(unitId);
        // Called after the selection is recorded and before the plug-in gets its answer, so a test
        // can react from inside the plug-in's own call.
        if (onSelection) onSelection(unitId);
        return kResultOk;
    }
    tresult PLUGIN_API notifyProgramListChange(ProgramListID, int32) override { return kResultOk; }

    std::vector<std::string> edits;
    std::vector<int32> restarts;
    std::vector<UnitID> selections;
    std::function<void(UnitID)> onSelection;
    // The answer to beginEdit and endEdit; performEdit returns kResultOk whatever this holds.
    tresult editAnswer = kResultOk;

private:
    bool withUnits_;
};

// Reading, seeking and telling share one position, while writing appends at the end and neither
// uses nor moves it. A stream that was just written from empty can therefore be read from the
// start without a seek.
class MemoryStream : public RefCounted<IBStream> {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<char> bytes) : data(std::move(bytes)) {}

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        if (numBytesRead) *numBytesRead = 0;
        // With readsLeft at 2, two reads count it down to 0 and the third fails. That failing read
        // leaves it at -1, so just one read fails and later ones succeed again.
        if (readsLeft >= 0 && readsLeft-- == 0) return kResultFalse;
        // Gives the least of what is asked, readPiece and what is left: with 10 bytes and the
        // position at 8, a request for 4 gives 2. At the end it gives 0 and still answers
        // kResultOk, so a reader has to look at the count. A negative request counts as 0.
        int32 n = std::max(0, std::min({numBytes, readPiece, static_cast<int32>(data.size() - pos)}));
        if (n > 0) std::memcpy(buffer, data.data() + pos, static_cast<size_t>(n));
        pos += static_cast<size_t>(n);
        if (numBytesRead) *numBytesRead = n;
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        // The limit holds for each call, not for the total. A cut write, even one of 0 bytes,
        // still answers kResultOk and shows only in the count.
        const int32 n = std::max(0, std::min(numBytes, writeLimit));
        data.insert(data.end(), static_cast<char*>(buffer), static_cast<char*>(buffer) + n);
        if (numBytesWritten) *numBytesWritten = n;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 position, int32 mode, int64* result) override {
        // Any mode other than set or current counts from the end.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? int64(pos) : int64(data.size());
        // The clamp keeps the position within the data, which the subtraction in read() relies on:
        // seeking to 15 in 10 bytes lands at 10.
        pos = static_cast<size_t>(std::clamp<int64>(base + position, 0, int64(data.size())));
        if (result) *result = int64(pos);
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* position) override {
        if (position) *position = int64(pos);
        return kResultOk;
    }

    std::vector<char> data;
    size_t pos = 0;
    int32 readPiece = 1 << 30; // most bytes one read gives
    int32 readsLeft = -1;      // reads that succeed before one fails; -1: all succeed
    int32 writeLimit = 1 << 30;
};

class ParamValueQueue : public RefCounted<IParamValueQueue> {
public:
    ParamValueQueue(ParamID id, std::vector<std::pair<int32, ParamValue>> points)
        : id_(id), points_(std::move(points)) {}
    ParamID PLUGIN_API getParameterId() override { return id_; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points_.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override {
        // An index out of range leaves the caller's offset and value untouched.
        if (index < 0 || index >= getPointCount()) return kResultFalse;
        offset = points_[static_cast<size_t>(index)].first;
        value = points_[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32 offset, ParamValue value, int32& index) override {
        // Points stay in the order they are added; they are neither sorted by offset nor merged
        // when offsets are equal.
        points_.emplace_back(offset, value);
        index = getPointCount() - 1;
        return kResultOk;
    }

private:
    ParamID id_;
    std::vector<std::pair<int32, ParamValue>> points_;
};

// Holds one reference to each queue. Pointers handed out are borrowed: they last until clear() or
// destruction, unless the receiver adds a reference.
class ParameterChanges : public RefCounted<IParameterChanges> {
public:
    ~ParameterChanges() override { clear(); }
    void add(ParamID id, std::vector<std::pair<int32, ParamValue>> points) {
        // The new queue's first reference becomes the list's own. Existing ids are not looked up,
        // so adding the same id twice gives two queues.
        queues_.push_back(new ParamValueQueue(id, std::move(points)));
    }
    void clear() {
        for (ParamValueQueue* q : queues_)
            q->release();
        queues_.clear();
    }
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues_.size()); }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override {
        return index >= 0 && index < getParameterCount() ? queues_[static_cast<size_t>(index)] : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override {
        add(id, {});
        index = getParameterCount() - 1;
        return queues_.back();
    }

private:
    std::vector<ParamValueQueue*> queues_;
};

class EventList : public RefCounted<IEventList> {
public:
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override {
        if (index < 0 || index >= getEventCount()) return kResultFalse;
        e = events[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event& e) override {
        // Copies the event but not what it points to, so the bytes of a data event must outlive
        // the list's use of them.
        events.push_back(e);
        return kResultOk;
    }

    std::vector<Event> events;
};

class PlugFrame : public RefCounted<IPlugFrame> {
public:
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override {
        // The size is copied and the request accepted, but the view is not told of a new size; a
        // test that wants it resized has to do that itself. newSize must not be null.
        requests.push_back(*newSize);
        return kResultOk;
    }
    std::vector<ViewRect> requests;
};

// Events in the shapes the tests send.
inline Event noteOn(int32 offset, int16 channel, int16 pitch, float velocity, float tuning = 0, int32 length = 0) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    // The structure takes tuning before velocity, the reverse of this function's arguments. The
    // final -1 says that the note has no id.
    e.noteOn = NoteOnEvent{channel, pitch, tuning, velocity, length, -1};
    return e;
}
inline Event noteOff(int32 offset, int16 channel, int16 pitch, float velocity) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOffEvent;
    // Here the id, -1, comes before the tuning, which is 0.
    e.noteOff = NoteOffEvent{channel, pitch, velocity, -1, 0};
    return e;
}
inline Event legacy(int32 offset, uint8 control, int8 channel, int8 value, int8 value2 = 0) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kLegacyMIDICCOutEvent;
    // value2 matters for messages with two data values, such as pitch bend; others leave it at 0.
    e.midiCCOut = LegacyMIDICCOutEvent{control, channel, value, value2};
    return e;
}
inline Event sysEx(int32 offset, const std::vector<uint8>& bytes) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kDataEvent;
    // Only the address of the bytes is stored, so the vector must outlive the event and its
    // copies. A temporary passed here is gone once the calling statement ends.
    e.data = DataEvent{static_cast<uint32>(bytes.size()), DataEvent::kMidiSysEx, bytes.data()};
    return e;
}

} // namespace fakehost
