/*
 * Keeps a remote template as a queue of MIDI records and stores it in a tagged, big-endian chunk
 * file. explore fills the queue from the file through parseImage, push appends records, and save
 * writes the queue back through buildImage when it is marked as modified. After a successful load
 * or save the node's place in the two template lists is brought up to date.
 */
#include "librarian/RemoteSetFile.h"

#include "base/File.h"
#include "librarian/FileNode.h"
#include "model/UserNotices.h"

#include <cerrno>
#include <cstring>

namespace {

uint32_t readBigEndian(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

} // namespace

CRemoteSetFile::CRemoteSetFile(const std::string& name, const std::string& filePath)
    : CExplorableRepositoryNodeWithMidiQueue(name), path_(filePath) {}

bool CRemoteSetFile::push(const uint8_t* bytes, uint32_t length, int time, int port) {
    if (!bytes || length == 0) return false;
    return data.push(bytes, length, time, port);
}

// Layout: tag, header length, version, then one chunk of tag, length and records. The blob size is
// taken once, so the length field and the space made for the records agree.
std::vector<uint8_t> CRemoteSetFile::buildImage(CMidiMemoryQueue& records) {
    const size_t blob = records.blobSize();
    std::vector<uint8_t> image = {'R', 'M', 'O', 'T'};
    image.reserve(kHeaderLength + kChunkHeaderLength + blob);
    putBigEndian(image, kHeaderLength);
    putBigEndian(image, kVersion);
    image.insert(image.end(), {'R', 'S', 'E', 'T'});
    putBigEndian(image, uint32_t(blob));
    const size_t at = image.size();
    image.resize(at + blob);
    records.writeBlob(image.data() + at, blob);
    return image;
}

bool CRemoteSetFile::parseImage(const uint8_t* image, size_t size, CMidiMemoryQueue& records) {
    // Cleared before the checks, so a refused image leaves no old records behind.
    records.clear();
    if (!image || size < kHeaderLength || std::memcmp(image, "RMOT", 4) != 0 ||
        readBigEndian(image + 8) != kVersion)
        return false;
    // A longer header is skipped; one past the end leaves no chunk to read.
    const uint32_t header = readBigEndian(image + 4);
    // A stated length below kHeaderLength is raised to it. In a 100-byte file a stated length of
    // 500 gives at = 100, and the loop does not run.
    size_t at = header > kHeaderLength ? (header < size ? size_t(header) : size) : kHeaderLength;
    // `remaining` is always size - at, never below 0: every step is checked against it first.
    while (size - at > kChunkHeaderLength) {
        const uint8_t* chunk = image + at;
        const uint32_t length = readBigEndian(chunk + 4);
        at += kChunkHeaderLength;
        const size_t remaining = size - at;
        if (std::memcmp(chunk, "RSET", 4) == 0) {
            // A chunk longer than the file is not read; reading goes on after its header.
            if (length <= remaining) {
                records.readBlob(image + at, length);
                at += length;
            }
            continue;
        }
        // An unknown chunk is skipped by its length; one that overruns the file ends the reading,
        // and records found so far are kept.
        if (length > remaining) break;
        at += length;
    }
    return records.count() > 0;
}

int CRemoteSetFile::explore() {
    data.clear();
    Ardent::IO::File file;
    if (file.openForReading(path_)) {
        const int64_t size = file.size();
        // The size is checked before the allocation, so an oversized file is never loaded.
        if (size >= int64_t(kHeaderLength) && size <= int64_t(kMaxFileSize)) {
            std::vector<uint8_t> image(static_cast<size_t>(size));
            if (file.read(image.data(), image.size()))
                parseImage(image.data(), image.size(), data);
            else
                librarianTrace("cannot read template", path_);
        }
    }
    // Covers every failure above alike: no file, a bad size, a failed read or an image without
    // records.
    if (!hasData()) return 0;
    writable = true;
    updateListMembership();
    return 1;
}

// False also means there was nothing to save, not only that writing failed.
bool CRemoteSetFile::save() {
    if (!modified) return false;
    const std::vector<uint8_t> image = buildImage(data);
    if (!writeFileAtomically(path_, image.data(), image.size())) {
        postUserNotice("The remote template \"" + path_ + "\" could not be written (" + std::strerror(errno) +
                       "). The changes were not stored.");
        // `modified` is still set here, so a later save tries again.
        return false;
    }
    modified = false;
    updateListMembership();
    return true;
}

// The node is in both lists while it has data and in neither otherwise.
void CRemoteSetFile::updateListMembership() {
    if (hasData()) {
        // A second join of a listed node reports its entry changed.
        joinList(REPLIST_REMOTE_TEMPLATE_FILES, ENTRY_REMOTE_TEMPLATE_LOAD);
        joinList(REPLIST_REMOTE_TEMPLATE_TARGETS, ENTRY_REMOTE_TEMPLATE_SAVE);
    } else {
        leaveList(REPLIST_REMOTE_TEMPLATE_FILES);
        leaveList(REPLIST_REMOTE_TEMPLATE_TARGETS);
    }
}
