/*
 * Parses USB device and configuration descriptors into objects and answers searches over them. A
 * configuration walks from interface to interface; a main setting gathers its alternate settings,
 * which run the same parse, and each setting gathers its own endpoints, HID, audio control and
 * format descriptors. One ByteReader runs through the whole tree, so the position where one parse
 * stops decides what the next one reads. Configurations and interfaces also keep a raw copy of
 * their bytes. The finders scan the lists in descriptor order, and getFormat, collectFormats and
 * fillConfigInfo flatten the tree into fixed-size records.
 */
#include "driver/stream/USBDescriptors.h"

#include "driver/core/Pool.h"

#include <cstring>
#include <new>

// Bytes one sample takes on the wire. 20-bit samples travel in 3 bytes like 24-bit ones; 0 marks a
// width that is not handled.
uint32_t bitsToBytes(uint32_t bits) {
    switch (bits) {
    case 16:
        return 2;
    case 20:
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}

namespace {

// Moves the reader to `end` (start of a descriptor + its length) unless it is already past it; never
// beyond the data.
void skipTo(ByteReader& reader, uint32_t end) {
    if (reader.position() < end) reader.skip(end - reader.position());
}

// The caller owns the copy and gives it back with poolFree. Null stands for empty input as well as
// for a failed allocation, so callers store a length of 0 with it.
uint8_t* copyOf(const uint8_t* data, uint32_t length) {
    if (!data || length == 0) return nullptr;
    auto* copy = static_cast<uint8_t*>(poolAllocate(length));
    if (copy) std::memcpy(copy, data, length);
    return copy;
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool USBEndpoint::parse(ByteReader& reader) {
    // Every field is reset first, so a parse that fails early leaves no values from a former
    // descriptor.
    bEndpointAddress = mNumber = bmAttributes = bInterval = bRefresh = bSynchAddress = 0;
    wMaxPacketSize = mTransactions = mMaxPacketSize = 0;
    mSyncType = 0;
    mClassAttributes = bLockDelayUnits = 0;
    MaxPacketsOnly = false;
    wLockDelay = 0;
    mPacketSize = mMaxPacketSize32 = 0;
    mPipeHandle = nullptr;

    const uint32_t start = reader.position();
    uint8_t length = 0, type = 0;
    reader.readByte(length);
    reader.readByte(type);
    // A standard endpoint descriptor has 7 bytes; the audio class form adds bRefresh and
    // bSynchAddress, which makes 9. The length picks the branch further down.
    if ((length != 9 && length != 7) || type != 5) return false;
    // Two bytes are already read, so length - 2 must remain. A truncated descriptor uses up the
    // rest of the data, and the callers' loops then end.
    if (reader.remaining() < static_cast<uint32_t>(length - 2)) {
        reader.skip(reader.remaining());
        return false;
    }
    reader.readByte(bEndpointAddress);
    mNumber = bEndpointAddress & 0x0F;
    reader.readByte(bmAttributes);
    mSyncType = (bmAttributes >> 2) & 3;
    reader.readWord(wMaxPacketSize);
    // The low 11 bits are the packet size and the bits above them count additional transactions
    // per microframe. For 0x1400 the shift gives 2, so 3 transactions of 0x400 = 1024 bytes. The
    // cap at 3 covers values with higher bits set.
    const uint32_t transactions = 1 + (wMaxPacketSize >> 11);
    mTransactions = static_cast<uint16_t>(transactions > 3 ? 3 : transactions);
    mMaxPacketSize = wMaxPacketSize & 0x7FF;
    mMaxPacketSize32 = mMaxPacketSize;
    reader.readByte(bInterval);
    if (length == 9) {
        reader.readByte(bRefresh);
        reader.readByte(bSynchAddress);
        skipTo(reader, start + length);
        const uint8_t classLength = reader.peek(0);
        // The class-specific endpoint descriptor (0x25) belongs to the endpoint just read, so it
        // is consumed here. Left in place, it would reach the interface loop as an unknown type
        // and end that interface.
        if (reader.peek(1) == 0x25 && classLength >= 2) {
            // Fields beyond a short descriptor read as 0; the reader moves past exactly its length.
            uint8_t cs[8] = {};
            const uint32_t classStart = reader.position();
            reader.read(cs, classLength < sizeof cs ? classLength : sizeof cs);
            mClassAttributes = cs[3] & 3;
            MaxPacketsOnly = (cs[3] & 0x80) != 0;
            bLockDelayUnits = cs[4];
            // The lock delay takes bytes 5 and 6, so it counts only when the descriptor has at
            // least 7 bytes; otherwise it stays 0.
            if (classLength > 6) wLockDelay = static_cast<uint16_t>(cs[5] | cs[6] << 8);
            skipTo(reader, classStart + classLength);
        }
    } else {
        MaxPacketsOnly = true;
    }
    // Isochronous audio endpoints are accepted only with interval 1 or 4; the interval of other
    // endpoints is not checked. At high speed the period is 2^(bInterval - 1) microframes, so 4
    // means 8 microframes, or 1 ms. On false the interface drops the endpoint.
    return bInterval == 1 || bInterval == 4 || (!isIsocAudioIn() && !isIsocAudioOut());
}

// Reads the 9 fixed bytes, which include the type and length of the first subordinate descriptor.
// Further entries are left to the caller, which skips to the descriptor's end.
bool USBHidDescriptor::parse(ByteReader& reader) {
    uint8_t length = 0, type = 0;
    reader.readByte(length);
    reader.readByte(type);
    if (length <= 8 || type != 0x21) return false;
    reader.readWord(bcdHID);
    reader.readByte(bCountryCode);
    reader.readByte(bNumDescriptors);
    reader.readByte(bDescriptorType);
    reader.readWord(wDescriptorLength);
    return true;
}

// ---------------------------------------------------------------------------------------------

uint32_t USBAudioStreamingDescriptor::rateAt(uint32_t offset) const {
    if (offset + 3 > sizeof mData) return 0;
    return mData[offset] | mData[offset + 1] << 8 | mData[offset + 2] << 16;
}

// Discrete rates start at byte 8, 3 bytes each, so index 2 is read at offset 14. A continuous
// format has bounds instead of a list and answers 0 here.
uint32_t USBAudioStreamingDescriptor::getRate(uint32_t index) const {
    if (!isFormatTypeI() || isContinuous() || index >= getRateCount()) return 0;
    return rateAt(8 + 3 * index);
}

// Only the three bytes are zeroed. The count and the length stay, so the rates behind this one
// keep their index and getRate answers 0 for the cleared slot.
void USBAudioStreamingDescriptor::clearRate(uint32_t index) {
    if (index >= getRateCount() || 8 + 3 * index + 3 > sizeof mData) return;
    std::memset(mData + 8 + 3 * index, 0, 3);
}

void USBAudioStreamingDescriptor::clear() {
    std::memset(mData, 0, sizeof mData);
}

bool USBAudioStreamingDescriptor::listsRate(uint32_t rate) const {
    if (!isFormatTypeI()) return false;
    // In a continuous format any rate between the bounds matches, both bounds included.
    if (isContinuous()) return getLowerRate() <= rate && rate <= getUpperRate();
    for (uint32_t i = 0; i < getRateCount(); ++i) {
        if (getRate(i) == rate) return true;
    }
    return false;
}

bool USBAudioStreamingDescriptor::supports(uint32_t rate, uint32_t channels, uint32_t bits) const {
    return isFormatTypeI() && getChannels() == channels && getBits() == bits && listsRate(rate);
}

void USBAudioStreamingDescriptor::initFormatTypeI(uint32_t channels, uint32_t bits) {
    clear();
    mData[0] = 8;
    mData[1] = 0x24;
    mData[2] = 2;
    mData[3] = 1;
    mData[4] = static_cast<uint8_t>(channels);
    mData[5] = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : bits <= 32 ? 4 : 0;
    mData[6] = static_cast<uint8_t>(bits);
    mData[7] = 0;
}

// Needs a header from initFormatTypeI, because byte 0, the descriptor length, is also the place to
// append. The first rate goes to offset 8 and the length becomes 11, the next goes to 11, matching
// the 8 + 3 * index of getRate. False leaves the descriptor unchanged.
bool USBAudioStreamingDescriptor::addRate(uint32_t rate) {
    const uint32_t at = mData[0];
    if (at + 3 > sizeof mData || mData[7] == 0xFF) return false; // the copy is full
    mData[at] = static_cast<uint8_t>(rate);
    mData[at + 1] = static_cast<uint8_t>(rate >> 8);
    mData[at + 2] = static_cast<uint8_t>(rate >> 16);
    mData[7] += 1;
    mData[0] = static_cast<uint8_t>(at + 3);
    return true;
}

// Bit n selects kRates[n]: mask 0x06 adds 44100 and 48000. Bits from 9 up are ignored, and a rate
// that no longer fits is left out without notice.
void USBAudioStreamingDescriptor::addRates(uint32_t mask) {
    static constexpr uint32_t kRates[9] = {32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    for (uint32_t bit = 0; bit < 9; ++bit) {
        if (mask & (1u << bit)) addRate(kRates[bit]);
    }
}

// ---------------------------------------------------------------------------------------------

USBInterface::~USBInterface() {
    poolFree(mRawData);
}

void USBInterface::clear() {
    mAudioControl.clear();
    mFormats.clear();
    mAlternateSettings.clear();
    mEndpoints.clear();
    mHid.clear();
    poolFree(mRawData);
    mRawData = nullptr;
    mRawLength = 0;
    // mRaw is a view of mRawData, so it has to be detached when the buffer is freed.
    mRaw.attach(nullptr, 0);
    bInterfaceNumber = bAlternateSetting = bNumEndpoints = 0;
    bInterfaceClass = bInterfaceSubClass = bInterfaceProtocol = iInterface = 0;
}

// Reads one setting and the descriptors that belong to it. For a main setting this includes its
// alternate settings. False means that the 9-byte header was missing, too short or of another
// type; a child that fails is dropped and the walk goes on.
bool USBInterface::parse(ByteReader& reader, const DeviceIdentity& identity) {
    clear();
    mIdentity = identity;
    const uint32_t start = reader.position();
    uint8_t length = 0, type = 0;
    const bool complete = reader.remaining() >= 9;
    reader.readByte(length);
    reader.readByte(type);
    if (length <= 8 || type != 4 || !complete) return false;
    reader.readByte(bInterfaceNumber);
    reader.readByte(bAlternateSetting);
    reader.readByte(bNumEndpoints);
    reader.readByte(bInterfaceClass);
    reader.readByte(bInterfaceSubClass);
    reader.readByte(bInterfaceProtocol);
    reader.readByte(iInterface);
    skipTo(reader, start + length);

    while (reader.remaining() > 0) {
        const uint8_t nextLength = reader.peek(0);
        const uint8_t nextType = reader.peek(1);
        // A length below 2 cannot move the reader: the descriptors end here.
        if (nextLength < 2) break;
        const uint32_t descriptorStart = reader.position();
        const uint32_t descriptorEnd = descriptorStart + nextLength;
        if (nextType == 4) {
            // Only a main setting collects alternate settings, so nesting stays one level deep.
            if (reader.peek(2) != bInterfaceNumber || mParent || bAlternateSetting != 0) break;
            auto* alternate = new (std::nothrow) USBInterface(mConfiguration, this);
            if (!alternate) {
                skipTo(reader, descriptorEnd);
                continue;
            }
            if (alternate->parse(reader, identity) && mAlternateSettings.add(alternate)) {
                // The rule may delete the setting just added, so `alternate` must not be used
                // after this call.
                applyDuplicateRule(alternate);
            } else {
                delete alternate;
                skipTo(reader, descriptorEnd);
            }
        } else if (nextType == 5) {
            auto* endpoint = new (std::nothrow) USBEndpoint(this);
            if (endpoint && endpoint->parse(reader) && mEndpoints.add(endpoint)) {
                // kept
            } else {
                delete endpoint;
            }
            // The endpoint may already have moved past its class descriptor. skipTo never goes
            // back, so this moves the reader only when the parse stopped early.
            skipTo(reader, descriptorEnd);
        } else if (nextType == 0x21) {
            auto* hid = new (std::nothrow) USBHidDescriptor();
            if (hid && hid->parse(reader) && mHid.add(hid)) {
                // kept
            } else {
                delete hid;
            }
            // Passes over the subordinate entries the parse left unread.
            skipTo(reader, descriptorEnd);
        } else if (nextType == 0x24 && (bInterfaceSubClass == 1 || bInterfaceSubClass == 2)) {
            // The copies are bounded by their own size and by the bytes received.
            if (bInterfaceSubClass == 1) {
                auto* control = new (std::nothrow) USBAudioControlDescriptor();
                if (control) {
                    reader.read(control->mData,
                                nextLength < sizeof control->mData ? nextLength : sizeof control->mData);
                    if (!mAudioControl.add(control)) delete control;
                }
            } else {
                auto* format = new (std::nothrow) USBAudioStreamingDescriptor();
                if (format) {
                    reader.read(format->mData, nextLength);
                    if (!mFormats.add(format)) delete format;
                }
            }
            skipTo(reader, descriptorEnd);
        } else if (nextType == 0 || nextType == 0x24) {
            skipTo(reader, descriptorEnd);
        } else {
            skipTo(reader, descriptorEnd);
            // Other types end this setting. An interface association (0x0B) between two interfaces
            // is skipped here, so the next interface header comes up for the caller.
            break;
        }
    }

    const uint32_t consumed = reader.position() - start;
    // For a main setting the range covers its alternate settings too, and each of those holds its
    // own copy as well. If the allocation fails, the parse still succeeds with a raw length of 0.
    mRawData = copyOf(reader.data() + start, consumed);
    mRawLength = mRawData ? consumed : 0;
    mRaw.attach(mRawData, mRawLength);
    return true;
}

USBAudioStreamingDescriptor* USBInterface::firstFormatTypeI() const {
    for (int32_t i = 0; i < mFormats.count(); ++i) {
        if (mFormats.at(i)->isFormatTypeI()) return mFormats.at(i);
    }
    return nullptr;
}

bool USBInterface::supportsFormat(uint32_t rate, uint32_t channels, uint32_t bits) const {
    for (int32_t i = 0; i < mFormats.count(); ++i) {
        if (mFormats.at(i)->supports(rate, channels, bits)) return true;
    }
    return false;
}

static bool listsOneRate(const USBAudioStreamingDescriptor* format) {
    return format && !format->isContinuous() && format->getRateCount() == 1;
}

// Runs after `added` has joined the list and compares it with the first setting that offers the
// same format. Both must list exactly one rate and have equally many endpoints. The first pair of
// endpoints with different wMaxPacketSize decides, and the smaller side is deleted: with 288 found
// and 294 added, the found one goes. If all sizes are equal, both stay.
void USBInterface::applyDuplicateRule(USBInterface* added) {
    const USBAudioStreamingDescriptor* format = added->firstFormatTypeI();
    if (!listsOneRate(format)) return;
    USBInterface* found = findAlternateSettingForFormat(format->getRate(0), format->getChannels(),
                                                        format->getBits(), mIdentity);
    // If the search answers `added`, no earlier setting has this format. The main setting itself
    // is never removed, since it owns the list.
    if (!found || found == this || found == added) return;
    if (!listsOneRate(found->firstFormatTypeI()) || found->mEndpoints.count() != added->mEndpoints.count())
        return;
    for (int32_t i = 0; i < added->mEndpoints.count(); ++i) {
        const uint16_t a = added->mEndpoints.at(i)->wMaxPacketSize;
        const uint16_t b = found->mEndpoints.at(i)->wMaxPacketSize;
        if (a == b) continue;
        mAlternateSettings.removeAndDelete(a < b ? added : found);
        return;
    }
}

// Setting 0 of an audio streaming interface usually has no endpoints, so that it takes no
// bandwidth. The direction therefore has to be looked up in the alternate settings as well.
bool USBInterface::isAudioStreamingIn() const {
    if (!isAudioStreaming()) return false;
    if (findIsocInEndpoint()) return true;
    for (int32_t i = 0; i < mAlternateSettings.count(); ++i) {
        if (mAlternateSettings.at(i)->findIsocInEndpoint()) return true;
    }
    return false;
}

bool USBInterface::isAudioStreamingOut() const {
    if (!isAudioStreaming()) return false;
    if (findIsocOutEndpoint()) return true;
    for (int32_t i = 0; i < mAlternateSettings.count(); ++i) {
        if (mAlternateSettings.at(i)->findIsocOutEndpoint()) return true;
    }
    return false;
}

USBInterface* USBInterface::findAlternateSetting(uint32_t alternate) {
    // Setting 0 is the main setting itself and is not in the list; asked of an alternate setting,
    // this answers null.
    if (alternate == 0) return bAlternateSetting == 0 ? this : nullptr;
    for (int32_t i = 0; i < mAlternateSettings.count(); ++i) {
        if (mAlternateSettings.at(i)->bAlternateSetting == alternate) return mAlternateSettings.at(i);
    }
    return nullptr;
}

USBEndpoint* USBInterface::findEndpoint(uint8_t address) const {
    for (int32_t i = 0; i < mEndpoints.count(); ++i) {
        if (mEndpoints.at(i)->bEndpointAddress == address) return mEndpoints.at(i);
    }
    return nullptr;
}

USBAudioStreamingDescriptor* USBInterface::getOrAddFormatDescriptor(int32_t index) {
    // Only index 0 of an empty list creates a descriptor; other indexes are plain lookups.
    if (index == 0 && mFormats.count() == 0) return addFormatDescriptor();
    return mFormats.at(index);
}

USBAudioStreamingDescriptor* USBInterface::addFormatDescriptor() {
    auto* format = new (std::nothrow) USBAudioStreamingDescriptor();
    if (!format) return nullptr;
    if (!mFormats.add(format)) {
        delete format;
        return nullptr;
    }
    return format;
}

namespace {
template <class Predicate> USBEndpoint* firstEndpoint(const TypedObjectList<USBEndpoint>& list, Predicate p) {
    for (int32_t i = 0; i < list.count(); ++i) {
        if (p(*list.at(i))) return list.at(i);
    }
    return nullptr;
}
} // namespace

USBEndpoint* USBInterface::findIsocInEndpoint() const {
    return firstEndpoint(mEndpoints, [](const USBEndpoint& e) { return e.isIsocAudioIn(); });
}
USBEndpoint* USBInterface::findIsocOutEndpoint() const {
    return firstEndpoint(mEndpoints, [](const USBEndpoint& e) { return e.isIsocAudioOut(); });
}
// Tests direction and transfer type directly instead of using isIsocAudioOut. Both limits are
// inclusive and apply to the size of one transaction, the low 11 bits of wMaxPacketSize.
USBEndpoint* USBInterface::findIsocOutEndpointSized(uint32_t minimum, uint32_t maximum) const {
    return firstEndpoint(mEndpoints, [&](const USBEndpoint& e) {
        return !(e.bEndpointAddress & 0x80) && e.transferType() == 1 && minimum <= e.mMaxPacketSize &&
               e.mMaxPacketSize <= maximum;
    });
}
USBEndpoint* USBInterface::findInterruptInEndpoint() const {
    return firstEndpoint(mEndpoints, [](const USBEndpoint& e) { return e.isInterruptIn(); });
}
USBEndpoint* USBInterface::findInterruptOutEndpoint() const {
    return firstEndpoint(mEndpoints, [](const USBEndpoint& e) { return e.isInterruptOut(); });
}
USBEndpoint* USBInterface::findBulkInEndpoint() const {
    return firstEndpoint(mEndpoints, [](const USBEndpoint& e) { return e.isBulkIn(); });
}
USBEndpoint* USBInterface::findBulkOutEndpoint(uint32_t number) const {
    return firstEndpoint(mEndpoints, [&](const USBEndpoint& e) {
        // Number 0 means any bulk OUT endpoint; it is free for this because endpoint 0 is the
        // control endpoint.
        return e.isBulkOut() && (number == 0 || e.mNumber == number);
    });
}

int32_t USBInterface::getFormat(AltSettingFormat& out, const DeviceIdentity& identity, int32_t start) const {
    out.bAlternateSetting = bAlternateSetting;
    const int32_t endpoints = mEndpoints.count() < 4 ? mEndpoints.count() : 4;
    out.endpointCount = static_cast<uint8_t>(endpoints);
    for (int32_t i = 0; i < endpoints; ++i) {
        out.endpoints[i].wMaxPacketSize = mEndpoints.at(i)->wMaxPacketSize;
        out.endpoints[i].bEndpointAddress = mEndpoints.at(i)->bEndpointAddress;
        out.endpoints[i].reserved = 0;
    }
    for (int32_t i = start < 0 ? 0 : start; i < mFormats.count(); ++i) {
        const USBAudioStreamingDescriptor* format = mFormats.at(i);
        if (!format->isFormatTypeI()) continue;
        out.bitResolution = static_cast<uint8_t>(format->getBits());
        out.channels = static_cast<uint8_t>(format->getChannels());
        out.continuous = format->isContinuous() ? 1 : 0;
        out.lowerRate = format->getLowerRate();
        out.upperRate = format->getUpperRate();
        // For these two devices a fixed rate list replaces the one in the descriptor. The lower
        // and upper rates above still come from the descriptor.
        if (identity.is(0x0926, 0x0100)) {
            static constexpr uint32_t kRates[3] = {32000, 44100, 48000};
            out.rateCount = 3;
            std::memcpy(out.rates, kRates, sizeof kRates);
        } else if (identity.is(0x0DBA, 0x1000)) {
            out.rateCount = 2;
            out.rates[0] = 44100;
            out.rates[1] = 48000;
        } else {
            const uint32_t count = format->getRateCount() < 16 ? format->getRateCount() : 16;
            out.rateCount = static_cast<uint8_t>(count);
            for (uint32_t r = 0; r < count; ++r)
                out.rates[r] = format->getRate(r);
        }
        return i;
    }
    return -1;
}

void USBInterface::collectFormats(InterfaceInfo& out, const DeviceIdentity& identity) const {
    out.bInterfaceNumber = bInterfaceNumber;
    out.bInterfaceSubClass = bInterfaceSubClass;
    out.formatCount = 0;
    for (int32_t a = 0; a < mAlternateSettings.count() && out.formatCount < 16; ++a) {
        const USBInterface* setting = mAlternateSettings.at(a);
        int32_t position = 0;
        while (out.formatCount < 16) {
            const int32_t found = setting->getFormat(out.formats[out.formatCount], identity, position);
            if (found < 0) break;
            ++out.formatCount;
            position = found + 1;
        }
    }
}

// The main setting is tried first, then the alternates in list order, so the first match wins.
// applyDuplicateRule relies on this order to meet an earlier setting before the new one.
USBInterface* USBInterface::findAlternateSettingForFormat(uint32_t rate, uint32_t channels, uint32_t bits,
                                                          const DeviceIdentity&) {
    if (!isAudioStreaming()) return nullptr;
    if (supportsFormat(rate, channels, bits)) return this;
    for (int32_t i = 0; i < mAlternateSettings.count(); ++i) {
        if (mAlternateSettings.at(i)->supportsFormat(rate, channels, bits)) return mAlternateSettings.at(i);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

USBConfiguration::~USBConfiguration() {
    poolFree(mRawData);
}

bool USBConfiguration::parse(ByteReader& reader, const DeviceIdentity& identity) {
    poolFree(mRawData);
    mRawData = nullptr;
    mRawLength = 0;
    bNumInterfaces = bConfigurationValue = iConfiguration = bmAttributes = bMaxPower = 0;

    const uint32_t start = reader.position();
    uint8_t length = 0, type = 0;
    const bool complete = reader.remaining() >= 9; // a header cut short is no configuration
    reader.readByte(length);
    if (length <= 8 || !complete) return false;
    reader.readByte(type);
    if (type != 2) return false;
    uint16_t totalLength = 0;
    reader.readWord(totalLength);
    reader.readByte(bNumInterfaces);
    reader.readByte(bConfigurationValue);
    reader.readByte(iConfiguration);
    reader.readByte(bmAttributes);
    reader.readByte(bMaxPower);
    skipTo(reader, start + length);

    auto skipAssociation = [&reader] {
        const uint8_t l = reader.peek(0);
        // The association is skipped only if two more bytes follow it, enough for the length and
        // type of the next descriptor: one of 8 bytes needs 10 remaining.
        if (reader.peek(1) == 0x0B && l >= 2 && l + 2u <= reader.remaining()) reader.skip(l);
    };
    skipAssociation();
    while (reader.peek(1) == 4 && reader.peek(0) >= 2) {
        const uint32_t before = reader.position();
        const uint8_t interfaceLength = reader.peek(0);
        auto* interface = new (std::nothrow) USBInterface(this, nullptr);
        if (interface && interface->parse(reader, identity) && mInterfaces.add(interface)) {
            // kept
        } else {
            delete interface;
            // A rejected interface may have stopped inside its header; this moves on by the length
            // the header gave.
            skipTo(reader, before + interfaceLength);
        }
        // Without progress the same header would be read again forever.
        if (reader.position() == before) break;
        skipAssociation();
    }

    // The raw copy never reads past the bytes received.
    const uint32_t available = reader.size() - start;
    // The declared total limits only this copy, not the walk above: with 200 declared and 120
    // received, 120 bytes are kept.
    const uint32_t copyLength = totalLength < available ? totalLength : available;
    mRawData = copyOf(reader.data() + start, copyLength);
    mRawLength = mRawData ? copyLength : 0;
    return true;
}

USBInterface* USBConfiguration::findInterface(uint32_t number) const {
    for (int32_t i = 0; i < mInterfaces.count(); ++i) {
        if (mInterfaces.at(i)->bInterfaceNumber == number) return mInterfaces.at(i);
    }
    return nullptr;
}

namespace {
template <class Predicate>
USBInterface* firstInterface(const TypedObjectList<USBInterface>& list, Predicate p) {
    for (int32_t i = 0; i < list.count(); ++i) {
        if (p(*list.at(i))) return list.at(i);
    }
    return nullptr;
}
} // namespace

USBInterface* USBConfiguration::findAudioControlInterface() const {
    return firstInterface(mInterfaces, [](const USBInterface& i) { return i.isAudioControl(); });
}
USBInterface* USBConfiguration::findAudioStreamingInInterface() const {
    return firstInterface(mInterfaces, [](const USBInterface& i) { return i.isAudioStreamingIn(); });
}
USBInterface* USBConfiguration::findAudioStreamingOutInterface() const {
    return firstInterface(mInterfaces, [](const USBInterface& i) { return i.isAudioStreamingOut(); });
}
USBInterface* USBConfiguration::findHidInterface() const {
    return firstInterface(mInterfaces, [](const USBInterface& i) { return i.isHid(); });
}
USBInterface* USBConfiguration::findVendorSpecificInterface() const {
    return firstInterface(mInterfaces, [](const USBInterface& i) { return i.isVendorSpecific(); });
}
USBInterface* USBConfiguration::findMidiStreamingInterface() const {
    return firstInterface(mInterfaces, [](const USBInterface& i) { return i.isMidiStreaming(); });
}

// Slot n describes interface number n, not the nth in the list. A number without an interface
// leaves its slot as the caller passed it, so `out` should be initialised beforehand.
void USBConfiguration::fillConfigInfo(ConfigInfo& out, const DeviceIdentity& identity) const {
    out.iConfiguration = iConfiguration;
    out.bConfigurationValue = bConfigurationValue;
    out.interfaceCount = bNumInterfaces > 16 ? 16 : bNumInterfaces;
    for (uint32_t n = 0; n < out.interfaceCount; ++n) {
        if (const USBInterface* interface = findInterface(n))
            interface->collectFormats(out.interfaces[n], identity);
    }
}

// ---------------------------------------------------------------------------------------------

void USBDeviceDescriptor::parse(ByteReader& reader) {
    // Clearing the whole object this way requires the type to stay plain data, without virtual
    // functions or owning members. There is no result to test: a short or foreign descriptor
    // leaves all fields 0.
    std::memset(this, 0, sizeof *this);
    if (reader.remaining() < 18) return;
    uint8_t length = 0, type = 0;
    reader.readByte(length);
    if (length < 18) return;
    reader.readByte(type);
    if (type != 1) return;
    reader.readWord(bcdUSB);
    reader.readByte(bDeviceClass);
    reader.readByte(bDeviceSubClass);
    reader.readByte(bDeviceProtocol);
    reader.readByte(bMaxPacketSize0);
    reader.readWord(idVendor);
    reader.readWord(idProduct);
    reader.readWord(bcdDevice);
    reader.readByte(iManufacturer);
    reader.readByte(iProduct);
    reader.readByte(iSerialNumber);
    reader.readByte(bNumConfigurations);
}
