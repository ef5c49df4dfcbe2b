// The host automation map. The host sees the synthesizer as one flat list of 10,372 parameters;
// each host index is a slot that binds at most one parameter instance (a parameter of one part, or
// a global one), and an instance is bound to at most one slot.
//
// Values reported to the host are grouped into edit gestures: a queued report enters the slot into
// the change list, and the timer's processChanges casts one begin edit, at most one value per tick
// and one end edit once 250 ms passed without a report. The bindings can be kept in the plug-in
// state as the host automation block:
//   0      0xFF
//   1..16  kBlockIdentifier
//   17..20 N, the number of records (big-endian)
//   21..   per bound slot, ascending: host index (4, big-endian), part (4, big-endian, -1 = global),
//          the parameter's full name and a zero byte.
#pragma once

#include "model/VSTAutomationObject.h"
#include "model/ZeroedPages.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

class CMidiQueue;
class CNotificationListener;
class CParameter;
class CParameterInstance;
class CRemoteDevice;

class CVSTAutomation {
public:
    static constexpr int kSlots = 10372;
    // Without parameter mapping, part p's parameters start at 128 + 640 p.
    static constexpr int kFirstPartIndex = 128;
    static constexpr int kPartStride = 640;
    static constexpr size_t kBlockHeader = 21;
    static constexpr size_t kRecordHeader = 8;
    static const uint8_t kBlockIdentifier[16];

    // owner: the model whose parameter map names the parameters of a loaded block (none: no name
    // is found).
    explicit CVSTAutomation(CRemoteDevice* owner = nullptr);
    virtual ~CVSTAutomation();
    CVSTAutomation(const CVSTAutomation&) = delete;
    CVSTAutomation& operator=(const CVSTAutomation&) = delete;

    // Casts what the change list holds; called at the end of every timer tick.
    virtual void processChanges();
    // Binds the instance's parameter for its part (a negative part counts as 0) to the index,
    // releasing the slot it had; null unbinds the index. A negative index takes the lowest free
    // slot (nothing when every slot is bound); an index past the slots does nothing.
    virtual void bind(int hostIndex, CParameterInstance* instance);
    // The parameter's instance for the part (negative: 0); a null parameter unbinds the index.
    virtual void bindParameter(int hostIndex, CParameter* parameter, int part);
    // The first free index from 128 + 640 part for a per-part instance, from 0 for a global one;
    // -1 when none is free.
    virtual int findFreeSlot(CParameterInstance* instance);

    // Adds the listener to every slot (once).
    void addListener(CNotificationListener* listener);

    // The block of the current bindings, kept until the next save; length 0 and no block while
    // the state flag is clear.
    uint32_t saveState(const uint8_t*& block);
    // Replaces the bindings by those of a block; the record count, or 0 when the state flag is
    // clear or the block is not a host automation block (then nothing changes). Records are read to
    // the block's end; one cut short ends the reading, one with an index or part out of range is
    // skipped.
    int32_t loadState(const uint8_t* block, uint32_t length);

    // Enters the slot once; a slot already waiting stays where it is.
    void enqueue(CVSTAutomationObject* slot);
    bool isQueued(CVSTAutomationObject* slot);

    // The slot of a host index (made on first use); null outside 0..kSlots-1.
    CVSTAutomationObject* getSlot(int hostIndex);
    // Every bound slot the host set while a state was on its way shows that value again, and its
    // message goes to the queue, after the state (null: no message); the marks are cleared (also
    // by forget, when a newer state replaces it).
    void sendValuesSetDuringState(CMidiQueue* queue);
    void forgetValuesSetDuringState();
    // Null for an unbound or out-of-range index.
    CParameterInstance* getInstance(int hostIndex);
    int countBound() const;

    bool getStateFlag() const { return stateFlag; }
    void setStateFlag(bool flag) { stateFlag = flag; }

protected:
    CRemoteDevice* owner;
    std::vector<uint8_t> savedBlock;
    bool stateFlag = true;
    std::mutex lock;
    // kSlots entries; a slot is made when first used, with the listeners every slot has. The
    // made ones are owned by `made`, so that nothing walks the whole table; a deque makes them in
    // blocks (thousands are bound) and never moves one.
    ZeroedPages<CVSTAutomationObject*> slots{kSlots};
    std::deque<CVSTAutomationObject> made;
    std::vector<CNotificationListener*> slotListeners;
    std::list<CVSTAutomationObject*> changes;
};
