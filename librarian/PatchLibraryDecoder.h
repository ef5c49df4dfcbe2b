// Patch libraries as Standard MIDI Files: the first track holds one system-exclusive event per
// patch, each a complete single dump. The decoder reads a file image held by the caller and builds
// new images from the patches added to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The 26-byte library with one empty track: format 0, one track, division 480.
extern const uint8_t kEmptyPatchLibrary[26];

// What keeps `bytes` from being a library the librarian reads back whole (a single bank whose track
// lies inside the file): null when nothing does, else "is empty", "is not a patch library" or "is
// truncated or damaged".
const char* patchLibraryDefect(const uint8_t* bytes, size_t size);

struct SMFEvent {
    int32_t kind = 0;
    uint32_t delta = 0;
    // Whole event as stored, delta time included.
    uint32_t size = 0;
    // System-exclusive and text events: the length that follows the status or meta type.
    uint32_t dataLength = 0;
    size_t statusPos = 0;
    size_t dataPos = 0;
    // Events the writer added and dumps the reader decoded.
    std::unique_ptr<uint8_t[]> owned;
};

class SMFChunk {
public:
    enum Kind { Header = 0, Track = 1, Other = 2 };
    explicit SMFChunk(uint32_t length) : length_(length) {}
    virtual ~SMFChunk() = default;
    virtual int kind() const { return Other; }
    virtual uint32_t length() const { return length_; }

protected:
    uint32_t length_;
};

class SMFHeader : public SMFChunk {
public:
    explicit SMFHeader(uint32_t length) : SMFChunk(length) {}
    int kind() const override { return Header; }
    uint16_t format = 1;
    uint16_t trackCount = 0;
    uint16_t division = 48;
};

class SMFTrack : public SMFChunk {
public:
    explicit SMFTrack(uint32_t length) : SMFChunk(length), currentLength(length) {}
    int kind() const override { return Track; }
    std::vector<SMFEvent> events;
    // What the writer puts into the track length field.
    uint32_t currentLength;
    std::string bankName;
    bool bankNameCached = false;
};

struct LibraryEntry {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

class CPatchLibraryDecoderBase {
public:
    virtual ~CPatchLibraryDecoderBase() = default;
    virtual void decodeBank(std::vector<LibraryEntry>& entries);
    virtual void clearEntries(std::vector<LibraryEntry>& entries) { entries.clear(); }
    virtual bool isLibrary() const { return false; }
    virtual bool isMultiBank() const { return false; }
    virtual bool isWritable() const { return false; }
    virtual int bankCount() const { return 0; }
    virtual bool selectBank(int index);
    virtual std::string bankName();
    virtual void beginWrite() {}
    virtual void addPatch(const uint8_t* bytes, uint32_t length) {}
    // False when there is nothing to build.
    virtual bool buildImage(std::unique_ptr<uint8_t[]>& out, size_t& size) { return false; }

    const std::string& title() const { return title_; }
    const std::string& notice() const { return notice_; }
    const std::string& comment() const { return comment_; }
    // Written with the next image (each cut at kMaxText bytes).
    void setTexts(const std::string& title, const std::string& comment, const std::string& notice);

    static constexpr size_t kMaxText = 199;

protected:
    std::string title_, notice_, comment_;
    int32_t currentBank = 0;
};

class CPatchLibrarySMFDecoder : public CPatchLibraryDecoderBase {
public:
    // The bytes stay owned by the caller and must outlive the decoder.
    CPatchLibrarySMFDecoder(const uint8_t* bytes, size_t length);
    ~CPatchLibrarySMFDecoder() override = default;
    CPatchLibrarySMFDecoder(const CPatchLibrarySMFDecoder&) = delete;
    CPatchLibrarySMFDecoder& operator=(const CPatchLibrarySMFDecoder&) = delete;

    void decodeBank(std::vector<LibraryEntry>& entries) override;
    bool isLibrary() const override { return true; }
    bool isMultiBank() const override { return header_ && header_->format != 0; }
    bool isWritable() const override { return writable_; }
    int bankCount() const override { return static_cast<int>(tracks_.size()); }
    std::string bankName() override;
    void beginWrite() override;
    void addPatch(const uint8_t* bytes, uint32_t length) override;
    bool buildImage(std::unique_ptr<uint8_t[]>& out, size_t& size) override;

    const SMFHeader* header() const { return header_.get(); }
    // Some length in the file ran past the bytes it belongs to (the rest of that track was skipped).
    bool isCorrupt() const { return corrupt_; }
    const std::vector<std::unique_ptr<SMFTrack>>& tracks() const { return tracks_; }

private:
    std::unique_ptr<SMFChunk> readChunk(size_t pos, size_t left);
    void parseTrack(SMFTrack& track, size_t begin, size_t end);
    void readTexts();
    std::string textOf(const SMFEvent& e, size_t maximum) const;

    const uint8_t* bytes_;
    size_t length_;
    std::unique_ptr<SMFHeader> header_;
    std::vector<std::unique_ptr<SMFTrack>> tracks_;
    bool writable_ = false;
    bool corrupt_ = false;
};
