/*
 * Keeps the remote template and knob records in memory, shows the selected ones through a set of
 * companion parameters, and turns edits of those into record bytes sent to the model. Records
 * taken by push, those of the cache image among them, go into the same tables. The recursive lock
 * guards the tables, and busy marks refreshes so that the notices they raise are not taken for
 * edits. buildParameters creates the companions and starts listening to them; until then the
 * refresh functions skip the parameters that do not exist.
 */
#include "repository/RemoteSets.h"

#include "base/File.h"
#include "librarian/CacheWriter.h"
#include "librarian/FileNode.h"
#include "model/MidiCollector.h"
#include "model/MidiMemoryQueue.h"
#include "model/ParameterBank.h"
#include "model/ParameterInstance.h"
#include "model/PathMacros.h"
#include "model/RemoteDevice.h"
#include "model/StringParameter.h"
#include "model/UserNotices.h"
#include "model/ValueList.h"
#include "platform/files/SafeWrite.h"
#include "platform/win32/Debug.h"
#include "repository/MIDIStringParameter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

using namespace RemoteTemplateRecords;
using Guard = std::lock_guard<std::recursive_mutex>;

// The row number is the value of the Knob Template parameter, so moving a row changes what a value
// selects. FF is the placeholder that refreshMidiStringInfo shows as "Value": "B0 07 FF" reads
// Control Change Ch 1, 7, Value.
const CRemoteSets::KnobTemplate CRemoteSets::kKnobTemplateList[kKnobTemplates] = {
    {"Control Change/Portamento Time (Ctrl 5) on Ch 1", "B0 05 FF"},
    {"Control Change/Portamento Time (Ctrl 5) on Ch 2", "B1 05 FF"},
    {"Control Change/Volume (Ctrl 7) on Ch 1", "B0 07 FF"},
    {"Control Change/Volume (Ctrl 7) on Ch 2", "B1 07 FF"},
    {"Control Change/Panorama (Ctrl 10) on Ch 1", "B0 0A FF"},
    {"Control Change/Panorama (Ctrl 10) on Ch 2", "B1 0A FF"},
    {"Control Change/Expression (Ctrl 11) on Ch 1", "B0 0B FF"},
    {"Control Change/Expression (Ctrl 11) on Ch 2", "B1 0B FF"},
    {"Control Change/Portamento On-Off (Ctrl 65) on Ch 1", "B0 41 FF"},
    {"Control Change/Portamento On-Off (Ctrl 65) on Ch 2", "B1 41 FF"},
    {"Control Change/Resonance (Timbre) (Ctrl 71) on Ch 1", "B0 47 FF"},
    {"Control Change/Resonance (Timbre) (Ctrl 71) on Ch 2", "B1 47 FF"},
    {"Control Change/Cutoff (Brillance) (Ctrl 74) on Ch 1", "B0 4A FF"},
    {"Control Change/Cutoff (Brillance) (Ctrl 74) on Ch 2", "B1 4A FF"},
    {"Control Change/All Notes Off (Ctrl 123) on Ch 1", "B0 7B FF"},
    {"Control Change/All Notes Off (Ctrl 123) on Ch 2", "B1 7B FF"},
    {"Other/Pitch Bend on Ch 1", "E0 FF FF"},
    {"Other/Pitch Bend on Ch 2", "E1 FF FF"},
    {"Other/Channel Pressure on Ch 1", "D0 FF"},
    {"Other/Channel Pressure on Ch 2", "D1 FF"},
    {"Other/Program Change on Ch 1", "C0 FF"},
    {"Other/Program Change on Ch 2", "C1 FF"},
    {"Other/Bank Select 0, 0 and Program Change on Ch 1", "B0 00 00 B0 20 00 C0 FF"},
    {"Other/Bank Select 0, 0 and Program Change on Ch 2", "B1 00 00 B1 20 00 C1 FF"},
    {"Roland GS NRPN/Vibrato Rate on Ch 1", "B0 63 01 B0 62 08 B0 06 FF"},
    {"Roland GS NRPN/Vibrato Depth on Ch 1", "B0 63 01 B0 62 09 B0 06 FF"},
    {"Roland GS NRPN/Vibrato Delay on Ch 1", "B0 63 01 B0 62 0A B0 06 FF"},
    {"Roland GS NRPN/Cutoff on Ch 1", "B0 63 01 B0 62 20 B0 06 FF"},
    {"Roland GS NRPN/Resonance on Ch 1", "B0 63 01 B0 62 21 B0 06 FF"},
    {"Roland GS NRPN/TVA-TVF Env Attack Time on Ch 1", "B0 63 01 B0 62 63 B0 06 FF"},
    {"Roland GS NRPN/TVA-TVF Env Decay Time on Ch 1", "B0 63 01 B0 62 64 B0 06 FF"},
    {"Roland GS NRPN/TVA-TVF Env Release Time on Ch 1", "B0 63 01 B0 62 66 B0 06 FF"},
    {"Universal Realtime Sysex/Master Volume", "F0 7F 7F 04 01 FF FF F7"},
    {"Universal Realtime Sysex/Master Fine Tuning", "F0 7F 7F 04 03 00 FF F7"},
    {"Universal Realtime Sysex/Master Coarse Tuning", "F0 7F 7F 04 04 00 FF F7"},
};

namespace {

constexpr size_t kMaxCacheFile = 1 << 20;

// A name as record bytes: a character above 127 would end the system-exclusive message early, so
// it becomes 127.
uint8_t recordCharacter(char c) {
    // A plain char may be signed; without the cast a byte such as 0xE9 would be negative and pass
    // the test against 127.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 127 ? 127 : byte;
}

// Name bytes up to the first zero byte.
std::string nameOf(const uint8_t* bytes, size_t length) {
    // Without a zero byte find returns the end, so a name that fills its field is taken whole.
    const size_t n = size_t(std::find(bytes, bytes + length, 0) - bytes);
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

// Indexed by the high half of a status byte less 8: 0x80 gives 0, 0xB1 gives 3, 0xE0 gives 6.
// Bytes from 0xF0 on have no row here and must be sorted out before.
const char* const kStatusNames[] = {"Note Off",       "Note On",          "Poly Pressure", "Control Change",
                                    "Program Change", "Channel Pressure", "Pitch Bend"};

} // namespace

// Every record starts from its default, so the tables can be shown, sent and cached before a cache
// file or a message has filled them.
CRemoteSets::CRemoteSets(CRemoteDevice* model) : remoteDevice(model) {
    for (int t = 0; t < kTemplates; ++t) {
        templates[size_t(t)] = defaultTemplate(t);
        for (int n = 0; n < kKnobs; ++n)
            knobs[size_t(t)][size_t(n)] = defaultKnob(t, n);
    }
}

CRemoteSets::~CRemoteSets() = default;

int CRemoteSets::selectedTemplate() const {
    return std::clamp(getPosition(0), 0, kTemplates - 1);
}

int CRemoteSets::selectedKnob() const {
    return knobSelector ? std::clamp(knobSelector->getPosition(0), 0, kKnobs - 1) : 0;
}

// Returns a copy made under the lock, which the caller can read without holding it. An index out
// of range is clamped, so -1 gives template 0; writeTemplate ignores such an index instead.
TemplateRecord CRemoteSets::templateRecord(int t) {
    Guard g(lock);
    return templates[size_t(std::clamp(t, 0, kTemplates - 1))];
}

KnobRecord CRemoteSets::knobRecord(int t, int n) {
    Guard g(lock);
    return knobs[size_t(std::clamp(t, 0, kTemplates - 1))][size_t(std::clamp(n, 0, kKnobs - 1))];
}

// ---- the companion parameters ----

CParameter* CRemoteSets::makeCompanion(CParameter* parameter) {
    // The companion joins the bank this parameter belongs to, if there is one, and is registered
    // under that bank's name.
    if (CParameterBank* set = getBank()) {
        set->addParameter(parameter);
        remoteDevice->registerParameter(set->getName(), parameter);
    } else {
        remoteDevice->registerParameter("Remote Templates", parameter);
    }
    parameter->addListener(this);
    return parameter;
}

// Does its work once: an existing templateName marks the parameters as built. Without a model
// nothing is made.
void CRemoteSets::buildParameters() {
    if (!remoteDevice || templateName) return;
    templateNames = std::make_unique<CValueList>("Selectable Remote Templates");
    for (int t = 0; t < kTemplates; ++t)
        templateNames->addEntry(t, "Init", t);
    setValueList(templateNames.get());

    auto text = [](const char* name) {
        auto* p = new CStringParameter();
        p->init(name, 0, 0, 0, false, -1);
        return p;
    };
    auto number = [](const char* name, int max) {
        auto* p = new CParameter();
        p->init(name, 0, max, 0, false, -1);
        return p;
    };
    templateName = text("Template Name");
    makeCompanion(templateName);
    knobSelector = makeCompanion(number("Selected Knob", kKnobs - 1));
    knobName = text("Knob Name");
    makeCompanion(knobName);
    knobBehaviour = makeCompanion(number("Knob Behaviour", 127));
    midiString = new CMIDIStringParameter();
    midiString->init("MIDI String", 0, 0, 0, false, -1);
    makeCompanion(midiString);
    auto* channels = new CValueList("Val MIDI Channel Behaviour");
    channels->addEntry(0, "Disable MIDI channel", 0);
    channels->addEntry(1, "Enable MIDI Channel", 1);
    remoteDevice->registerValueList(channels);
    channelBehaviour = number("MIDI Channel Behaviour", 1);
    channelBehaviour->setValueList(channels);
    makeCompanion(channelBehaviour);
    midiStringInfo = text("MIDI String Info");
    makeCompanion(midiStringInfo);
    knobTemplateList = std::make_unique<CValueList>("Knob Template List");
    for (int i = 0; i < kKnobTemplates; ++i)
        knobTemplateList->addEntry(i, kKnobTemplateList[i].text, i);
    knobTemplate = number("Knob Template", kKnobTemplates - 1);
    knobTemplate->setValueList(knobTemplateList.get());
    makeCompanion(knobTemplate);

    // Listening to itself comes last, so that a notice from the first selection finds all
    // companions in place.
    addListener(this);
    setPosition(0, 0, true);
}

// Copies the selected template's record into the parameters, without sending. Callers hold busy
// around it, since the writes can raise notices that parameterValueChanged would treat as edits
// and send again.
void CRemoteSets::refreshTemplateParameters() {
    Guard g(lock);
    const int t = selectedTemplate();
    const TemplateRecord& record = templates[size_t(t)];
    const std::string name = nameOf(&record[kTemplateNameAt], kTemplateNameLength);
    if (templateName) templateName->setValueFromText(0, name, false);
    if (templateNames) templateNames->getInstance(0)->setEntry(t, name, -1);
    castParameterContentChanged(this, 0);
    if (channelBehaviour) channelBehaviour->setPosition(0, record[kFlagsAt] & kChannelFlag, false);
}

void CRemoteSets::refreshKnobParameters() {
    Guard g(lock);
    const KnobRecord& record = knobs[size_t(selectedTemplate())][size_t(selectedKnob())];
    if (knobName) knobName->setValueFromText(0, nameOf(&record[kKnobNameAt], kKnobNameLength), false);
    if (midiString) {
        // As hex text, the placeholder as FF; the parameter brings it into its own form.
        std::string hex;
        // Each string byte lies in two record bytes of four bits, low half first: B0 is stored as
        // 00 0B. This keeps a status byte from appearing as such inside the system-exclusive
        // message. The text ends at the end pair or after kStringBytes bytes.
        for (size_t i = 0; i < kStringBytes; ++i) {
            const uint8_t low = record[kStringAt + 2 * i] & 0x0F, high = record[kStringAt + 2 * i + 1] & 0x0F;
            if (low == kEndLow && high == kEndHigh) break;
            static const char digits[] = "0123456789ABCDEF";
            hex += digits[high];
            hex += digits[low];
            hex += ' ';
        }
        midiString->setValueFromText(0, hex, false);
    }
    if (knobBehaviour)
        knobBehaviour->setPosition(
            0, (record[kBehaviourHighAt] & 0x0F) * 16 + (record[kBehaviourLowAt] & 0x0F), false);
}

// Describes the selected knob's string byte by byte: "B1 4A FF" becomes Control Change Ch 2, 74,
// Value. It reads the stored record and not the MIDI String parameter, so it has to run after the
// record was changed.
void CRemoteSets::refreshMidiStringInfo() {
    Guard g(lock);
    if (!midiStringInfo) return;
    const KnobRecord& record = knobs[size_t(selectedTemplate())][size_t(selectedKnob())];
    std::string info;
    for (size_t i = 0; i < kStringBytes; ++i) {
        const uint8_t low = record[kStringAt + 2 * i] & 0x0F, high = record[kStringAt + 2 * i + 1] & 0x0F;
        if (low == kEndLow && high == kEndHigh) break;
        const uint8_t byte = uint8_t(high << 4 | low);
        if (!info.empty()) info += ", ";
        // The order of the tests matters: status bytes below 0xF0 carry a channel in their low
        // half, counted from 0 and shown from 1, while bytes from 0xF0 on would run past the end
        // of kStatusNames.
        if (byte < 0x80)
            info += std::to_string(byte);
        else if (byte < 0xF0)
            info += std::string(kStatusNames[(byte >> 4) - 8]) + " Ch " + std::to_string((byte & 0x0F) + 1);
        else if (byte == 0xF0)
            info += "SysEx ";
        else if (byte == 0xF7)
            info += "End ";
        else if (byte == kPlaceholder)
            info += "Value ";
        else
            info += "System Realtime ";
    }
    midiStringInfo->setValueFromText(0, info, false);
}

// ---- sending ----

void CRemoteSets::sendRecord(const uint8_t* data, size_t length) {
    if (remoteDevice) remoteDevice->push(data, uint32_t(length), 0, 2);
}

void CRemoteSets::sendTemplateRecord(int t) {
    const TemplateRecord record = templateRecord(t);
    sendRecord(record.data(), record.size());
}

void CRemoteSets::sendKnobRecord(int t, int n) {
    const KnobRecord record = knobRecord(t, n);
    sendRecord(record.data(), record.size());
}

// The template record goes first, then its knobs in index order; selectTemplate sends this
// sequence to the model and cacheImage stores it. The lock is held throughout, so no edit can fall
// between the records of one template.
void CRemoteSets::writeTemplate(CMidiQueue* queue, int t) {
    if (!queue || t < 0 || t >= kTemplates) return;
    Guard g(lock);
    queue->push(templates[size_t(t)].data(), kTemplateLength, 0, 2);
    for (const KnobRecord& knob : knobs[size_t(t)])
        queue->push(knob.data(), kKnobLength, 0, 2);
}

// ---- edits ----

void CRemoteSets::selectTemplate(int t) {
    // The refresh functions read this parameter's position and not t, so the position must already
    // be t when this is called; t decides what is sent.
    Guard g(lock);
    busy = true;
    refreshTemplateParameters();
    refreshKnobParameters();
    if (remoteDevice) {
        if (CParameter* remotePatch = remoteDevice->findParameter("Global Patch Select/Remote Patch"))
            remotePatch->setPosition(0, t, true);
        writeTemplate(remoteDevice, t);
    }
    refreshMidiStringInfo();
    busy = false;
}

// Takes an edit into the selected record and sends that record. The lock is recursive because
// setting a parameter here can call back on the same thread; notices raised during a refresh find
// busy set and end at once.
void CRemoteSets::parameterValueChanged(CNotificationCaster* parameter, int part) {
    Guard g(lock);
    if (part != 0 || busy || !parameter) return;
    const int t = selectedTemplate();
    const int n = selectedKnob();
    TemplateRecord& record = templates[size_t(t)];
    KnobRecord& knob = knobs[size_t(t)][size_t(n)];
    if (parameter == this) {
        selectTemplate(t);
    } else if (parameter == templateName) {
        // The ten blanks overwrite the rest of a longer old name. Whatever lies beyond the text
        // and its blanks becomes 0, which nameOf reads as the end.
        const std::string name = templateName->getValueText(0) + std::string(10, ' ');
        for (size_t i = 0; i < kTemplateNameLength; ++i)
            record[kTemplateNameAt + i] = i < name.size() ? recordCharacter(name[i]) : 0;
        busy = true;
        refreshTemplateParameters();
        busy = false;
        sendTemplateRecord(t);
    } else if (parameter == channelBehaviour) {
        record[kFlagsAt] = uint8_t((record[kFlagsAt] & ~(kChannelFlag | kFlagsTopBit)) |
                                   (channelBehaviour->getPosition(0) != 0 ? kChannelFlag : 0));
        busy = true;
        refreshTemplateParameters();
        busy = false;
        sendTemplateRecord(t);
    } else if (parameter == knobSelector) {
        // Selecting a knob changes what is shown; no record changes and none is sent.
        busy = true;
        refreshKnobParameters();
        refreshMidiStringInfo();
        busy = false;
    } else if (parameter == knobName) {
        // name[i] is read without a length test, so the added blanks must cover kKnobNameLength
        // even for an empty text.
        const std::string name = knobName->getValueText(0) + std::string(10, ' ');
        for (size_t i = 0; i < kKnobNameLength; ++i)
            knob[kKnobNameAt + i] = recordCharacter(name[i]);
        sendKnobRecord(t, n);
    } else if (parameter == knobBehaviour) {
        const int behaviour = knobBehaviour->getPosition(0);
        // 127 is stored as 15 in the low byte and 7 in the high byte; refreshKnobParameters joins
        // them again.
        knob[kBehaviourLowAt] = uint8_t(behaviour & 0x0F);
        knob[kBehaviourHighAt] = uint8_t((behaviour >> 4) & 0x0F);
        sendKnobRecord(t, n);
    } else if (parameter == midiString) {
        // The parameter holds its string as nibbles in the record's order, so they are copied as
        // they are. The array must fit into the record after kStringAt, as the copy has no limit
        // of its own.
        if (auto* instance = dynamic_cast<CMIDIStringParameterInstance*>(midiString->getInstance(0))) {
            const auto& nibbles = instance->getNibbles();
            std::copy(nibbles.begin(), nibbles.end(), knob.begin() + kStringAt);
        }
        sendKnobRecord(t, n);
        refreshMidiStringInfo();
    } else if (parameter == knobTemplate) {
        const int row = std::clamp(knobTemplate->getPosition(0), 0, kKnobTemplates - 1);
        // This branch writes no record itself. The string is set with sending and with busy clear,
        // so that the change can come back through the midiString branch above, which stores and
        // sends it.
        midiString->setValueFromText(0, kKnobTemplateList[row].midiString, true);
        refreshMidiStringInfo();
    }
}

void CRemoteSets::parameterValueListChanged(CNotificationCaster* parameter, int, int entry) {
    if (parameter != this || entry < 0 || entry >= kTemplates) return;
    renameTemplate(entry, textForValue(0, entry));
}

void CRemoteSets::renameTemplate(int t, const std::string& text) {
    if (t < 0 || t >= kTemplates) return;
    Guard g(lock);
    std::string name = text;
    // Blanks fill a short name and the second resize cuts a long one, so the whole field is
    // overwritten.
    name.resize(std::max(name.size(), kTemplateNameLength), ' ');
    name.resize(kTemplateNameLength);
    for (size_t i = 0; i < kTemplateNameLength; ++i) {
        name[i] = char(recordCharacter(name[i]));
        templates[size_t(t)][kTemplateNameAt + i] = uint8_t(name[i]);
    }
    busy = true;
    // The companions show the selected template, so renaming another one changes just its record
    // and its list entry.
    if (t == selectedTemplate()) {
        if (templateName) templateName->setValueFromText(0, name, false);
        refreshTemplateParameters();
    }
    if (templateNames)
        templateNames->getInstance(0)->setEntry(
            t, nameOf(&templates[size_t(t)][kTemplateNameAt], kTemplateNameLength), -1);
    busy = false;
    sendTemplateRecord(t);
}

// ---- the intake ----

bool CRemoteSets::push(const uint8_t* data, uint32_t length, int, int) {
    // Returns whether the message was taken: a wrong header, length or index, or a template record
    // without its mark, gives false and changes nothing.
    if (!hasHeader(data, length)) return false;
    Guard g(lock);
    if (length == kKnobLength) {
        const int t = data[kTemplateAt], n = data[kKnobAt];
        if (t >= kTemplates || n >= kKnobs) return false;
        busy = true;
        std::copy(data, data + kKnobLength, knobs[size_t(t)][size_t(n)].begin());
        if (t == selectedTemplate() && n == selectedKnob()) refreshKnobParameters();
        busy = false;
        return true;
    }
    if (length == kShortTemplateLength) {
        // The short form has no flags byte: its last data byte moves to the reserved byte.
        uint8_t widened[kTemplateLength];
        std::copy(data, data + kFlagsAt, widened);
        widened[kFlagsAt] = 0;
        std::copy(data + kFlagsAt, data + kShortTemplateLength, widened + kFlagsAt + 1);
        // The widened record passes the full checks by calling push again, which takes the
        // recursive lock a second time. That call leaves busy false, so it is set again for the
        // refresh.
        if (!push(widened, kTemplateLength, 0, 0)) return false;
        busy = true;
        refreshTemplateParameters();
        busy = false;
        return true;
    }
    // The length is tested first, so the mark and the index are read from a message long enough to
    // hold them.
    if (length != kTemplateLength || data[kMarkAt] != kTemplateMark || data[kTemplateAt] >= kTemplates)
        return false;
    const int t = data[kTemplateAt];
    busy = true;
    std::copy(data, data + kTemplateLength, templates[size_t(t)].begin());
    if (templateNames)
        templateNames->getInstance(0)->setEntry(t, nameOf(data + kTemplateNameAt, kTemplateNameLength), -1);
    setPosition(0, getPosition(0), false);
    refreshTemplateParameters();
    busy = false;
    return true;
}

// ---- the cache ----

std::vector<uint8_t> CRemoteSets::cacheImage() {
    // The image is the sequence of messages a full send would consist of, template by template,
    // which lets takeCacheImage feed them back through push.
    CMidiMemoryQueue all;
    for (int t = 0; t < kTemplates; ++t)
        writeTemplate(&all, t);
    std::vector<uint8_t> image(all.blobSize());
    all.writeBlob(image.data(), image.size());
    return image;
}

// Hands the image to CacheWriter and gives no result; saveCache writes the file itself and returns
// whether that worked.
void CRemoteSets::writeCache() {
    CacheWriter::write(expandPathMacros(kCachePath), cacheImage(), "remote template cache");
}

bool CRemoteSets::saveCache() {
    const std::string path = expandPathMacros(kCachePath);
    if (path.empty()) {
        OutputDebugStringA("CRemoteSets: no cache folder, the remote templates cache is not written\n");
        return false;
    }
    const std::vector<uint8_t> image = cacheImage();
    if (writeFileAtomically(path, image.data(), image.size())) return true;
    postUserNotice("The remote template cache \"" + path + "\" could not be written (" +
                   platform::files::reasonText(errno) + ").");
    return false;
}

// False means the blob could not be read. A record that push refuses is passed over and the others
// still load, so its place keeps what it held before.
bool CRemoteSets::takeCacheImage(const uint8_t* image, size_t size) {
    CMidiMemoryQueue blocks;
    if (!blocks.readBlob(image, size)) return false;
    CMidiCollector records;
    blocks.copyAllTo(&records, -1);
    for (const std::vector<uint8_t>& record : records.blocks)
        push(record.data(), uint32_t(record.size()), 0, 0);
    return true;
}

void CRemoteSets::readCache() {
    const std::string path = expandPathMacros(kCachePath);
    // What cache writers killed mid-write left beside it goes first.
    if (const size_t slash = path.find_last_of('/'); slash != std::string::npos)
        platform::files::sweepTemporaries(path.substr(0, slash), [](const std::string& name) {
            // The prefix limits the sweep to leftovers of this cache, as other files may share the
            // folder.
            return name.rfind("RemoteSets.orvix-", 0) == 0;
        });
    Ardent::IO::File file;
    if (!file.openForReading(path)) return;
    const int64_t size = file.size();
    // The size is checked before a buffer of that size is allocated. An empty file or one over the
    // limit is left unread, and the records keep what they held, as they do after a missing file
    // or a failed read.
    if (size <= 0 || size > int64_t(kMaxCacheFile)) return;
    std::vector<uint8_t> image(static_cast<size_t>(size));
    if (!file.read(image.data(), image.size())) return;
    takeCacheImage(image.data(), image.size());
}
