// Dumps, library images and recording sinks shared by the librarian's tests.
#pragma once

#include "librarian/PatchLibraryDecoder.h"
#include "librarian/RepositoryLocation.h"
#include "librarian/RepositoryNode.h"
#include "librarian/RepositorySearchInterface.h"
#include "model/MidiMessage.h"
#include "model/MidiQueue.h"
#include "model/SingleDump.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fixtures {

// A current-format dump for bank and slot, named `name`, with valid checksums.
inline std::vector<uint8_t> dump(int bank, int slot, const std::string& name = "Patch") {
    // Bytes 7 and 8 fall in the checksummed range that starts at byte 5, so bank and slot go in
    // first and the checksums are settled by the naming call that follows.
    std::vector<uint8_t> d(initialSingleDump, initialSingleDump + 524);
    d[7] = uint8_t(bank);
    d[8] = uint8_t(slot);
    setSingleDumpName(d.data(), int(d.size()), name);
    return d;
}

// The older 267-byte format at the given version.
inline std::vector<uint8_t> shortDump(int bank, int slot, int version) {
    std::vector<uint8_t> d(initialSingleDump, initialSingleDump + 267);
    d[7] = uint8_t(bank);
    d[8] = uint8_t(slot);
    d[9] = uint8_t(version);
    // Cutting the 524-byte dump at 267 loses its closing byte, so the end of system exclusive is
    // put back here. The checksum comes last because bytes 7 to 9 count towards it.
    d[266] = 0xF7;
    fixSingleDumpChecksum(d.data(), int(d.size()));
    return d;
}

// Recomputes both sums independently of the code under test. Byte 265 holds the low 7 bits of the
// sum of bytes 5 to 264; a short dump ends there.
inline bool checksumsValid(const std::vector<uint8_t>& d) {
    unsigned s = 0;
    for (int i = 5; i <= 264; ++i)
        s += d[size_t(i)];
    if (d[265] != (s & 0x7F)) return false;
    if (d.size() < 524) return true;
    // The sum is not restarted: it runs on over the first checksum byte itself up to 521, so a
    // wrong byte 265 also upsets the check of byte 522.
    for (int i = 265; i <= 521; ++i)
        s += d[size_t(i)];
    return d[522] == (s & 0x7F);
}

// Writes a MIDI variable-length quantity: 7 bits per byte, highest group first, with the top bit
// set on all but the last. 523 is 4 * 128 + 11 and becomes 84 0B. Five bytes are enough for 32
// bits, and the do loop makes 0 come out as a single zero byte.
inline void putVlq(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n-- > 0)
        out.push_back(uint8_t(tmp[n] | (n ? 0x80 : 0)));
}

// Big-endian, as chunk lengths in MIDI files are stored.
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

// Track events as raw bytes (delta time included).
struct Track {
    std::vector<uint8_t> bytes;
    Track& sysex(const std::vector<uint8_t>& d, uint8_t status = 0xF0) {
        bytes.push_back(0x78);
        bytes.push_back(status);
        // The status byte stands in for the dump's own first byte, so the length and the copied
        // data leave that byte out. d must hold at least one byte.
        putVlq(bytes, uint32_t(d.size() - 1));
        bytes.insert(bytes.end(), d.begin() + 1, d.end());
        return *this;
    }
    Track& meta(uint8_t type, const std::string& text) {
        bytes.push_back(0x00);
        bytes.push_back(0xFF);
        bytes.push_back(type);
        putVlq(bytes, uint32_t(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    Track& raw(const std::vector<uint8_t>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

// Builds a whole Standard MIDI File. The track count in the header comes from count, not from
// tracks.size(), so a caller with several tracks has to pass both.
inline std::vector<uint8_t> smf(const std::vector<Track>& tracks, uint16_t format = 0, uint16_t count = 1) {
    std::vector<uint8_t> f = {'M',
                              'T',
                              'h',
                              'd',
                              0,
                              0,
                              0,
                              6,
                              uint8_t(format >> 8),
                              uint8_t(format),
                              uint8_t(count >> 8),
                              uint8_t(count),
                              0x01,
                              0xE0};
    for (const Track& t : tracks) {
        f.insert(f.end(), {'M', 'T', 'r', 'k'});
        // The 4 extra bytes are the end-of-track event appended below, delta time included.
        put32(f, uint32_t(t.bytes.size() + 4));
        f.insert(f.end(), t.bytes.begin(), t.bytes.end());
        f.insert(f.end(), {0x78, 0xFF, 0x2F, 0x00});
    }
    return f;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A missing file and an empty one both give an empty vector.
inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The node pointers are stored as received and not owned; once the tree has freed a node they
// serve only as addresses to compare.
struct Event {
    enum Op { Added, Changed, Removed } op;
    int list;
    CRepositoryNode* reporter;
    CRepositoryNode* entry;
    int offset;
    int value;
};

// A list sink that records every event it receives.
class RecordingSink : public CRepositorySearchInterface {
public:
    void entryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                    int value) override {
        events.push_back({Event::Added, list, reporter, entry, offset, value});
    }
    void entryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                      int value) override {
        events.push_back({Event::Changed, list, reporter, entry, offset, value});
    }
    // A removal carries no value, so 0 is recorded in its place.
    void entryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset) override {
        events.push_back({Event::Removed, list, reporter, entry, offset, 0});
    }
    void nodeChanged(CSinglePatchNode*) override { ++nodeChanges; }

    // Returns copies, so a test can clear events and still look at the earlier result.
    std::vector<Event> ofList(int list) const {
        std::vector<Event> out;
        for (auto& e : events)
            if (e.list == list) out.push_back(e);
        return out;
    }

    std::vector<Event> events;
    int nodeChanges = 0;
};

struct Block {
    std::vector<uint8_t> bytes;
    int time;
    int tag;
};

class RecordingQueue : public CMidiQueue {
public:
    bool push(const uint8_t* data, uint32_t length, int time, int tag) override {
        // The data is copied because the caller's buffer need not outlive the call. Every block is
        // accepted, and blocks keeps the order of the pushes.
        blocks.push_back({std::vector<uint8_t>(data, data + length), time, tag});
        return true;
    }
    std::vector<Block> blocks;
};

class NameClient : public CRepositoryBankWatchClient {
public:
    // The pair builds its own string from name, so reports stay readable after the caller's buffer
    // changes.
    void patchChanged(int slot, const char* name) override { reports.emplace_back(slot, name); }
    std::vector<std::pair<int, std::string>> reports;
};

} // namespace fixtures
