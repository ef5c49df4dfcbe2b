// Backup files of arbitrary bytes through the check a restore runs before it writes: the answer is
// 0 only for a file holding every bank due and both records, and a family the unit accepts.
#include "controlcenter/OrvixNXDevice.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const std::string path = [] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/orvix_backup_fuzz_" + std::to_string(getpid());
    }();
    // Up to the compact family's four ROM banks: the full size only repeats the same reads.
    const int romBanks = data[0] % 5;
    const std::string serial = data[1] & 1 ? "DS000000001" : (data[1] & 2 ? "ER000000001" : "DD000000001");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 2, 1, size - 2, f);
    std::fclose(f);
    Ardent::IO::File file;
    if (!file.openForReading(path)) return 0;
    BackupImage image;
    const int r = readBackupFile(file, romBanks, serial, image);
    const size_t due = 32 + static_cast<size_t>(4 + romBanks) * 65536 + 64;
    if (r != 0 && r != -1 && r != -4) std::abort();
    if (r == 0 && size - 2 < due) std::abort();
    if (r == 0 && image.banks.size() != static_cast<size_t>(4 + romBanks + 3) * 65536) std::abort();
    unlink(path.c_str());
    return 0;
}
