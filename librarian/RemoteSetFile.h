// One remote template file (".vrt") of a template folder: the records of one template (its 28-byte
// template record, then its 32 knob records of 65 bytes), read when the folder is explored and
// written back by the next save once modified. Records pushed into the node's MIDI input become its
// data; with data the node is listed in REPLIST_REMOTE_TEMPLATE_FILES (value 13, load) and
// REPLIST_REMOTE_TEMPLATE_TARGETS (value 14, save into).
//
// File layout, numbers big-endian:
//   0  "RMOT"
//   4  header length (12; a longer header is skipped)
//   8  version (1)
//   12 chunks: 4-byte id, 4-byte data length, data. "RSET" holds the records as a MidiBlob; other
//      chunks are skipped. A written file holds one "RSET" chunk: 12 + 8 + 2,248 = 2,268 bytes.
#pragma once

#include "librarian/RepositoryNode.h"
#include "model/MidiMemoryQueue.h"
#include "model/RemoteTemplateFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CRemoteSetFile : public CExplorableRepositoryNodeWithMidiQueue, public CRemoteTemplateFile {
public:
    static constexpr uint32_t kHeaderLength = 12;
    static constexpr uint32_t kVersion = 1;
    static constexpr size_t kChunkHeaderLength = 8;
    // Far above any template (2,268 bytes); a larger file is not read at all.
    static constexpr size_t kMaxFileSize = 1048575;

    // name: the file name as found in the folder; filePath: where it is read and written.
    CRemoteSetFile(const std::string& name, const std::string& filePath);
    ~CRemoteSetFile() override = default;

    void markModified() override { modified = true; }
    void setModified() override { markModified(); }
    // Writes the file when modified; false when nothing was written: not modified, or the file could
    // not be written (the node then stays modified and the file on disk as it was).
    bool save() override;
    // Reads the file into the data; 1 when it holds at least one record (the node is then listed and
    // writable), else 0.
    int explore() override;

    void clearData() override { data.clear(); }
    // Every record, oldest first, with port 2.
    void copyDataTo(CMidiQueue* queue) override { data.copyAllTo(queue, CMidiMemoryQueue::kDefaultTag); }
    CMidiQueue* getMidiInput() override { return this; }
    // Appends a record to the data; an empty push does nothing.
    bool push(const uint8_t* bytes, uint32_t length, int time, int port) override;
    bool hasData() { return data.count() > 0; }
    CMidiMemoryQueue& records() { return data; }
    const std::string& filePath() const { return path_; }

    // With data: listed in both template lists (or both entries reported changed); without: out of
    // both.
    void updateListMembership();

    // The file image of a set of records.
    static std::vector<uint8_t> buildImage(CMidiMemoryQueue& records);
    // Empties `records` and loads the records of a file image into it; true when it then holds any.
    // Nothing is read from an image shorter than the header or not "RMOT" version 1; every length is
    // checked against the image's end, so no chunk reads past it.
    static bool parseImage(const uint8_t* image, size_t size, CMidiMemoryQueue& records);

private:
    CMidiMemoryQueue data;
    std::string path_;
};
