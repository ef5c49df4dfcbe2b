// The serial-volume settings of the one unit that has them, read from the driver's service key as
// anyone may have left it when the MIDI engine is configured, and written back when it ends: values
// of any type and size under the settings' names and another, or a key file of any bytes.
//   byte 0       bit 0: the rest is the key's file itself
//   then records [name (a table)] [type (a table, or raw with bit 7)] [length (0-31)] [data]
//   then the record a client sets before the engine ends (36 bytes after its header)
// A setting is taken only from a value of its own type and exact size, else its default; the record
// a client reads is the one read; what the engine writes back at its end is what the next one reads.
#include "driver/core/DriverInterface.h"
#include "driver/devices/midi/MidiEngine.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzRoot.h"
#include "platform/registry/RegistryStore.h"

#include <cstring>
#include <optional>
#include <vector>

using fuzzing::check;
namespace reg = platform::registry;

namespace {

constexpr const char16_t* kServiceKey = u"\\REGISTRY\\Machine\\SOFTWARE\\OrvixFuzzMidi";
constexpr const char* kStorePath = "SOFTWARE\\OrvixFuzzMidi\\ParametersSerialVolume";
constexpr const char* kNames[] = {"Port",     "MuteLIn",  "MuteRIn",    "VolumeLIn",  "VolumeRIn",
                                  "MuteLOut", "MuteROut", "VolumeLOut", "VolumeROut", "Other"};
constexpr uint32_t SerialVolumeSettings::*kFields[] = {
    &SerialVolumeSettings::port,      &SerialVolumeSettings::muteLIn,    &SerialVolumeSettings::muteRIn,
    &SerialVolumeSettings::volumeLIn, &SerialVolumeSettings::volumeRIn,  &SerialVolumeSettings::muteLOut,
    &SerialVolumeSettings::muteROut,  &SerialVolumeSettings::volumeLOut, &SerialVolumeSettings::volumeROut};
constexpr uint32_t kDefaults[] = {0, 0, 0, 127, 127, 0, 0, 127, 127};
constexpr uint32_t kTypes[] = {REG_DWORD, REG_QWORD, REG_BINARY, REG_SZ, 0};

struct Host : MidiEngineHost {
    DeviceIdentity identity() const override { return {0x1346, 0x100A, 0x0100}; }
    bool hasUsbMidiInterface() const override { return false; }
    bool usesMidiEngine() const override { return true; }
    bool isBulkStreamingDevice() const override { return false; }
    uint32_t currentRate() const override { return 44100; }
    int32_t bulkOutFramesPerBlock() const override { return 10; }
    USBD_PIPE_HANDLE pipeHandle(void*) const override { return nullptr; }
    uint32_t pipePacketSize(void*) const override { return 64; }
    NTSTATUS resetPipe(void*) override { return STATUS_SUCCESS; }
    void onMidiInPipeHalted() override {}
    const char16_t* serviceKey() const override { return kServiceKey; }
    void forwardMidiInTwoCable(const uint8_t*) override {}
    void forwardMidiInEvent(const uint8_t*, uint32_t) override {}
    void forwardMidiInBulk(const uint8_t*) override {}
    void forwardMidiInFiltered(const uint8_t*, uint32_t) override {}
    void forwardMidiInStream(const uint8_t*, uint32_t) override {}
    void setPanelValue(uint16_t) override {}
    void us3xxUpdateSwitches(uint8_t, bool) override {}
    Us3xxLevelRecord& levelRecord() override { return levels; }
    Us3xxLevelRecord levels;
};

// The settings a configured engine read.
SerialVolumeSettings configured(Host& host, const SerialVolumeSettings* set) {
    MidiEngine engine;
    engine.init(&host);
    engine.configure(2, false);
    const SerialVolumeSettings* read = engine.serialVolume();
    check(read != nullptr);
    check(read->size == sizeof(SerialVolumeSettings) && read->type == kSerialVolumeSettingsType);
    SerialVolumeSettings record{};
    record.size = sizeof record;
    record.type = kSerialVolumeSettingsType;
    check(engine.getSerialVolumeParameters(&record, sizeof record) == STATUS_SUCCESS);
    check(std::memcmp(&record, read, sizeof record) == 0);
    check(engine.getSerialVolumeParameters(&record, sizeof record - 1) == STATUS_INVALID_PARAMETER);
    if (set) check(engine.setSerialVolumeParameters(set, sizeof *set) == STATUS_SUCCESS);
    engine.term();
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzzing::usePrivateRoot("midi-serial-volume");
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    reg::Store store;
    reg::Key key;
    if (reg::Key old; store.openKey(reg::Hive::LocalMachine, kStorePath, &old) == reg::Status::Ok)
        store.deleteKey(old);
    check(store.createKey(reg::Hive::LocalMachine, kStorePath, &key) == reg::Status::Ok);

    // The value each setting should come from: the last one written under its name.
    std::optional<std::pair<uint32_t, std::vector<uint8_t>>> written[std::size(kNames)];
    const bool rawFile = data[0] & 1;
    fuzzing::Reader in{data, size, 1};
    if (rawFile) {
        fuzzing::writeFile(key.directory() + "/.key", data + 1, size - 1);
        in.at = size;
    } else {
        for (int records = 0; records < 12 && in.at + 3 <= size; ++records) {
            const size_t name = in.take<uint8_t>() % std::size(kNames);
            const uint8_t t = in.take<uint8_t>();
            const uint32_t type = t & 0x80 ? t & 0x7F : kTypes[t % std::size(kTypes)];
            const std::vector<uint8_t> bytes = in.bytes(31);
            if (store.setValue(key, kNames[name], type, bytes.data(), bytes.size()) == reg::Status::Ok)
                written[name] = std::make_pair(type, bytes);
        }
    }
    SerialVolumeSettings set{};
    set.size = sizeof set;
    set.type = kSerialVolumeSettingsType;
    for (uint32_t SerialVolumeSettings::*field : kFields)
        set.*field = in.take<uint32_t>();

    Host host;
    const SerialVolumeSettings read = configured(host, &set);
    if (!rawFile) {
        for (size_t i = 0; i < std::size(kFields); ++i) {
            uint32_t expected = kDefaults[i];
            if (written[i] && written[i]->first == REG_DWORD && written[i]->second.size() == sizeof expected)
                std::memcpy(&expected, written[i]->second.data(), sizeof expected);
            check(read.*kFields[i] == expected);
        }
    }
    // Written back at the end, read by the next engine.
    const SerialVolumeSettings again = configured(host, nullptr);
    check(std::memcmp(&again, &set, sizeof set) == 0);
    return 0;
}
