/*
 * Checks that patch dumps survive the trip into a Standard MIDI File image and back, and that
 * damaged or foreign files are read without leaving their bytes. Two helpers carry most tests: one
 * writes patches into bank 0 of a decoder and returns the image, the other opens an image with a
 * fresh decoder and returns the dumps of bank 0. Test input comes from the fixtures' track
 * builder, so sizes and offsets can be worked out by hand: 14 bytes of file header, 8 of track
 * header, then the events.
 */
#include "LibrarianFixtures.h"
#include "librarian/PatchLibraryDecoder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace fixtures;

namespace {

// Runs the write sequence in the order the decoder is used throughout: begin, select the bank, add
// the patches, build. The image is copied out so that the array can be freed on return. With no
// patches it yields a library whose first bank is empty.
std::vector<uint8_t> build(CPatchLibrarySMFDecoder& decoder,
                           const std::vector<std::vector<uint8_t>>& patches) {
    decoder.beginWrite();
    decoder.selectBank(0);
    for (auto& p : patches)
        decoder.addPatch(p.data(), uint32_t(p.size()));
    std::unique_ptr<uint8_t[]> image;
    size_t size = 0;
    EXPECT_TRUE(decoder.buildImage(image, size));
    return std::vector<uint8_t>(image.get(), image.get() + size);
}

// Reads bank 0 only. The entries give a pointer and a length, so the bytes are copied before the
// decoder goes out of scope.
std::vector<std::vector<uint8_t>> decode(const std::vector<uint8_t>& file) {
    CPatchLibrarySMFDecoder decoder(file.data(), file.size());
    std::vector<LibraryEntry> entries;
    decoder.selectBank(0);
    decoder.decodeBank(entries);
    std::vector<std::vector<uint8_t>> out;
    for (auto& e : entries)
        out.emplace_back(e.data, e.data + e.length);
    return out;
}

} // namespace

TEST(PatchLibraryDecoder, EmptyLibraryDecodesToNothingAndSavesToTheSameBytes) {
    std::vector<uint8_t> file(kEmptyPatchLibrary, kEmptyPatchLibrary + sizeof kEmptyPatchLibrary);
    CPatchLibrarySMFDecoder decoder(file.data(), file.size());
    EXPECT_TRUE(decoder.isWritable());
    EXPECT_FALSE(decoder.isMultiBank());
    EXPECT_EQ(decoder.bankCount(), 1);
    // The empty library holds no name, so the bank gets a default made from its index.
    EXPECT_EQ(decoder.bankName(), "Bank 0");
    std::vector<LibraryEntry> entries;
    decoder.decodeBank(entries);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(build(decoder, {}), file);
}

TEST(PatchLibraryDecoder, FullBankHasTheFixedSizeAndReadsBackSlotBySlot) {
    std::vector<std::vector<uint8_t>> patches;
    for (int i = 0; i < 128; ++i)
        patches.push_back(dump(1, i, "P" + std::to_string(i)));
    // 26 bytes make the smallest library with a track: 14 of file header, 8 of track header and 4
    // for the end-of-track event.
    std::vector<uint8_t> empty(kEmptyPatchLibrary, kEmptyPatchLibrary + 26);
    CPatchLibrarySMFDecoder writer(empty.data(), empty.size());
    std::vector<uint8_t> file = build(writer, patches);
    // Each event takes 1 byte of delta time, 1 of status, 2 of length and 523 of data, 527 in all.
    // 128 * 527 = 67456, plus 22 bytes of headers and 4 for the end of the track gives 67482. The
    // track length leaves out the 22 header bytes: 67460.
    ASSERT_EQ(file.size(), 67482u);
    EXPECT_EQ(file[18] << 24 | file[19] << 16 | file[20] << 8 | file[21], 67460);
    for (int i = 0; i < 128; ++i) {
        const uint8_t* e = &file[22 + size_t(i) * 527];
        // 84 0B is the length 523: the 524-byte dump without its leading F0.
        EXPECT_EQ(std::vector<uint8_t>(e, e + 4), (std::vector<uint8_t>{0x78, 0xF0, 0x84, 0x0B})) << i;
    }
    EXPECT_EQ(decode(file), patches);

    // An outside reader of Standard MIDI Files sees the same 128 events.
    const std::string path = testsupport::root() + "/bank.mid";
    const std::string csv = testsupport::root() + "/bank.csv";
    writeFile(path, file);
    // Runs the external midicsv program, which must be on the path. The quotes keep a test root
    // with spaces in one argument.
    ASSERT_EQ(std::system(("midicsv '" + path + "' '" + csv + "'").c_str()), 0) << "midicsv is needed";
    std::ifstream in(csv);
    int sysex = 0;
    for (std::string line; std::getline(in, line);)
        sysex += line.find("System_exclusive") != std::string::npos;
    EXPECT_EQ(sysex, 128);
}

// A dump is picked by its maker and command bytes, while another device byte or the older short
// format is still taken. Wrong bytes at index 2 or 6 drop the dump.
TEST(PatchLibraryDecoder, SelectsOnlyCurrentSingleDumps) {
    std::vector<uint8_t> otherDevice = dump(1, 1);
    otherDevice[5] = 0x7F;
    std::vector<uint8_t> otherMaker = dump(1, 2);
    otherMaker[2] = 0x21;
    std::vector<uint8_t> otherCommand = dump(1, 3);
    otherCommand[6] = 0x11;
    // Stored below as an F7 event, whose data lacks the leading F0 just like an F0 event's. It
    // must still come back as a full dump that starts with F0.
    std::vector<uint8_t> escaped = dump(1, 4);
    std::vector<uint8_t> truncated(otherMaker.begin(), otherMaker.begin() + 300);
    std::vector<uint8_t> file = smf({Track()
                                         .sysex(shortDump(1, 0, 8))
                                         .sysex(otherDevice)
                                         .sysex(otherMaker)
                                         .sysex(otherCommand)
                                         .sysex(escaped, 0xF7)
                                         .sysex(truncated)
                                         .raw({0x00, 0x90, 0x3C, 0x40, 0x00, 0xC0, 0x05})});
    auto dumps = decode(file);
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_EQ(dumps[0], shortDump(1, 0, 8));
    EXPECT_EQ(dumps[1], otherDevice);
    EXPECT_EQ(dumps[2], escaped);

    CPatchLibrarySMFDecoder decoder(file.data(), file.size());
    std::vector<uint8_t> image = build(decoder, {shortDump(1, 0, 8)});
    // A 267-byte dump has 266 bytes after its status: 2 * 128 + 10, hence 82 0A. Dumps of either
    // format are saved at their own length.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 22, image.begin() + 26),
              (std::vector<uint8_t>{0x78, 0xF0, 0x82, 0x0A}));
}

// Format 0 allows a single track, yet this file declares three. The decoder reports a count of 1
// but still finds three banks, and saving keeps the extra tracks as empty chunks behind the first.
TEST(PatchLibraryDecoder, FormatZeroWithThreeTracksSavesTheFirstAndEmptiesTheOthers) {
    std::vector<uint8_t> file = smf({Track().sysex(dump(1, 0)), Track().sysex(dump(1, 1)), Track()}, 0, 3);
    CPatchLibrarySMFDecoder decoder(file.data(), file.size());
    EXPECT_EQ(decoder.header()->trackCount, 1);
    EXPECT_EQ(decoder.bankCount(), 3);
    EXPECT_EQ(decode(file).size(), 1u);
    std::vector<uint8_t> image = build(decoder, {dump(1, 0)});
    // The first track holds one 527-byte event and its 4-byte end, 531 bytes after its 8-byte
    // header. The two others shrink to 12 bytes each, header and end of track only.
    ASSERT_EQ(image.size(), 14u + 8 + 531 + 2 * 12);
    EXPECT_EQ(image[11], 1);
    const std::vector<uint8_t> emptyTrack = {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x78, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(image.end() - 24, image.end() - 12), emptyTrack);
    EXPECT_EQ(std::vector<uint8_t>(image.end() - 12, image.end()), emptyTrack);
}

// Bank 0 does not exist here when the helper selects it, so the patch can only be kept if the save
// adds a track header and an end-of-track event itself.
TEST(PatchLibraryDecoder, HeaderWithoutATrackGetsOneToHoldTheSavedPatches) {
    std::vector<uint8_t> file(kEmptyPatchLibrary, kEmptyPatchLibrary + 14);
    CPatchLibrarySMFDecoder decoder(file.data(), file.size());
    ASSERT_TRUE(decoder.isWritable());
    EXPECT_EQ(decoder.bankCount(), 0);
    const std::vector<uint8_t> image = build(decoder, {dump(1, 0, "Kept")});
    EXPECT_EQ(image.size(), 14u + 8 + 527 + 4);
    EXPECT_EQ(decode(image).size(), 1u);
}

// The track holds a good dump, but a format 1 file exposes no banks, so selecting bank 0 must
// yield nothing.
TEST(PatchLibraryDecoder, FormatOneIsMultiBankWithoutTracks) {
    std::vector<uint8_t> file = smf({Track().sysex(dump(1, 0))}, 1, 1);
    CPatchLibrarySMFDecoder decoder(file.data(), file.size());
    EXPECT_TRUE(decoder.isMultiBank());
    EXPECT_FALSE(decoder.isWritable());
    EXPECT_EQ(decoder.bankCount(), 0);
    EXPECT_TRUE(decode(file).empty());
}

TEST(PatchLibraryDecoder, TextsAreReadCutAndSavedWithTheLibrary) {
    std::string longName(300, 'T');
    std::vector<uint8_t> file =
        smf({Track().meta(0x01, "").meta(0x03, longName).meta(0x02, "(c) me").meta(0x01, "notes")});
    CPatchLibrarySMFDecoder decoder(file.data(), file.size());
    // The title is cut to 199 characters, while the bank name, read from the same 0x03 event,
    // keeps all 300. The empty 0x01 event at the front must not hide the later comment.
    EXPECT_EQ(decoder.title(), std::string(199, 'T'));
    EXPECT_EQ(decoder.notice(), "(c) me");
    EXPECT_EQ(decoder.comment(), "notes");
    EXPECT_EQ(decoder.bankName(), longName);

    // The arguments are title, comment and notice in that order, which differs from the order of
    // the event types 0x03, 0x01 and 0x02.
    decoder.setTexts("My Bank", "about", "mine");
    std::vector<uint8_t> image = build(decoder, {dump(1, 0)});
    CPatchLibrarySMFDecoder again(image.data(), image.size());
    EXPECT_EQ(again.title(), "My Bank");
    EXPECT_EQ(again.comment(), "about");
    EXPECT_EQ(again.notice(), "mine");
    EXPECT_EQ(decode(image).size(), 1u);
}

TEST(PatchLibraryDecoder, CorruptFilesAreReadWithinTheirBytes) {
    std::vector<uint8_t> good = smf({Track().sysex(dump(1, 0))});
    // Bytes 18 to 21 hold the first track's length, behind the 14-byte file header and the 4-byte
    // chunk name. The right value is the file size less 22, so one more is the smallest overrun.
    auto withTrackLength = [&](uint32_t length) {
        std::vector<uint8_t> f = good;
        f[18] = uint8_t(length >> 24), f[19] = uint8_t(length >> 16), f[20] = uint8_t(length >> 8),
        f[21] = uint8_t(length);
        return f;
    };
    // The event announces 523 bytes, but only three follow before the end-of-track event.
    std::vector<uint8_t> sysexTooLong = smf({Track().raw({0x78, 0xF0, 0x84, 0x0B, 0x00, 0x20, 0x33})});
    std::vector<uint8_t> hugeHeader = good;
    // 0xFFFFFFF0 plus 16 is exactly 4 GiB, so a 32-bit offset past this header and the next
    // chunk's head would wrap to 0.
    hugeHeader[4] = 0xFF, hugeHeader[5] = 0xFF, hugeHeader[6] = 0xFF, hugeHeader[7] = 0xF0;
    // All five bytes have the continuation bit set, while a MIDI quantity has at most four bytes.
    std::vector<uint8_t> endlessVlq = smf({Track().raw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool multiBank;
        bool corrupt;
    } cases[] = {
        {"short header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, true, false},
        {"track longer than the file", withTrackLength(0xFFFFFFFF), false, true},
        {"track one byte too long", withTrackLength(uint32_t(good.size() - 22 + 1)), false, true},
        {"system exclusive past the track", sysexTooLong, false, true},
        {"header length near 4 GiB", hugeHeader, false, false},
        {"length quantity without end", endlessVlq, false, true},
        {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 1, 2, 3, 4}, false, false},
    };
    // The corrupt flag is for broken track data. A short header, an oversized header length and a
    // foreign file leave it false, but like the others they must decode to nothing.
    for (auto& c : cases) {
        std::vector<uint8_t> bytes = c.bytes; // exact size: a read past the end is caught
        CPatchLibrarySMFDecoder decoder(bytes.data(), bytes.size());
        EXPECT_EQ(decoder.isMultiBank(), c.multiBank) << c.what;
        EXPECT_EQ(decoder.isCorrupt(), c.corrupt) << c.what;
        EXPECT_TRUE(decode(bytes).empty()) << c.what;
    }
    // The undamaged file is the control: without it, a decoder that flagged everything with a
    // track would pass most cases.
    CPatchLibrarySMFDecoder sound(good.data(), good.size());
    EXPECT_FALSE(sound.isCorrupt());
}
