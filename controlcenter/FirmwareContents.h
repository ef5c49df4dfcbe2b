// The program's view of the firmware package: chunk 0 is a table of contents (a count byte, then
// that many NUL-terminated names of at most 23 characters), entry j is chunk j + 1. "oqx.bin",
// "oqx_brio.bin" and "oqx_2.bin" are the operating-system binfiles of models 0, 1 and 2; a name
// "lcd_<task key>_<nnn>.<ext>" is a 640-byte screen picture for the unit; other names are ignored.
#pragma once

#include "base/IFF.h"
#include "controlcenter/Binfile.h"

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr size_t kScreenImageSize = 640;
inline constexpr size_t kMaxEntryName = 23;
// A package is a few megabytes; a file far larger is no package and is not read into memory.
inline constexpr int64_t kMaxPackageBytes = int64_t(64) << 20;

struct FirmwareImage {
    std::unique_ptr<Ardent::IO::IFF> image; // over the package's bytes; none when absent
    char version[binfile::kVersionRecordSize] = {};
    int versionNumber = 0;
};

struct ScreenImageRecord {
    uint8_t image[kScreenImageSize];
    int index = 0;
    char task[32] = {};
};

struct FirmwareTable {
    FirmwareImage models[3];
    std::vector<ScreenImageRecord> screens;
};

// Fills the table; true when at least one model image or well-formed screen image was found. A name
// that runs past chunk 0 or past 23 characters, an entry without its chunk and a screen chunk
// shorter than 640 bytes are skipped. The package's bytes must outlive the table.
bool readFirmwareContents(const Ardent::IO::IFF* package, FirmwareTable& table);

// Version texts: 1, 0 or -1 as `a` is newer, equal or older; each text counts up to its first blank.
int compareVersions(const char* a, const char* b);
