/*
 * Splits a Standard MIDI File held in the caller's memory into events, extracts the patch dumps
 * and texts, and builds new file images. The constructor reads the chunks of a format 0 file into
 * event lists that refer to the caller's bytes by position. decodeBank copies the events that
 * qualify as dumps into buffers owned by those events, and buildImage writes only system-exclusive
 * events that have such a buffer. To replace the contents, call beginWrite, then addPatch for the
 * dumps, then buildImage; to save what was read, decodeBank must run before buildImage.
 */
#include "librarian/PatchLibraryDecoder.h"

#include <cstdio>
#include <cstring>

const uint8_t kEmptyPatchLibrary[26] = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00,
                                        0x00, 0x00, 0x01, 0x01, 0xE0, 0x4D, 0x54, 0x72, 0x6B,
                                        0x00, 0x00, 0x00, 0x04, 0x78, 0xFF, 0x2F, 0x00};

static_assert(sizeof kEmptyPatchLibrary == 14 + 8 + 4, "header, track header, end of track");

namespace {

// The delta time of 120 is part of these four bytes, so the constant counts whole towards a
// track's length.
constexpr uint8_t kEndOfTrack[4] = {0x78, 0xFF, 0x2F, 0x00};
// Must stay below 128: buildImage stores it as one plain byte and counts it as one, without
// putVlq.
constexpr uint8_t kPatchDelta = 120;
// Four tag bytes and a four-byte length; that length does not count these eight bytes.
constexpr size_t kChunkHeader = 8;

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// A quantity of at most four bytes that ends before `end`; false otherwise.
bool readVlq(const uint8_t* bytes, size_t& pos, size_t end, uint32_t& value) {
    // Seven bits per byte, highest group first, bit 7 set on all but the last: 0x82 0x0A gives 2
    // << 7 | 10 = 266. `pos` may have moved even when the read fails, so callers give up the
    // track.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end) return false;
        uint8_t b = bytes[pos++];
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    // A fourth byte that still announces another is refused; the largest value the format allows,
    // 0x0FFFFFFF, fits in four.
    return false;
}

// Zero still takes a byte, hence the start at 1; 127 gives 1, 128 and 266 give 2.
size_t vlqSize(uint32_t v) {
    size_t n = 1;
    while (v >>= 7)
        ++n;
    return n;
}

// Returns the position after the last byte written; the caller must have made room for vlqSize(v)
// bytes.
uint8_t* putVlq(uint8_t* p, uint32_t v) {
    size_t n = vlqSize(v);
    for (size_t i = n; i-- > 0;)
        *p++ = static_cast<uint8_t>(((v >> (7 * i)) & 0x7F) | (i ? 0x80 : 0));
    return p;
}

// Cut at the first NUL because textOf stops there too, so a text reads back as it was set.
std::string cutText(const std::string& text) {
    std::string t = text.substr(0, text.find('\0'));
    if (t.size() > CPatchLibraryDecoderBase::kMaxText) t.resize(CPatchLibraryDecoderBase::kMaxText);
    return t;
}

// Meta events that carry text, written at the start of the first track; in read order.
struct TextMeta {
    uint8_t type;
    const std::string* text;
};

} // namespace

void CPatchLibraryDecoderBase::decodeBank(std::vector<LibraryEntry>& entries) {
    entries.clear();
}

// The index is stored as given; the SMF decoder's methods that use currentBank compare it with
// bankCount() first.
bool CPatchLibraryDecoderBase::selectBank(int index) {
    if (!isMultiBank()) return false;
    currentBank = index;
    return true;
}

std::string CPatchLibraryDecoderBase::bankName() {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "Bank %d", currentBank);
    return buffer;
}

void CPatchLibraryDecoderBase::setTexts(const std::string& title, const std::string& comment,
                                        const std::string& notice) {
    title_ = cutText(title);
    comment_ = cutText(comment);
    notice_ = cutText(notice);
}

CPatchLibrarySMFDecoder::CPatchLibrarySMFDecoder(const uint8_t* bytes, size_t length)
    : bytes_(bytes), length_(bytes ? length : 0) {
    // Without a header chunk at the very start header_ stays null: no track is read and buildImage
    // returns false.
    std::unique_ptr<SMFChunk> first = readChunk(0, length_);
    if (first && first->kind() == SMFChunk::Header) header_.reset(static_cast<SMFHeader*>(first.release()));
    // A file of another format keeps its header, which makes isMultiBank() true, but has no tracks
    // and is not writable.
    if (header_ && header_->format == 0) {
        writable_ = true;
        // 64-bit offsets: a header length near 4 GiB cannot wrap around.
        uint64_t pos = kChunkHeader + uint64_t(header_->length());
        while (pos < length_) {
            std::unique_ptr<SMFChunk> chunk = readChunk(size_t(pos), length_ - size_t(pos));
            // Each pass advances by at least the eight header bytes, so a chunk of length 0 cannot
            // stall the loop. A tail of fewer than nine bytes comes back with length 0 and ends
            // it.
            uint64_t next = pos + kChunkHeader + chunk->length();
            if (chunk->kind() == SMFChunk::Track)
                tracks_.emplace_back(static_cast<SMFTrack*>(chunk.release()));
            if (next >= length_) break;
            pos = next;
        }
    }
    readTexts();
}

// `left` is the number of bytes from `pos` to the end of the file. The result is never null, which
// is why the constructor uses it untested.
std::unique_ptr<SMFChunk> CPatchLibrarySMFDecoder::readChunk(size_t pos, size_t left) {
    if (left < 9) return std::make_unique<SMFChunk>(0);
    const uint8_t* p = bytes_ + pos;
    uint32_t length = be32(p + 4);
    if (std::memcmp(p, "MThd", 4) == 0) {
        auto header = std::make_unique<SMFHeader>(length);
        // A short header, or one whose fields lie past the end of the file, is read as a
        // multi-track file without tracks.
        if (length >= 6 && left >= kChunkHeader + 6) {
            header->format = be16(p + 8);
            header->trackCount = be16(p + 10);
            header->division = be16(p + 12);
            // Format 0 has one track by definition; a larger count must not be carried into images
            // built from this header.
            if (header->format == 0 && header->trackCount > 1) header->trackCount = 1;
        }
        return header;
    }
    if (std::memcmp(p, "MTrk", 4) == 0) {
        auto track = std::make_unique<SMFTrack>(length);
        // `left` is at least 9 here, so the subtraction cannot wrap. A track that overruns the
        // file is still returned, but without events.
        if (uint64_t(length) <= uint64_t(left) - kChunkHeader)
            parseTrack(*track, pos + kChunkHeader, pos + kChunkHeader + length);
        else
            corrupt_ = true;
        return track;
    }
    return std::make_unique<SMFChunk>(length);
}

// Walks the range event by event: delta time, status byte, then a size fixed by the status or read
// from the length that follows. A cut-off event sets corrupt_ and ends the walk, while the events
// stored before it stay. An end-of-track event does not stop it; only `end` does.
void CPatchLibrarySMFDecoder::parseTrack(SMFTrack& track, size_t begin, size_t end) {
    size_t pos = begin;
    while (pos < end) {
        SMFEvent e;
        size_t start = pos;
        if (!readVlq(bytes_, pos, end, e.delta) || pos >= end) {
            corrupt_ = true;
            return;
        }
        e.statusPos = pos;
        uint8_t status = bytes_[pos];
        size_t fixed = 0; // bytes from the status byte on, for events of fixed size
        bool variable = false;
        bool last = false;
        size_t lengthPos = pos + 1;
        // The kinds are this reader's own numbering. Later steps depend on 8 for system-exclusive
        // events and on 13 to 15 for texts.
        switch (status >> 4) {
        case 0x8:
            e.kind = 1;
            fixed = 3;
            break;
        case 0x9:
            e.kind = 2;
            fixed = 3;
            break;
        case 0xA:
            e.kind = 3;
            fixed = 3;
            break;
        case 0xB:
            e.kind = 4;
            fixed = 3;
            break;
        case 0xC:
            e.kind = 5;
            fixed = 2;
            break;
        case 0xD:
            e.kind = 6;
            fixed = 2;
            break;
        case 0xE:
            e.kind = 7;
            fixed = 3;
            break;
        case 0xF:
            if (status == 0xF0 || status == 0xF7) {
                e.kind = 8;
                variable = true;
            } else if (status == 0xFF) {
                if (pos + 1 >= end) {
                    corrupt_ = true;
                    return;
                }
                uint8_t type = bytes_[pos + 1];
                // Meta events have a type byte between the status and the length, so the length
                // starts one byte later than in system-exclusive events.
                lengthPos = pos + 2;
                switch (type) {
                case 0x00:
                    e.kind = 12;
                    // Fixed sizes of meta events count status, type, length byte and data: here 1
                    // + 1 + 1 + 2 = 5.
                    fixed = 5;
                    break;
                case 0x20:
                    e.kind = 25;
                    fixed = 4;
                    break;
                case 0x2F:
                    e.kind = 10;
                    fixed = 3;
                    break;
                case 0x51:
                    e.kind = 20;
                    fixed = 6;
                    break;
                case 0x54:
                    e.kind = 21;
                    fixed = 8;
                    break;
                case 0x58:
                    e.kind = 22;
                    fixed = 7;
                    break;
                case 0x59:
                    e.kind = 24;
                    fixed = 5;
                    break;
                case 0x7F:
                    e.kind = 0;
                    variable = true;
                    break;
                default:
                    if (type >= 0x01 && type <= 0x07) {
                        e.kind = 12 + type;
                        variable = true;
                    } else {
                        last = true;
                    }
                }
            } else {
                last = true;
            }
            break;
        default:
            // A byte below 0x80 is not a status; it is taken as running status, and the two bytes
            // counted are both data.
            e.kind = 11;
            fixed = 2;
            break;
        }
        if (last) {
            // An event this reader cannot size ends the track; it is kept as unknown.
            e.kind = 0;
            // Covers the delta time and the status byte only; corrupt_ is not set for such an
            // event.
            e.size = static_cast<uint32_t>(pos + 1 - start);
            track.events.push_back(std::move(e));
            return;
        }
        if (variable) {
            size_t p = lengthPos;
            // readVlq never moves p past `end`, so end - p is the number of bytes left; a length
            // of 0 right at the end is accepted.
            if (!readVlq(bytes_, p, end, e.dataLength) || e.dataLength > end - p) {
                corrupt_ = true; // runs past the track's data
                return;
            }
            e.dataPos = p;
            pos = p + e.dataLength;
        } else {
            // pos still stands on the status byte, which `fixed` includes.
            if (fixed > end - pos) {
                corrupt_ = true;
                return;
            }
            pos += fixed;
        }
        e.size = static_cast<uint32_t>(pos - start);
        track.events.push_back(std::move(e));
    }
}

// The stored text has no terminator to rely on; strnlen stops at a NUL or after n bytes, whichever
// comes first.
std::string CPatchLibrarySMFDecoder::textOf(const SMFEvent& e, size_t maximum) const {
    size_t n = e.dataLength < maximum ? e.dataLength : maximum;
    const char* text = reinterpret_cast<const char*>(bytes_ + e.dataPos);
    return std::string(text, strnlen(text, n));
}

// The first non-empty text of each kind wins, across all tracks in file order; an empty one leaves
// the place open for a later event.
void CPatchLibrarySMFDecoder::readTexts() {
    for (auto& track : tracks_) {
        for (const SMFEvent& e : track->events) {
            std::string* target = nullptr;
            if (e.kind == 15)
                target = &title_;
            else if (e.kind == 14)
                target = &notice_;
            else if (e.kind == 13)
                target = &comment_;
            if (!target || !target->empty()) continue;
            *target = textOf(e, kMaxText);
        }
    }
}

// The entries point into buffers owned by the track's events. They stay valid until beginWrite
// clears the events or the decoder is destroyed; adding patches does not move them.
void CPatchLibrarySMFDecoder::decodeBank(std::vector<LibraryEntry>& entries) {
    entries.clear();
    if (currentBank < 0 || currentBank >= bankCount()) return;
    static const uint8_t kHeader[4] = {0x00, 0x20, 0x33, 0x01};
    for (SMFEvent& e : tracks_[size_t(currentBank)]->events) {
        // Stored lengths leave out the leading 0xF0, so the entries are 267 or 524 bytes long.
        if (e.kind != 8 || (e.dataLength != 266 && e.dataLength != 523)) continue;
        // Copied by an earlier call or added by addPatch: the same buffer is handed out again,
        // without the header test below.
        if (e.owned) {
            entries.push_back({e.owned.get(), e.dataLength + 1});
            continue;
        }
        const uint8_t* data = bytes_ + e.dataPos;
        // data[4] is not compared, so it may hold any value.
        if (std::memcmp(data, kHeader, 4) != 0 || data[5] != 0x10) continue;
        // One byte more than the data, for the 0xF0 that the file stores ahead of the length.
        e.owned = std::make_unique<uint8_t[]>(e.dataLength + 1);
        e.owned[0] = 0xF0;
        std::memcpy(e.owned.get() + 1, data, e.dataLength);
        entries.push_back({e.owned.get(), e.dataLength + 1});
    }
}

std::string CPatchLibrarySMFDecoder::bankName() {
    if (currentBank < 0 || currentBank >= bankCount()) return {};
    SMFTrack& track = *tracks_[size_t(currentBank)];
    if (!track.bankNameCached) {
        for (const SMFEvent& e : track.events) {
            if (e.kind == 15) {
                // Unlike the library's title, the bank name is not cut at kMaxText.
                track.bankName = textOf(e, e.dataLength);
                track.bankNameCached = true;
                break;
            }
        }
    }
    if (track.bankNameCached) return track.bankName;
    // This fallback is not cached, so an unnamed track is searched again on the next call.
    return CPatchLibraryDecoderBase::bankName();
}

// Frees the buffers behind the entries from decodeBank, so the caller must be done with them or
// hold copies. The header and the texts are kept.
void CPatchLibrarySMFDecoder::beginWrite() {
    // A writable library read without a track needs one, or its patches would be dropped unsaved.
    if (writable_ && tracks_.empty()) tracks_.push_back(std::make_unique<SMFTrack>(0));
    for (auto& track : tracks_) {
        track->events.clear();
        track->currentLength = sizeof kEndOfTrack;
    }
    currentBank = 0;
}

// Takes a complete dump with its leading 0xF0 and copies it. Null, fewer than two bytes, data too
// long for a four-byte quantity or a missing current track make it return without adding anything.
void CPatchLibrarySMFDecoder::addPatch(const uint8_t* bytes, uint32_t length) {
    if (!bytes || length < 2 || length - 1 > 0x0FFFFFFF) return;
    if (currentBank < 0 || currentBank >= bankCount()) return;
    SMFTrack& track = *tracks_[size_t(currentBank)];
    SMFEvent e;
    e.kind = 8;
    e.delta = kPatchDelta;
    e.dataLength = length - 1;
    // Dump, length quantity and delta byte: a dump of 267 bytes gives 267 + 2 + 1 = 270.
    e.size = static_cast<uint32_t>(length + vlqSize(length - 1) + 1);
    e.owned = std::make_unique<uint8_t[]>(length);
    std::memcpy(e.owned.get(), bytes, length);
    track.currentLength += e.size;
    track.events.push_back(std::move(e));
}

// Works in two passes, first adding up the sizes, then filling a buffer of exactly that size. Both
// passes must select the same texts and events.
bool CPatchLibrarySMFDecoder::buildImage(std::unique_ptr<uint8_t[]>& out, size_t& size) {
    if (!header_) return false;
    // The library's texts open the first track so that they survive a save.
    const TextMeta texts[3] = {{0x03, &title_}, {0x02, &notice_}, {0x01, &comment_}};
    // A text costs delta, 0xFF and type, then its length and bytes: a title of ten bytes takes 3 +
    // 1 + 10 = 14.
    size_t textBytes = 0;
    if (!tracks_.empty())
        for (const TextMeta& t : texts)
            if (!t.text->empty()) textBytes += 3 + vlqSize(uint32_t(t.text->size())) + t.text->size();
    // Track lengths from what is written, so that an image built without beginWrite is consistent.
    std::vector<uint32_t> lengths;
    size = 14;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        // One dump with 266 data bytes and no texts gives 4 + 2 + 2 + 266 = 274, and an image of
        // 14 + 8 + 274 = 296 bytes.
        uint64_t n = sizeof kEndOfTrack + (i == 0 ? textBytes : 0);
        for (const SMFEvent& e : tracks_[i]->events)
            if (e.kind == 8 && e.owned) n += 2 + vlqSize(e.dataLength) + e.dataLength;
        // The track's length field has only 32 bits.
        if (n > 0xFFFFFFFFu) return false;
        lengths.push_back(uint32_t(n));
        size += size_t(n) + kChunkHeader;
    }
    out = std::make_unique<uint8_t[]>(size);
    uint8_t* p = out.get();
    std::memcpy(p, "MThd", 4);
    put32(p + 4, 6);
    uint16_t trackCount = header_->trackCount;
    // The header read may state 0 tracks although the file or beginWrite supplied one.
    if (trackCount == 0 && !tracks_.empty()) trackCount = static_cast<uint16_t>(tracks_.size());
    put16(p + 8, header_->format);
    put16(p + 10, trackCount);
    put16(p + 12, header_->division);
    p += 14;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const SMFTrack& track = *tracks_[i];
        std::memcpy(p, "MTrk", 4);
        put32(p + 4, lengths[i]);
        p += kChunkHeader;
        if (i == 0) {
            for (const TextMeta& t : texts) {
                if (t.text->empty()) continue;
                *p++ = 0x00;
                *p++ = 0xFF;
                *p++ = t.type;
                p = putVlq(p, uint32_t(t.text->size()));
                std::memcpy(p, t.text->data(), t.text->size());
                p += t.text->size();
            }
        }
        for (const SMFEvent& e : track.events) {
            if (e.kind != 8 || !e.owned) continue;
            *p++ = kPatchDelta;
            *p++ = 0xF0;
            p = putVlq(p, e.dataLength);
            // owned[0] is the 0xF0 already written ahead of the length, hence the + 1.
            std::memcpy(p, e.owned.get() + 1, e.dataLength);
            p += e.dataLength;
        }
        std::memcpy(p, kEndOfTrack, sizeof kEndOfTrack);
        p += sizeof kEndOfTrack;
    }
    // This compares the passes only after the bytes are written, so a change to what is written
    // needs the same change in the count above.
    return size_t(p - out.get()) == size;
}

// The tests run from the outside in, since the decoder's findings mean little until the tag and
// the 14 header bytes are known to be there.
const char* patchLibraryDefect(const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0) return "is empty";
    if (size < 4 || std::memcmp(bytes, "MThd", 4) != 0) return "is not a patch library";
    if (size < kChunkHeader + 6) return "is truncated or damaged"; // the header's fields cut off
    const CPatchLibrarySMFDecoder decoder(bytes, size);
    // A bank of several tracks is no library of one bank; a header or track cut off is damage.
    if (decoder.isMultiBank()) return "is not a patch library";
    // A file of just the 14 header bytes with format 0 gets here with no tracks and counts as
    // truncated.
    if (decoder.isCorrupt() || !decoder.isWritable() || decoder.tracks().empty()) return "is truncated or damaged";
    return nullptr;
}
