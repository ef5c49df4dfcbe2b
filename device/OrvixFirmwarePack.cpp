/*
 * Loads the firmware package into memory and answers lookups for operating-system banks, LCD
 * pictures and version text. load() reads the whole package into fileData_, index() sorts its
 * entries by name, and parseOsImage() opens the container nested in each image entry. Banks and
 * pictures are kept as pointers into fileData_ or convertedBlocks_, not as copies, so what the
 * lookups return dies with the pack or at the next clear(). shared() lets one process use a single
 * pack, and defectOf() runs the same index over a private pack without writing pages.
 */
#include "device/OrvixFirmwarePack.h"

#include "base/File.h"
#include "base/IFF.h"
#include "base/Paths.h"
#include "base/Resource.h"
#include "platform/win32/Debug.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <sys/stat.h>

namespace {

using Ardent::IO::IFF;

// A bank in record form is 512 records of 70 bytes, 512 * 70 = 35840, and yields 512 * 64 = 32768
// plain bytes. The second length is the same with two more bytes at the end.
constexpr uint32_t kRecordBankLength = 35840;
constexpr uint32_t kRecordBankSpareLength = 35842;
constexpr uint32_t kRecordLength = 70;
constexpr size_t kMaxNameLength = 64;

// `trace`: a load says it; a program's check names it in its own line instead.
void damaged(const char* why, std::string& problem, bool trace) {
    // The reason is stored in `problem` whether or not it is traced, since defectOf() returns it
    // to its caller.
    if (trace) std::fprintf(stderr, "ERROR: Orvix Control Patch Repository: Damaged firmware.bin: %s\n", why);
    problem = why;
}

// The model whose operating-system image the entry is; -1 for other entries.
int imageModel(const std::string& name) {
    if (name == "oqx.bin") return 0;
    if (name == "oqx_brio.bin") return 1;
    // Both names lead to model 2. If a package held both, the banks of the later entry would
    // replace those of the earlier one, number by number.
    if (name == "oqx_2.bin" || name == "oqx2.bin") return 2;
    return -1;
}

// The key of an LCD picture's name: between the first two underscores; after the second one up to
// the next "." when nothing is between them; after a single underscore up to the next "." (or the
// end). None for a name without an underscore.
std::optional<std::string> lcdKey(const std::string& name) {
    // With this, "lcd_ab_1.bin", "lcd__ab.bin" and "lcd_ab.bin" all give "ab". `from` can equal
    // the length of the name but not pass it, so substr() returns an empty key for "lcd_" instead
    // of throwing.
    const size_t first = name.find('_');
    if (first == std::string::npos) return std::nullopt;
    const size_t second = name.find('_', first + 1);
    size_t from = first + 1;
    if (second != std::string::npos) {
        if (second > from) return name.substr(from, second - from);
        from = second + 1;
    }
    const size_t dot = name.find('.', from);
    return name.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
}

// Compares case-sensitively and looks only at what follows the last dot.
bool isPage(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = name.substr(dot + 1);
    return ext == "htm" || ext == "png" || ext == "jpg";
}

// A name that, joined to the page folder, stays a file of that folder.
bool isPlainFileName(const std::string& name) {
    // Two dots in a row are refused anywhere, so "a..b.png" fails as well as "../b.png". The colon
    // is refused because Windows gives it a meaning in paths (drives and streams).
    if (name.empty() || name.front() == '.' || name.find("..") != std::string::npos) return false;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fail
    // the `< 0x20` test.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Names come from the package, so control characters are replaced before a name goes into a
// message; a line break in it would otherwise split the line.
std::string printable(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Bank number of a bank chunk's id: the letter's base plus the three digits; -1 for another letter
// or a non-digit.
int bankNumber(uint32_t id) {
    // The id holds its first character in the top byte. "S012" gives 12 and "P005" gives 128 + 5 =
    // 133. Three digits can reach 128 + 999, so the caller has to check the upper limit.
    const char letter = static_cast<char>(id >> 24);
    int base;
    if (letter == 'F' || letter == 'P')
        base = 128;
    else if (letter == 'S')
        base = 0;
    else
        return -1;
    int number = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const char digit = static_cast<char>(id >> shift);
        if (digit < '0' || digit > '9') return -1;
        number = number * 10 + (digit - '0');
    }
    return base + number;
}

} // namespace

OrvixFirmwarePack::~OrvixFirmwarePack() {
    clear();
}

// Every pointer handed out by findBlock(), findLcdImages(), getScreen() or getVersionText() is
// dead after this call. The lock covers only the version texts; the other members are changed
// without one.
void OrvixFirmwarePack::clear() {
    {
        std::lock_guard<std::mutex> lock(versionTextLock_);
        versionTexts_.clear();
    }
    convertedBlocks_.clear();
    bankIndex_.clear();
    lcdIndex_.clear();
    fileData_.reset();
    fileSize_ = 0;
    problem_.clear();
}

// Null for an unknown model or bank. It uses find() rather than operator[], which would add empty
// entries and could not be used in a const method.
const uint8_t* OrvixFirmwarePack::findBlock(int model, int bank) const {
    const auto m = bankIndex_.find(model);
    if (m == bankIndex_.end()) return nullptr;
    const auto b = m->second.find(bank);
    return b == m->second.end() ? nullptr : b->second;
}

const std::vector<OrvixFirmwarePack::LcdImage>*
OrvixFirmwarePack::findLcdImages(const std::string& key) const {
    const auto it = lcdIndex_.find(key);
    return it == lcdIndex_.end() ? nullptr : &it->second;
}

// Only tries to open the installed file and does not look at its contents; checkInstalled() does
// that. `error` may be null and is left alone on success.
bool OrvixFirmwarePack::installedReadable(std::string* error) {
    std::string path;
    if (!Ardent::expandFolderMacros(path, kPackagePath)) {
        if (error) *error = std::string("firmware package ") + kPackagePath + ": its folder is unknown";
        return false;
    }
    Ardent::IO::File file;
    if (!file.openForReading(path, kMaxPackageBytes)) {
        if (error) *error = "firmware package " + path + ": " + Ardent::IO::File::describeError(errno);
        return false;
    }
    return true;
}

bool OrvixFirmwarePack::readPackage() {
    size_t size = 0;
    const uint8_t* embedded = nullptr;
    Ardent::IO::Resource resource("BIN", "firmware.bin");
    Ardent::IO::File file;
    // A non-empty embedded resource wins, and the file on disk is then not opened at all.
    if (resource.isLoaded() && resource.getSize() > 0) {
        embedded = resource.getData();
        size = resource.getSize();
    }
    // The path as the user would look for it, with the reason it cannot be used.
    std::string path = kPackagePath;
    std::string reason;
    if (!embedded) {
        if (!Ardent::expandFolderMacros(path, kPackagePath))
            reason = "its folder is not known";
        else if (!file.openForReading(path, kMaxPackageBytes))
            reason = Ardent::IO::File::describeError(errno);
        else if (file.size() <= 0)
            reason = "the file is empty";
        else
            size = static_cast<size_t>(file.size());
    }
    // Each failed branch above leaves `size` at 0 and sets `reason`, so this one test catches them
    // all.
    if (size == 0) {
        std::fprintf(stderr, "ERROR: Orvix Control: can not open resource %s: %s\n", path.c_str(),
                     reason.c_str());
        problem_ = reason;
        return false;
    }
    // A trace: a host's process has no console to show it on.
    OutputDebugStringA("Loading firmware package from resource fork\n");
    fileData_.reset(new (std::nothrow) uint8_t[size]);
    if (!fileData_) {
        std::fputs("ERROR: Orvix Control Patch Repository: firmware.bin can not be loaded\n", stderr);
        problem_ = "not enough memory to read it";
        return false;
    }
    if (embedded) {
        // The bytes are copied because the index points into fileData_ long after the local
        // `resource` is gone.
        std::memcpy(fileData_.get(), embedded, size);
    } else if (!file.read(fileData_.get(), size)) {
        // Drops the partly filled buffer. fileSize_ is set only after a complete read, so it stays
        // 0 here, as clear() left it.
        fileData_.reset();
        problem_ = Ardent::IO::File::describeError(errno ? errno : EIO);
        std::fprintf(stderr, "ERROR: Orvix Control: can not read resource %s: %s\n", path.c_str(),
                     problem_.c_str());
        return false;
    }
    fileSize_ = size;
    return true;
}

namespace {
// Reads asked for by sharedSoon that no shared read has answered yet.
std::atomic<int> gReadsAsked{0};
} // namespace

std::shared_ptr<OrvixFirmwarePack> OrvixFirmwarePack::shared() {
    // Each plug-in instance would otherwise hold its own copy of several megabytes.
    static std::mutex lock;
    static std::weak_ptr<OrvixFirmwarePack> loaded;
    // Held during the whole load, so a second caller waits and then receives the same pack instead
    // of reading the package again.
    std::lock_guard<std::mutex> guard(lock);
    // The static pointer is weak: the pack is freed when its last user lets go, and the next call
    // loads afresh.
    std::shared_ptr<OrvixFirmwarePack> pack = loaded.lock();
    if (!pack) {
        pack = std::make_shared<OrvixFirmwarePack>();
        // The result is not checked, so callers get a non-null pack even when loading failed, with
        // the reason in problem_.
        pack->load();
        loaded = pack;
    }
    // Whatever was asked before this point is answered by this package and its pages.
    gReadsAsked.store(0, std::memory_order_release);
    return pack;
}

bool OrvixFirmwarePack::sharedReadPending() {
    return gReadsAsked.load(std::memory_order_acquire) > 0;
}

std::shared_future<std::shared_ptr<OrvixFirmwarePack>> OrvixFirmwarePack::sharedSoon() {
    // Counted before the thread starts, so a request already shows in sharedReadPending() while
    // its thread has yet to run.
    gReadsAsked.fetch_add(1, std::memory_order_acq_rel);
    // A fresh read of several megabytes would hold up whoever asked (a host inserting the plug-in).
    return std::async(std::launch::async, &OrvixFirmwarePack::shared).share();
}

bool OrvixFirmwarePack::load() {
    clear();
    if (!readPackage()) return false;
    return index(true);
}

// Returns an empty string when index() accepts the bytes. The temporary pack owns its own copy,
// and index(false) keeps the check free of page files and trace lines.
std::string OrvixFirmwarePack::defectOf(const uint8_t* data, size_t size) {
    if (size == 0) return "the file is empty";
    OrvixFirmwarePack pack;
    pack.fileData_.reset(new (std::nothrow) uint8_t[size]);
    if (!pack.fileData_) return "not enough memory to read it";
    std::memcpy(pack.fileData_.get(), data, size);
    pack.fileSize_ = size;
    if (pack.index(false)) return {};
    return pack.problem_.empty() ? "it holds no valid operating-system image" : pack.problem_;
}

// Tests the file on disk even if the program carries an embedded package, which readPackage()
// would prefer.
bool OrvixFirmwarePack::checkInstalled(std::string* error) {
    std::string path;
    if (!Ardent::expandFolderMacros(path, kPackagePath)) {
        if (error) *error = std::string("firmware package ") + kPackagePath + ": its folder is unknown";
        return false;
    }
    Ardent::IO::File file;
    errno = 0;
    if (!file.openForReading(path, kMaxPackageBytes)) {
        if (error) *error = "firmware package " + path + ": " + Ardent::IO::File::describeError(errno);
        return false;
    }
    // A negative size becomes 0. The empty vector then skips the read and defectOf() reports the
    // empty file, without the "damaged: " prefix below.
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(file.size(), 0)));
    if (!bytes.empty() && !file.read(bytes.data(), bytes.size())) {
        if (error) *error = "firmware package " + path + ": " + Ardent::IO::File::describeError(errno ? errno : EIO);
        return false;
    }
    const std::string defect = defectOf(bytes.data(), bytes.size());
    if (defect.empty()) return true;
    if (error) *error = "firmware package " + path + ": " + (bytes.empty() ? defect : "damaged: " + defect);
    return false;
}

bool OrvixFirmwarePack::index(bool writePages) {
    // Set before the first check because the flag has two uses: it allows page files and also
    // turns on the trace in damaged(), here and in parseOsImage().
    writePages_ = writePages;

    // The header is the builder's "FORM": anything else was never a package, whatever its chunks say.
    if (fileSize_ < 4 || std::memcmp(fileData_.get(), "FORM", 4) != 0) {
        damaged("the file is not a firmware package", problem_, writePages_);
        return false;
    }
    const IFF package(fileData_.get(), fileSize_);
    if (!package.isComplete()) {
        damaged("a chunk runs past the end of the file", problem_, writePages_);
        return false;
    }
    const std::vector<IFF::Chunk> chunks = package.chunks();
    std::vector<std::string> names;
    bool result = false;
    if (!chunks.empty() && fileSize_ > IFF::kHeaderSize && chunks[0].length != 0) {
        const uint8_t* toc = chunks[0].data;
        const uint32_t tocLength = chunks[0].length;
        // The table is a count byte followed by zero-terminated names. "oqx.bin" at position 1 has
        // length 7, so the next name starts at 1 + 7 + 1 = 9.
        const unsigned count = toc[0];
        uint32_t pos = 1;
        for (unsigned n = 0; n < count; ++n) {
            // The test on `pos` comes first because `tocLength - pos` is unsigned and would wrap
            // to a huge search length.
            const void* end = pos < tocLength ? std::memchr(toc + pos, 0, tocLength - pos) : nullptr;
            if (!end) {
                damaged("the table of contents runs past its chunk", problem_, writePages_);
                return false;
            }
            const uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - (toc + pos));
            // Only the stored name is cut to 64 characters; `pos` moves on by the full length, so
            // the following names stay aligned.
            names.emplace_back(reinterpret_cast<const char*>(toc + pos),
                               std::min<size_t>(length, kMaxNameLength));
            pos += length + 1;
        }
        result = true;
    }
    // Name j belongs to chunk j + 1, as chunk 0 is the table itself. The loop below indexes
    // `chunks` on the strength of this check.
    if (names.size() + 1 != chunks.size()) {
        damaged("not enough or too many chunks", problem_, writePages_);
        return false;
    }
    // Reached without a table when the only chunk is empty: no names plus one equals one chunk, so
    // the count check passes.
    if (!result) problem_ = "it has no table of contents";

    // Stops at the first bad image. Pages already written and banks already indexed stay as they
    // are.
    for (size_t j = 0; j < names.size() && result; ++j) {
        const std::string& name = names[j];
        const IFF::Chunk& chunk = chunks[j + 1];
        const int model = imageModel(name);
        if (model >= 0) {
            result = parseOsImage(model, chunk.data, chunk.length);
            if (!result && problem_.empty()) problem_ = "the image " + printable(name) + " is not valid";
        } else if (name.compare(0, 3, "lcd") == 0) {
            // Entries with the same key are appended in package order, which is the order
            // getScreen() steps through. The "lcd" test comes before isPage(), so "lcd_a.png" is
            // indexed and not written as a page.
            if (auto key = lcdKey(name)) lcdIndex_[*key].push_back({chunk.data, chunk.length});
        } else if (isPage(name) && writePages_) {
            writePage(name, chunk.data, chunk.length);
        }
    }
    return result;
}

// Failures end here: a page that cannot be written does not change the result of index().
void OrvixFirmwarePack::writePage(const std::string& name, const uint8_t* data, uint32_t length) {
    // The package decides only the name inside the folder, never where the folder is.
    if (!isPlainFileName(name)) {
        std::fprintf(stderr,
                     "ERROR: Orvix Control Patch Repository: page '%s' is not a plain file name, skipped\n",
                     printable(name).c_str());
        return;
    }
    if (!Ardent::createDirectoryPath(kPageFolder)) return;
    std::string folder;
    if (!Ardent::expandFolderMacros(folder, kPageFolder)) return;
    Ardent::IO::File file;
    errno = 0;
    // No separator is added, so kPageFolder has to expand to a path that ends in one. close() is
    // part of the test because buffered data may fail to be written only then.
    if (!file.openForWriting(folder + name) || !file.write(data, length) || !file.close())
        std::fprintf(stderr, "cannot write %s%s: %s\n", folder.c_str(), name.c_str(),
                     Ardent::IO::File::describeError(errno).c_str());
}

bool OrvixFirmwarePack::parseOsImage(int model, const uint8_t* data, uint32_t length) {
    if (!data || length <= IFF::kHeaderSize) return false;
    const IFF image(data, length);
    if (!image.isComplete()) {
        damaged("an image chunk runs past the end of its image", problem_, writePages_);
        return false;
    }
    bool failed = false;
    for (const IFF::Chunk& chunk : image.chunks()) {
        if (failed) break;
        const uint32_t n = chunk.length;
        // Chunks of other lengths are passed over, whatever their id. A chunk with a bank's length
        // but an unusable id fails the whole image.
        if (n != kBankSize && n != kRecordBankLength && n != kRecordBankSpareLength) continue;
        const int bank = bankNumber(chunk.id);
        // "P127" gives 255 and is accepted; "P128" gives 256 and is not.
        if (bank < 0 || bank > 255) {
            failed = true;
            break;
        }
        const uint8_t* block = chunk.data;
        if (n != kBankSize) {
            std::unique_ptr<uint8_t[]> converted(new uint8_t[kBankSize]);
            // Bytes 3 to 34 and 38 to 69 of each record are joined into 64; bytes 0 to 2 and 35 to
            // 37 are left out. Record 1 starts at 70 and fills bytes 64 to 127 of the bank.
            for (uint32_t r = 0; r < kBankSize / 64; ++r) {
                const uint8_t* record = chunk.data + r * kRecordLength;
                std::memcpy(converted.get() + r * 64, record + 3, 32);
                std::memcpy(converted.get() + r * 64 + 32, record + 38, 32);
            }
            // Taken before the move, which leaves `converted` null. The bytes themselves do not
            // move, so the pointer stays good when the vector grows.
            block = converted.get();
            convertedBlocks_.push_back(std::move(converted));
        }
        // A repeated bank number replaces the earlier pointer. Banks in plain form are not copied
        // and point straight into the package data.
        bankIndex_[model][bank] = block;
    }
    return !failed;
}

// Counts distinct bank numbers, so a bank that appears twice in the image counts once.
int OrvixFirmwarePack::getBlockCount(int model) const {
    const auto m = bankIndex_.find(model);
    return m == bankIndex_.end() ? 0 : static_cast<int>(m->second.size());
}

const char* OrvixFirmwarePack::getVersionText(int model) {
    // Needed because this getter fills a cache, and one pack may be used from several threads
    // through shared().
    std::lock_guard<std::mutex> lock(versionTextLock_);
    auto [slot, made] = versionTexts_.try_emplace(model);
    if (made) {
        constexpr uint32_t kTextStart = 46, kTextEnd = 88;
        const uint8_t* block = findBlock(model, 128);
        // The terminator must lie in bytes 46 to 88, which limits the text to 42 characters.
        // Without one, or without bank 128, the fallback text is used and cached too.
        const void* end = block ? std::memchr(block + kTextStart, 0, kTextEnd - kTextStart + 1) : nullptr;
        const char* text =
            end ? reinterpret_cast<const char*>(block + kTextStart) : "firmware without versionstring";
        std::snprintf(slot->second.data(), slot->second.size(), "%s", text);
    }
    return slot->second.data();
}

int OrvixFirmwarePack::getOsVersion(int model) const {
    const uint8_t* block = findBlock(model, 128);
    // Bytes 9 and 10 are the high and low part in base 128: 1 and 5 give 1 * 128 + 5 = 133. 0
    // means the model has no bank 128.
    return block ? block[9] * 128 + block[10] : 0;
}

const uint8_t* OrvixFirmwarePack::getScreen(int& counter, const std::string& key) const {
    const std::vector<LcdImage>* images = findLcdImages(key);
    if (!images) return nullptr;
    // A shorter picture would be read past its end.
    std::vector<const uint8_t*> whole;
    for (const LcdImage& image : *images)
        if (image.length >= kScreenBytes) whole.push_back(image.data);
    if (whole.empty()) return nullptr;
    // The caller keeps `counter` between calls. With two usable pictures, 0 and 1 return them in
    // turn and leave 2, which this line wraps to the first again. It also catches a counter left
    // over from a key with more pictures.
    if (counter < 0 || counter >= static_cast<int>(whole.size())) counter = 0;
    return whole[static_cast<size_t>(counter++)];
}
