// The firmware package: one file holding, for every model, the synthesizer's operating-system image
// with its factory sound banks, plus the unit's LCD pictures and a few pages for the user. The whole
// file is read into memory; every 32 KB bank of every image is indexed by (model, bank number), LCD
// pictures are grouped by key, and the pages are written to the common application-data folder on
// every load.
//
// Layout, lengths big-endian: an 8-byte header; chunk 0, the table of contents (a count N, then N
// names, each ending with a zero byte); chunks 1..N, the entries in table order. Each chunk is a
// 4-byte id, a 4-byte length and the data. An image has the same chunk layout; its chunks named by
// a kind letter and three digits hold banks: 'F' (operating system) and 'P' (sound) chunk n is flash
// bank 128 + n, 'S' chunk n is memory bank n. A bank is stored raw (32,768 bytes) or as 512 records
// of 70 bytes (35,840 bytes, or 35,842 with 2 spare ones), record n carrying bank bytes 64n..64n+31
// at its bytes 3..34 and bank bytes 64n+32..64n+63 at its bytes 38..69.
//
// The header must begin "FORM", as the package builder writes it. Every chunk, image chunk and name
// must lie inside the bytes that hold it; a package where one does
// not counts as damaged and nothing of it is used. Page names must be plain file names.
#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OrvixFirmwarePack {
public:
    static constexpr uint32_t kBankSize = 32768;
    static constexpr const char* kPackagePath = "{PROGRAMS}/Ardent Derad/Orvix NX/Common/firmware.bin";
    static constexpr const char* kPageFolder = "{common_appdata}/Ardent Derad/Orvix NX/Common/";
    // Far above any package built (a few MiB); a larger file is refused before it is read.
    static constexpr int64_t kMaxPackageBytes = int64_t(64) << 20;

    struct LcdImage {
        const uint8_t* data;
        uint32_t length;
    };

    OrvixFirmwarePack() = default;
    virtual ~OrvixFirmwarePack();
    OrvixFirmwarePack(const OrvixFirmwarePack&) = delete;
    OrvixFirmwarePack& operator=(const OrvixFirmwarePack&) = delete;

    // Whether the installed package (kPackagePath) can be opened for reading; else false and
    // "firmware package <path>: <system error>" in `error`.
    static bool installedReadable(std::string* error);
    // Whether the installed package can be read whole and is a whole package; else false and
    // "firmware package <path>: <what is wrong>" in `error` ("the file is empty", "damaged: ...").
    // What every program checks before it goes on.
    static bool checkInstalled(std::string* error);
    // What is wrong with `size` bytes as a package ("the file is empty", "the file is not a
    // firmware package", ...), or empty when they are one; nothing is written.
    static std::string defectOf(const uint8_t* data, size_t size);
    // After a failed load: what was wrong.
    const std::string& problem() const { return problem_; }
    // Reads the package from the embedded resource "BIN/firmware.bin", else from kPackagePath, and
    // indexes it. False when nothing could be read, the package is damaged or an image is invalid;
    // what was indexed before an invalid image stays.
    bool load();
    // The package loaded once for the process and shared by every holder; read again only once the
    // last holder let it go. Holders must not load or clear it.
    static std::shared_ptr<OrvixFirmwarePack> shared();
    // `shared` read on a thread of its own when no holder has it; get() waits for the read.
    static std::shared_future<std::shared_ptr<OrvixFirmwarePack>> sharedSoon();
    // True from a `sharedSoon` call until a shared read is done (its pages unpacked, or the package
    // found unreadable): what waits for the pages looks again once this turns false.
    static bool sharedReadPending();
    // The bank's 32,768 bytes; null when the model or the bank is not in the index.
    const uint8_t* findBlock(int model, int bank) const;
    // Indexes one operating-system image under `model`. False for an image of 8 bytes or less or
    // one whose chunks run past its end (nothing of it is indexed), and for a bank chunk whose id is
    // not 'F', 'P' or 'S' and three digits or whose bank number is above 255 (the banks before it
    // stay indexed).
    bool parseOsImage(int model, const uint8_t* data, uint32_t length);
    // The LCD pictures of `key` in package order; null when there are none.
    const std::vector<LcdImage>* findLcdImages(const std::string& key) const;
    void clear();

    // Queries of the updater.
    // The number of banks the package holds for the model; 0 when it has none.
    int getBlockCount(int model) const;
    // The firmware's version text: the text at byte 46 of the model's bank 128 when it ends within
    // bytes 46-88, else "firmware without versionstring". Stays valid as long as the pack; several
    // threads may ask at once.
    const char* getVersionText(int model);
    // Bytes 9 and 10 of the model's bank 128 as 7-bit halves; 0 without that bank.
    int getOsVersion(int model) const;
    // The next whole (640-byte) picture of `key`: picture `counter` (from the first again when past
    // the last or negative), and `counter` moves on. Null when the key has no whole picture.
    const uint8_t* getScreen(int& counter, const std::string& key) const;
    static constexpr uint32_t kScreenBytes = 640;

private:
    bool readPackage();
    // Indexes fileData_; the package's pages are written, and damage traced, only with `writePages`
    // (a load; a check does neither).
    bool index(bool writePages);
    void writePage(const std::string& name, const uint8_t* data, uint32_t length);

    std::unique_ptr<uint8_t[]> fileData_;
    size_t fileSize_ = 0;
    std::string problem_;
    bool writePages_ = true;
    std::map<int, std::map<int, const uint8_t*>> bankIndex_;
    std::map<std::string, std::vector<LcdImage>> lcdIndex_;
    std::vector<std::unique_ptr<uint8_t[]>> convertedBlocks_;
    std::mutex versionTextLock_;
    std::map<int, std::array<char, 64>> versionTexts_; // nodes never move: handed-out texts stay
};
