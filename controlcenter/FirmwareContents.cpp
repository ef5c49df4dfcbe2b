/*
 * Sorts the entries of a firmware package into a FirmwareTable and compares version texts. The
 * names are walked once, in step with the chunks: screen names go to fileScreen, which copies the
 * picture and parses key and number, while model names get an IFF over the chunk's bytes and the
 * version read from it. Damaged entries are passed over, so one of them doesn't cost the rest.
 */
#include "controlcenter/FirmwareContents.h"

#include "base/System.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kModelNames[3] = {"oqx.bin", "oqx_brio.bin", "oqx_2.bin"};
// Indexed like the names above; each format takes the version text first and the number second.
const char* const kModelTraces[3] = {"Orvix NX firmware version: '%s'/%d\n", "Brio firmware version: '%s'/%d\n",
                                     "Orvix NX2 firmware version: '%s'/%d\n"};

// For "lcd_ab_012.bin" the underscores are at 3 and 6, the key is "ab" and the index 0 * 100 + 1 *
// 10 + 2 = 12.
bool fileScreen(const std::string& name, const Ardent::IO::IFF::Chunk& chunk, FirmwareTable& table) {
    const size_t first = name.find('_');
    // A missing first underscore is passed on as it is, since npos + 1 would wrap to 0 and restart
    // the search.
    const size_t second = first == std::string::npos ? first : name.find('_', first + 1);
    if (second == std::string::npos) {
        Ardent::traceMessage("ERROR: Malformed LCD filename: '%s'\n", name.c_str());
        return false;
    }
    // A shorter chunk would be read past its end.
    if (chunk.length < kScreenImageSize) return false;
    ScreenImageRecord record;
    std::memcpy(record.image, chunk.data, kScreenImageSize);
    // Cut to 31 characters, so that the copy below fits the task field with its terminator.
    const std::string key = name.substr(first + 1, second - first - 1).substr(0, sizeof record.task - 1);
    std::memcpy(record.task, key.c_str(), key.size() + 1);
    static const int weights[3] = {100, 10, 1};
    for (size_t k = 0; k < 3; ++k) {
        const size_t at = second + 1 + k;
        if (at < name.size() && name[at] >= '0' && name[at] <= '9') record.index += (name[at] - '0') * weights[k];
    }
    table.screens.push_back(record);
    return true;
}

} // namespace

bool readFirmwareContents(const Ardent::IO::IFF* package, FirmwareTable& table) {
    Ardent::IO::IFF::Chunk toc;
    if (!package || !package->getChunk(0, toc) || toc.length == 0) {
        Ardent::traceMessage("Could not get TOC out of firmware\n");
        return false;
    }
    const size_t chunks = package->chunkCount();
    const size_t count = toc.data[0];
    size_t pos = 1;
    bool recognised = false;
    for (size_t j = 0; j < count && pos < toc.length; ++j) {
        const uint8_t* start = toc.data + pos;
        const void* end = std::memchr(start, 0, toc.length - pos);
        if (!end) break; // the name runs past the table: nothing after it can be read either
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - start);
        // Advanced before any check, so a skipped entry still leaves the next name at its right
        // place.
        pos += length + 1;
        Ardent::IO::IFF::Chunk chunk;
        if (length > kMaxEntryName || !package->getChunk(j + 1, chunk) || j + 1 >= chunks) continue;
        const std::string name(reinterpret_cast<const char*>(start), length);
        if (name.compare(0, 3, "lcd") == 0) {
            recognised |= fileScreen(name, chunk, table);
            continue;
        }
        for (int m = 0; m < 3; ++m) {
            if (name != kModelNames[m]) continue;
            // A name listed twice replaces the earlier image and version.
            FirmwareImage& model = table.models[m];
            model.image = std::make_unique<Ardent::IO::IFF>(chunk.data, chunk.length);
            if (!readBinfileVersion(model.image.get(), model.version, &model.versionNumber)) {
                // Clears whatever the failed read left; the image stays and still counts as
                // recognised.
                std::memset(model.version, 0, sizeof model.version);
                model.versionNumber = 0;
            }
            Ardent::traceMessage(kModelTraces[m], model.version, model.versionNumber);
            recognised = true;
        }
    }
    return recognised;
}

namespace {

// The version part: the text up to its first blank, at most 31 characters.
std::string versionPart(const char* text) {
    std::string s = text ? text : "";
    s = s.substr(0, s.find(' '));
    return s.substr(0, 31);
}

// An empty component counts as 0, and "1234" as 123.
long component(const std::string& s, size_t from, size_t to) {
    // At most 3 characters per component.
    return std::strtol(s.substr(from, std::min<size_t>(to - from, 3)).c_str(), nullptr, 10);
}

} // namespace

// Components compare as numbers from the left, and the first difference decides: "1.10" against
// "1.9" is 1, because 10 > 9. A null or empty text has no dot and ranks below a dotted one.
int compareVersions(const char* a, const char* b) {
    const std::string va = versionPart(a), vb = versionPart(b);
    if (va.find('.') == std::string::npos) return -1;
    if (vb.find('.') == std::string::npos) return 1;
    size_t pa = 0, pb = 0;
    for (;;) {
        const size_t da = va.find('.', pa), db = vb.find('.', pb);
        if (da != std::string::npos && db != std::string::npos) {
            const long x = component(va, pa, da), y = component(vb, pb, db);
            if (x != y) return x > y ? 1 : -1;
            pa = da + 1;
            pb = db + 1;
            continue;
        }
        if (da == std::string::npos && db != std::string::npos) return -1;
        if (db == std::string::npos && da != std::string::npos) return 1;
        const long x = component(va, pa, va.size()), y = component(vb, pb, vb.size());
        return x == y ? 0 : (x > y ? 1 : -1);
    }
}
