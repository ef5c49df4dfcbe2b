// A unit's serial, as its information block holds it (scrambled, any bytes at all), and its flash
// signature and names through every name made of them: the librarian address, the device key, the
// location name and the updater's log file. What a serial adds to a key or a file name is letters,
// digits, "-" and "_" only, so no unit can name a key or a file outside the folder meant for it.
//   bytes 0-10   the block's bytes 64-74 (the scrambled serial)
//   bytes 11-42  the flash signature
//   bytes 43-82  the display name field, 83-122 the model name field (either may lack a terminator)
//   byte 123     the model names index of the updater's log file; 124-125 the bank counts
#include "device/UnitSerial.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzRoot.h"
#include "model/DeviceAddress.h"
#include "model/RemoteDevice.h"
#include "updater/FirmwareUpdateThread.h"
#include "updater/LogFile.h"

#include "base/Paths.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

using fuzzing::check;

namespace {

bool keyOrFileSafe(const std::string& s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

const char* const kModelNames[] = {"Orvix NX", "Orvix NX Brio", "Orvix", "Unknown", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string documents = [] {
        fuzzing::usePrivateRoot("unit-serial-names");
        std::string folder;
        check(Ardent::expandFolderMacros(folder, "{DOCUMENTS}/Ardent Derad/Orvix NX"));
        return folder;
    }();
    uint8_t in[126] = {};
    std::memcpy(in, data, std::min(size, sizeof in));

    DeviceListEntry entry{};
    char serial[DeviceListEntry::kSerialBytes] = {};
    unitserial::unscramble(in, serial);
    std::memcpy(entry.serialNumber, serial, sizeof serial);
    std::memcpy(entry.flashSignature, in + 11, sizeof entry.flashSignature);
    std::memcpy(entry.displayName, in + 43, sizeof entry.displayName);
    std::memcpy(entry.modelName, in + 83, sizeof entry.modelName);
    entry.ramBankCount = in[124];
    entry.romBankCount = in[125];

    const std::string safe = safeSerial(entry);
    check(safe.size() == strnlen(serial, sizeof serial) && keyOrFileSafe(safe));

    const std::string key = deviceKeyPath(entry);
    check(key == std::string(CRemoteDevice::kDeviceKeyPrefix) + safe);

    const std::string address = deviceAddress(entry);
    check(address.rfind("orvix://" + safe + "/", 0) == 0);
    check(std::count(address.begin(), address.end(), '/') == 5);
    for (char c : bankLetters(entry))
        check(c >= 'A' && c <= 'Z');
    check(signatureText(entry).size() <= DeviceListEntry::kSignatureTextBytes);

    const std::string location = deviceLocationName(entry);
    check(location.size() <= sizeof entry.modelName + sizeof entry.displayName + 3);

    // The log's file: in the documents folder meant for it, whatever the serial holds.
    const char* model = kModelNames[in[123] % std::size(kModelNames)];
    const std::string log = FirmwareUpdateThread::logFilePath(model, entry.serialNumber);
    std::string expanded;
    check(Ardent::expandFolderMacros(expanded, log));
    const std::filesystem::path file(expanded);
    check(file.parent_path() == documents);
    check(file.filename() == std::string("Firmwareupdate ") + model + " (" + safe + ").txt");
    check(updater_log::fileNameSafe(serial) == safe);
    return 0;
}
