// Writes the firmware package: per model the operating-system image with its factory sound banks,
// the unit's LCD pictures and the pages shown to the user. Run at build time; the result is not
// kept in the repository.
//
//   orvix-firmware-package <output>            the whole package
//   orvix-firmware-package --sample <output>   the same entries with one bank per image (a seed for
//                                              fuzzing the reader)
//
// Layout (lengths big-endian): "FORM", the length of the rest, chunk 0 with the table of contents
// (the entry count, then each name ending with a zero byte), then one chunk per entry in table
// order. An image has the same layout, one chunk per bank, named by its kind letter and three
// digits ("F000" is flash bank 128, "P064" flash bank 192), each in record format: 1,024 records
// of 35 bytes, a 3-byte record header and 32 bank bytes; banks of odd number carry 2 spare bytes.
#include "sim/factory/FactoryBanks.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace sim::factory;

constexpr size_t kMaxEntryName = 23;

void putBigEndian32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void appendChunk(Bytes& out, const char id[4], const Bytes& data) {
    out.insert(out.end(), id, id + 4);
    putBigEndian32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

Bytes form(const Bytes& chunks) {
    Bytes out = {'F', 'O', 'R', 'M'};
    putBigEndian32(out, static_cast<uint32_t>(chunks.size()));
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

Bytes recordFormat(const Bank& bank, int number) {
    Bytes out;
    out.reserve(35842);
    for (uint32_t r = 0; r < kBankSize / 32; ++r) {
        out.push_back(static_cast<uint8_t>(r >> 9)); // half of the bank
        out.push_back(static_cast<uint8_t>(r));
        out.push_back(0);
        out.insert(out.end(), bank.begin() + r * 32, bank.begin() + r * 32 + 32);
    }
    if (number % 2) out.insert(out.end(), {0, 0});
    return out;
}

Bytes osImage(int model, bool sample) {
    Bytes chunks;
    for (const auto& [number, bank] : buildFactoryBanks(model)) {
        // The sample keeps the first two banks: the version record and a pair's odd half.
        if (sample && number > kFirstOsBank + 1) continue;
        char id[5];
        // Banks 128 to 255: three digits of bank - 128.
        std::snprintf(id, sizeof id, "%c%03u", number < kFirstRomBank ? 'F' : 'P',
                      static_cast<unsigned>(number - 128) % 1000u);
        appendChunk(chunks, id, recordFormat(bank, number));
    }
    return form(chunks);
}

// The unit's display: 4 rows of 160 bytes, each byte a column of 8 pixels, least significant bit
// on top (a 160 x 32 picture).
Bytes lcdPicture(bool updating) {
    Bytes p(640, 0);
    auto set = [&](int x, int y) { p[(y / 8) * 160 + x] |= static_cast<uint8_t>(1u << (y % 8)); };
    for (int x = 0; x < 160; ++x) {
        set(x, 0);
        set(x, 31);
    }
    for (int y = 0; y < 32; ++y) {
        set(0, y);
        set(159, y);
    }
    if (updating) {
        // Arrows pointing down: data flowing into the unit.
        for (int a = 0; a < 5; ++a)
            for (int y = 6; y < 26; ++y) {
                const int cx = 24 + a * 28, half = y < 18 ? 2 : 26 - y;
                for (int x = cx - half; x <= cx + half; ++x)
                    set(x, y);
            }
    } else {
        // A plug on a cable: the unit is connected.
        for (int x = 20; x < 100; ++x)
            for (int y = 15; y < 17; ++y)
                set(x, y);
        for (int x = 100; x < 130; ++x)
            for (int y = 8; y < 24; ++y)
                set(x, y);
        for (int x = 130; x < 142; ++x) {
            set(x, 11);
            set(x, 12);
            set(x, 19);
            set(x, 20);
        }
    }
    return p;
}

// A framed picture with a bar of `step` fifths: the task pictures the unit cycles through.
Bytes lcdStepPicture(int step, bool inward) {
    Bytes p = lcdPicture(inward);
    for (int x = 8; x < 8 + step * 28; ++x)
        p[3 * 160 + x] |= 0x30;
    return p;
}

Bytes text(const char* s) {
    return Bytes(s, s + std::strlen(s));
}

const char kWelcome[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Welcome to Orvix NX</title></head>\n"
    "<body><h1>Welcome to Orvix NX</h1>\n"
    "<p>Orvix Control keeps your synthesizer and your music software in step: every sound parameter, "
    "the patch banks of the unit and your patch libraries, and the unit's audio in your mixer.</p>\n"
    "<p>Connect the unit with its USB cable and open Orvix Control in your host.</p>\n</body></html>\n";

const char kChanges[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Changes</title></head>\n"
    "<body><h1>Changes</h1>\n<ul>\n"
    "<li>Operating system 5.1.7.00 for every Orvix NX model.</li>\n"
    "<li>Factory sound banks for every model.</li>\n</ul>\n</body></html>\n";

Bytes package(bool sample) {
    struct Entry {
        std::string name;
        Bytes data;
    };
    std::vector<Entry> entries;
    for (int model : {kModelNx, kModelBrio, kModelNx2})
        entries.push_back({modelFirmware(model).imageName, osImage(model, sample)});
    entries.push_back({"lcd_connected_001.bin", lcdPicture(false)});
    entries.push_back({"lcd_update_001.bin", lcdPicture(true)});
    entries.push_back({"lcd_backup_001.bin", lcdStepPicture(1, false)});
    entries.push_back({"lcd_backup_002.bin", lcdStepPicture(2, false)});
    entries.push_back({"lcd_restore_001.bin", lcdStepPicture(3, true)});
    entries.push_back({"lcd_flashrom_001.bin", lcdStepPicture(4, true)});
    entries.push_back({"lcd_configuring_001.bin", lcdStepPicture(5, true)});
    entries.push_back({"Welcome.htm", text(kWelcome)});
    entries.push_back({"Changes.htm", text(kChanges)});

    Bytes toc = {static_cast<uint8_t>(entries.size())};
    for (const Entry& e : entries) {
        if (e.name.size() > kMaxEntryName) {
            std::fprintf(stderr, "entry name \"%s\" is longer than %zu characters\n", e.name.c_str(),
                         kMaxEntryName);
            std::exit(1);
        }
        toc.insert(toc.end(), e.name.begin(), e.name.end());
        toc.push_back(0);
    }
    Bytes chunks;
    appendChunk(chunks, "TOC ", toc);
    for (const Entry& e : entries)
        appendChunk(chunks, "FILE", e.data);
    return form(chunks);
}

} // namespace

int main(int argc, char** argv) {
    const bool sample = argc == 3 && std::strcmp(argv[1], "--sample") == 0;
    if (argc != 2 && !sample) {
        std::fprintf(stderr, "usage: %s [--sample] <output>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[argc - 1];
    const Bytes bytes = package(sample);
    // Written beside the target and renamed, so that an interrupted run leaves no partial package.
    const std::filesystem::path tmp = out.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f.flush()) {
            std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::fprintf(stderr, "cannot rename %s: %s\n", tmp.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
