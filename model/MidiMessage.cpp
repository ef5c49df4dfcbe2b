/*
 * Builds MIDI messages from parameter values and decodes incoming ones back into parameters, both
 * through the same list of byte slots. Slots are added first; finalize then settles the length and
 * which slots share a byte, and sending and matching rely on both. Sending zeroes a buffer, lets
 * the structure slots write before the parameter slots and pushes the result to a queue. Matching
 * asks the slots whether their bytes are acceptable before it sets values. The free functions at
 * the end patch raw single dumps and renew their checksums.
 */
#include "model/MidiMessage.h"

#include "model/MidiQueue.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"

#include <cstring>
#include <memory>

namespace {

// A negative part counts as 0, and a part above 15 wraps: 17 gives channel 1.
uint8_t channelOf(int part) {
    return static_cast<uint8_t>((part < 0 ? 0 : part) & 0x0F);
}

} // namespace

// --- structure slots ---

int mmStructure::kindOf(const std::string& word) {
    // The index of a word is returned as its kind, so the words must stay in the order of the Kind
    // enum.
    static const char* const kWords[] = {"sysexstart",   "sysexend",     "byte",  "deviceid",
                                         "part",         "controllerid", "value", "controller",
                                         "polypressure", "programchange"};
    for (int k = 0; k < 10; ++k)
        if (word == kWords[k]) return k;
    return -1;
}

void mmStructure::write(uint8_t* buffer, int part) {
    uint8_t& b = buffer[position];
    switch (kind) {
    case SysexStart:
        b = 0xF0;
        break;
    case SysexEnd:
        b = 0xF7;
        break;
    case Byte:
        b = static_cast<uint8_t>(fixedValue);
        break;
    case DeviceId:
        b = kDeviceId;
        break;
    case Part:
        b = static_cast<uint8_t>(part < 0 ? 0 : part);
        break;
    case Controller:
        b = static_cast<uint8_t>(0xB0 | channelOf(part));
        break;
    case PolyPressure:
        b = static_cast<uint8_t>(0xA0 | channelOf(part));
        break;
    case ProgramChange:
        b = static_cast<uint8_t>(0xC0 | channelOf(part));
        break;
    default:
        break; // controller id and value are filled by send
    }
}

bool mmStructure::accepts(const uint8_t* data) const {
    uint8_t b = data[position];
    switch (kind) {
    case SysexStart:
        // F7 is accepted as a first byte too, although write produces only F0 here.
        return b == 0xF0 || b == 0xF7;
    case SysexEnd:
        return b == 0xF7;
    case Byte:
        return b == fixedValue;
    case ControllerId:
        return b < 128;
    case Controller:
        return (b & 0xF0) == 0xB0;
    case PolyPressure:
        return (b & 0xF0) == 0xA0;
    case ProgramChange:
        return (b & 0xF0) == 0xC0;
    // Device id, part and value bytes are not checked, so a message carrying a different device id
    // can still match.
    default:
        return true;
    }
}

void mmStructure::writeMask(uint8_t* pattern, uint8_t* mask) {
    uint8_t p = 0, m = 0;
    switch (kind) {
    case SysexStart:
        p = 0xF0, m = 0xFF;
        break;
    case SysexEnd:
        p = 0xF7, m = 0xFF;
        break;
    case Byte:
    case DeviceId:
        p = 0x10, m = 0x00;
        break;
    case Controller:
        // The mask keeps the status bits and drops the channel: 0xB3 under 0xF0 is 0xB0.
        p = 0xB0, m = 0xF0;
        break;
    case PolyPressure:
        p = 0xA0, m = 0xF0;
        break;
    case ProgramChange:
        p = 0xC0, m = 0xF0;
        break;
    default:
        break;
    }
    pattern[position] = p;
    mask[position] = m;
}

// Part and value slots give the whole byte, status slots only the channel: 0xB3 yields 3. Other
// kinds fall back to the fixed value.
int mmStructure::readPart(const uint8_t* data) const {
    switch (kind) {
    case Part:
    case Value:
        return data[position];
    case Controller:
    case PolyPressure:
    case ProgramChange:
        return data[position] & 0x0F;
    default:
        return fixedValue;
    }
}

void mmStructure::setFixed(uint8_t* buffer, int value) {
    fixedValue = value;
    buffer[position] = static_cast<uint8_t>(value);
}

// --- controller id ---

void mmMappedController::addMapping(CMidiMessage* message, int controllerId, CParameter* parameter) {
    if (!parameter || controllerId < 0 || controllerId >= kIds) return;
    // Several parameters may share one controller id. The pointers are borrowed; the slot does not
    // delete them.
    controllers[controllerId].push_back(parameter);
    parameter->setControllerIndexFor(message, controllerId);
}

bool mmMappedController::match(const uint8_t* data, int part, bool direct) {
    int id = data[position];
    if (id >= kIds || valuePosition < 0) return false;
    int v = data[valuePosition];
    // Each parameter mapped to this id receives the value. A direct match sets even disabled ones;
    // otherwise those are skipped.
    for (CParameter* parameter : controllers[id]) {
        if (direct)
            parameter->setValue(part, v, false);
        else if (parameter->isEnabled(part))
            parameter->setValueAndReport(part, v, false, true);
    }
    // An id with no mappings still counts as matched.
    return true;
}

// --- parameter slots ---

void mmController::write(uint8_t* buffer, int messagePart) {
    // A slot part of -1 follows the part of the message; another value ties the slot to that part.
    int p = part == -1 ? messagePart : part;
    // Of several parameters sharing a byte, only the enabled ones are written.
    if (!soleOwner && !parameter->isEnabled(p)) return;
    unsigned bits = (static_cast<unsigned>(parameter->getValue(p)) & static_cast<unsigned>(mask)) << shift;
    if (soleOwner) {
        buffer[position] = static_cast<uint8_t>(bits);
    } else {
        unsigned own = static_cast<unsigned>(mask) << shift;
        // Clears only this slot's bits and keeps its neighbours': with mask 0x0F, shift 4 and
        // value 5, a byte of 0x03 becomes 0x53.
        buffer[position] = static_cast<uint8_t>((buffer[position] & ~own) | bits);
    }
}

bool mmController::match(const uint8_t* data, int messagePart, bool direct) {
    int p = part == -1 ? messagePart : part;
    // Reverses the packing done in write: 0x53 with shift 4 and mask 0x0F yields 5.
    int v = static_cast<int>((static_cast<unsigned>(data[position]) >> shift) & static_cast<unsigned>(mask));
    parameter->setAuxValue(p, v);
    if (direct)
        parameter->setValue(p, v, parameter->isPerformanceControl());
    else
        parameter->setValueAndReport(p, v, false, true);
    return true;
}

// --- the template ---

CMidiMessage::~CMidiMessage() {
    // The message owns its slots. partSlot, valueSlot and controllerIdSlot merely point into
    // structureSlots, so deleting them as well would free them twice.
    for (mmBaseClass* s : structureSlots)
        delete s;
    for (mmController* s : parameterSlots)
        delete s;
    for (mmBaseClass* s : extraSlots)
        delete s;
}

mmBaseClass* CMidiMessage::addStructureByte(int position, int kind, int fixedValue) {
    if (position < 0 || position >= kMaxPositions || kind < 0 || kind > mmStructure::ProgramChange)
        return nullptr;
    // Until finalize runs, length holds the highest position, one less than the byte count.
    if (position > length) length = position;
    mmBaseClass* slot;
    if (kind == mmStructure::ControllerId) {
        controllerIdSlot = new mmMappedController(position, fixedValue);
        slot = controllerIdSlot;
    } else {
        slot = new mmStructure(position, kind, fixedValue);
    }
    structureSlots.push_back(slot);
    if (kind == mmStructure::Value) valueSlot = slot;
    // Status kinds serve as part slots because their low four bits carry the channel. If several
    // slots qualify, the last one added wins.
    if (kind == mmStructure::Part || kind >= mmStructure::Controller) partSlot = slot;
    return slot;
}

bool CMidiMessage::addParameterByte(int position, CParameter* parameter, int part, int mask, int shift) {
    if (!parameter || position < 0 || position >= kMaxPositions || shift < 0 || shift > 7 || mask < 0 ||
        mask > 0xFF || part < -1 || part > 15)
        return false;
    if (position > length) length = position;
    parameterSlots.push_back(new mmController(position, parameter, part, mask, shift));
    return true;
}

// Must run after the last slot is added and before sending or matching. Gaps count towards the
// length: slots at 0, 1 and 7 give 8 bytes.
void CMidiMessage::finalize() {
    int highest = -1;
    // Counts the slots at each position. Where two parameters share a byte the count is 2, so both
    // lose soleOwner and merge their bits instead of replacing the byte.
    int counts[kMaxPositions] = {};
    auto note = [&](mmBaseClass* s) {
        if (s->position > highest) highest = s->position;
    };
    for (mmBaseClass* s : structureSlots)
        note(s), ++counts[s->position];
    for (mmController* s : parameterSlots)
        note(s), ++counts[s->position];
    for (mmBaseClass* s : extraSlots)
        note(s);
    length = highest + 1;
    // Without a value position the controller id slot accepts no byte, and the whole message would
    // never match.
    if (valueSlot && controllerIdSlot) controllerIdSlot->setValuePosition(valueSlot->position);
    for (mmBaseClass* s : structureSlots)
        s->soleOwner = counts[s->position] == 1;
    for (mmController* s : parameterSlots)
        s->soleOwner = counts[s->position] == 1;
    for (mmBaseClass* s : extraSlots)
        s->soleOwner = counts[s->position] == 1;
}

void CMidiMessage::writeAll(uint8_t* buffer, int part) const {
    // Structure goes first because a parameter slot that shares a byte merges into what is already
    // there.
    for (mmBaseClass* s : structureSlots)
        s->write(buffer, part);
    for (mmController* s : parameterSlots)
        s->write(buffer, part);
    for (mmBaseClass* s : extraSlots)
        s->write(buffer, part);
}

void CMidiMessage::send(CMidiQueue* queue, int part, int controllerIndex, int value) const {
    if (!queue || length <= 0) return;
    uint8_t stackBuffer[kSendStackBytes];
    std::unique_ptr<uint8_t[]> heap;
    uint8_t* buffer = stackBuffer;
    // Longer messages go to the heap; the owner is declared outside this condition so that the
    // buffer lives until push returns.
    if (length > kSendStackBytes) buffer = (heap = std::make_unique<uint8_t[]>(length)).get();
    // Bytes without a slot, and shared bits skipped because their parameter is disabled, go out as
    // zero.
    std::memset(buffer, 0, static_cast<size_t>(length));
    writeAll(buffer, part);
    // The controller id and value slots write nothing themselves, so their bytes are filled in
    // after writeAll.
    if (controllerIdSlot) buffer[controllerIdSlot->position] = static_cast<uint8_t>(controllerIndex);
    if (valueSlot) buffer[valueSlot->position] = static_cast<uint8_t>(value);
    queue->push(buffer, static_cast<uint32_t>(length), -1, kTag);
}

void CMidiMessage::sendDump(CMidiQueue* queue, int part) const {
    if (!queue || length <= 0) return;
    uint8_t stackBuffer[kDumpStackBytes];
    std::unique_ptr<uint8_t[]> heap;
    uint8_t* buffer = stackBuffer;
    if (length > kDumpStackBytes) buffer = (heap = std::make_unique<uint8_t[]>(length)).get();
    std::memset(buffer, 0, static_cast<size_t>(length));
    writeAll(buffer, part);
    // The format byte is set after writeAll so that it overrides whatever the slots put there.
    if (length > 20 && name == "OrvixNX_Singledump")
        buffer[SingleDump::kFormat] = SingleDump::kFormatCurrent;
    else if (length > SingleDump::kFormat && name == "OrvixC_Singledump")
        buffer[SingleDump::kFormat] = SingleDump::kFormatShort;
    queue->push(buffer, static_cast<uint32_t>(length), -1, kTag);
}

bool CMidiMessage::match(const uint8_t* data, int dataLength, bool direct) {
    // The length must be equal, which lets the slots index the data without bounds checks of their
    // own.
    if (!data || dataLength != length || length <= 0) return false;
    int part = partSlot ? partSlot->readPart(data) : 0;
    // A part outside 0 to 15 is treated as part 0, not refused.
    if (part < 0 || part > 15) part = 0;
    // Every fixed byte is checked before any value is decoded, so a message that does not match
    // leaves every parameter as it was.
    for (mmBaseClass* s : structureSlots)
        if (!s->accepts(data)) return false;
    for (mmBaseClass* s : extraSlots)
        if (!s->accepts(data)) return false;
    for (mmBaseClass* s : structureSlots)
        if (!s->match(data, part, direct)) return false;
    for (mmBaseClass* s : extraSlots)
        if (!s->match(data, part, direct)) return false;
    for (mmController* s : parameterSlots)
        if (!s->match(data, part, direct)) return false;
    return true;
}

void CMidiMessage::writeParameterInto(uint8_t* buffer, int bufferLength,
                                      const CParameterInstance* instance) const {
    if (!buffer || !instance) return;
    // Only this parameter's slots are written. No checksum is renewed, so a caller that edits a
    // dump must do that itself.
    for (mmController* s : parameterSlots)
        if (s->position < bufferLength && s->isFor(instance->getParameter()))
            s->write(buffer, instance->getPart());
}

// --- single dumps ---

namespace {

// Both formats pass, since 267 is only the minimum length. The device id at byte 5 is not
// compared, so a dump with another id can be retargeted.
bool isSingleDump(const uint8_t* b, int length) {
    return b && length >= SingleDump::kShortLength && b[0] == 0xF0 && b[1] == 0x00 && b[2] == 0x20 &&
           b[3] == 0x33 && b[4] == 0x01 && b[SingleDump::kType] == 0x10;
}

} // namespace

void fixSingleDumpChecksum(uint8_t* buffer, int length) {
    if (!buffer || length <= SingleDump::kChecksum1) return;
    unsigned s = 0;
    for (int i = SingleDump::kChecksumFrom; i < SingleDump::kChecksum1; ++i)
        s += buffer[i];
    // Only the low seven bits are stored: a sum of 300 gives 44.
    buffer[SingleDump::kChecksum1] = static_cast<uint8_t>(s & 0x7F);
    if (length < SingleDump::kLength) return;
    // The running sum continues from the first checksum byte itself, which must therefore be
    // stored before this loop.
    for (int i = SingleDump::kChecksum1; i < SingleDump::kChecksum2; ++i)
        s += buffer[i];
    buffer[SingleDump::kChecksum2] = static_cast<uint8_t>(s & 0x7F);
}

bool retargetSingleDump(uint8_t* buffer, int length, int slot) {
    if (!isSingleDump(buffer, length)) return false;
    buffer[SingleDump::kDeviceId] = mmStructure::kDeviceId;
    buffer[SingleDump::kSlot] = static_cast<uint8_t>(slot);
    // Device id and slot both lie in the checksummed range, so the checksum comes last. The bank
    // byte stays as it was.
    fixSingleDumpChecksum(buffer, length);
    return true;
}

bool setSingleDumpName(uint8_t* buffer, int length, const std::string& name) {
    if (!isSingleDump(buffer, length)) return false;
    // The name always fills ten bytes: a longer one is cut, and "Pad" is followed by seven spaces.
    // Control characters become spaces and bytes above 127 become 127.
    for (int i = 0; i < SingleDump::kNameLength; ++i) {
        uint8_t c = ' ';
        if (static_cast<size_t>(i) < name.size()) {
            c = static_cast<uint8_t>(name[static_cast<size_t>(i)]);
            if (c < 32)
                c = ' ';
            else if (c > 127)
                c = 127;
        }
        buffer[SingleDump::kName + i] = c;
    }
    fixSingleDumpChecksum(buffer, length);
    return true;
}
