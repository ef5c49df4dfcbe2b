/*
 * Exercises template files from the byte layout up to the folder tree that lists them. Helpers
 * build records, chunks and whole images by hand, and a folder fixture writes them to disk, scans
 * them through a file location and renders the lists as text. The tests follow records through
 * memory queues into files and back, damage the lengths in the image, and check which files and
 * actions a scan offers. The later ones cover naming new files and saving, where a node must be
 * marked modified before its save writes anything.
 */
#include "LibrarianFixtures.h"
#include "librarian/FileLocation.h"
#include "librarian/RemoteSetFile.h"
#include "librarian/RepositoryActionNode.h"
#include "model/MidiMemoryQueue.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Makes a 28-byte record: 9 bytes of head, 16 of name and 3 at the end. Byte 8 is 0x20, one past
// the knob numbers 0 to 31, which sets it apart from a knob record. The resize pads short names
// with zeros and cuts long ones at 16.
Bytes templateRecord(int t, const std::string& name) {
    Bytes r = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x13, uint8_t(t), 0x20};
    std::string padded = name;
    padded.resize(16, '\0');
    r.insert(r.end(), padded.begin(), padded.end());
    r.insert(r.end(), {0x01, 0x00, 0xF7});
    return r;
}

Bytes knobRecord(int t, int n) {
    Bytes r = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x13, uint8_t(t), uint8_t(n)};
    // The five trailing blanks make even "Knob 0" longer than 10 characters, so the copy of 10
    // below stays inside the string.
    const std::string name = "Knob " + std::to_string(n) + "     ";
    r.insert(r.end(), name.begin(), name.begin() + 10);
    // The knob number is split into two 4-bit halves, low half first: 31 becomes 0F 01.
    r.insert(r.end(), {uint8_t(n & 0x0F), uint8_t(n >> 4), 0, 0});
    r.insert(r.end(), {0x0B, 0x00, 0x07, 0x00, 0x0F, 0x0F, 0x0E, 0x0F}); // B0 07 FF, end
    // Pads with zeros to 63 so that, with the last two bytes, each knob record is 65 bytes long
    // whatever its contents.
    r.resize(63, 0);
    r.insert(r.end(), {0x00, 0xF7});
    return r;
}

// One template as the store writes it: the template record, then its 32 knob records.
std::vector<Bytes> templateRecords(int t, const std::string& name) {
    std::vector<Bytes> records = {templateRecord(t, name)};
    for (int n = 0; n < 32; ++n)
        records.push_back(knobRecord(t, n));
    return records;
}

// Appends to what the queue already holds, so a test that wants to replace records clears it
// first. The tag 2 is the port the records are expected to go out with.
void fill(CMidiMemoryQueue& queue, const std::vector<Bytes>& records) {
    for (const Bytes& r : records)
        queue.push(r.data(), uint32_t(r.size()), 0, 2);
}

// Keeps only the bytes; times and tags are dropped, so comparing two results says nothing about
// those.
std::vector<Bytes> blocksOf(CMidiMemoryQueue& queue) {
    RecordingQueue out;
    queue.copyAllTo(&out, -1);
    std::vector<Bytes> blocks;
    for (auto& b : out.blocks)
        blocks.push_back(b.bytes);
    return blocks;
}

Bytes be32(uint32_t v) {
    Bytes out;
    put32(out, v);
    return out;
}

// Takes the left side by value so that chains such as header + chunk + data grow a single copy and
// leave the named parts unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Stops at the first zero byte, so it suits chunk names but not binary data.
Bytes text(const char* s) {
    return Bytes(s, s + std::strlen(s));
}

// The "RSET" chunk of a template's records.
Bytes rsetChunk(const std::vector<Bytes>& records) {
    CMidiMemoryQueue q;
    fill(q, records);
    Bytes blob(q.blobSize());
    q.writeBlob(blob.data(), blob.size());
    // The length counts the blob alone, without the 8 bytes of name and length. The length in the
    // RMOT header differs: it includes its own 8 bytes.
    return text("RSET") + be32(uint32_t(blob.size())) + blob;
}

// Keeps one folder and the location scanned from it. The sink is declared before the location, so
// it is destroyed after it and can still receive the removals that closing reports.
struct TemplateFolder {
    std::string path = testsupport::root() + "/Remote Templates";
    RecordingSink sink;
    std::unique_ptr<CFileLocation> location;

    TemplateFolder() { fs::create_directories(path); }
    ~TemplateFolder() {
        if (location) location->close();
    }
    void file(const std::string& name, const Bytes& bytes) { writeFile(path + "/" + name, bytes); }
    // The sink is set before exploring so that it sees the entries as they are found. The kind
    // decides whether folders offer to save a new template.
    CFileLocation& scan(int kind = CFileLocation::kKindRemoteTemplates) {
        location = CFileLocation::create("Personal Remote Templates", "file://" + path, kind);
        location->setListSink(&sink);
        location->explore();
        return *location;
    }
    // Renders each entry as "path = value". A scan must have come first, as the location is null
    // until then. In these tests 13 marks a template file, 14 a file that can be written over and
    // 15 the action that makes a new one.
    std::vector<std::string> entries(int list) const {
        std::vector<std::string> names;
        for (size_t i = 0; i < location->entryCount(list); ++i)
            names.push_back(location->getEntry(list, int(i)).name + std::string(" = ") +
                            std::to_string(location->getEntry(list, int(i)).value));
        return names;
    }
};

} // namespace

TEST(RemoteSetFile, WrittenFileReadsBackTheSameRecordsAndListsTheNode) {
    TemplateFolder f;
    const std::vector<Bytes> records = templateRecords(3, "Strings");
    CRemoteSetFile written("Strings.vrt", f.path + "/Strings.vrt");
    fill(written.records(), records);
    EXPECT_FALSE(written.save()) << "nothing to write before it is modified";
    written.setModified();
    ASSERT_TRUE(written.save());
    EXPECT_FALSE(written.isModified());
    // 12 bytes of RMOT header, 8 of RSET name and length, and a blob of 2248. The records
    // themselves take 28 + 32 * 65 = 2108 bytes; the other 140 are the queue's own blob layout.
    EXPECT_EQ(fs::file_size(f.path + "/Strings.vrt"), 2268u);
    const Bytes image = readFile(f.path + "/Strings.vrt");
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 20),
              text("RMOT") + be32(12) + be32(1) + text("RSET") + be32(2248));

    f.scan();
    auto* read = dynamic_cast<CRemoteSetFile*>(f.location->childByName("Strings.vrt"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(blocksOf(read->records()), records);
    EXPECT_TRUE(read->isWritableNode());
    EXPECT_EQ(f.entries(REPLIST_REMOTE_TEMPLATE_FILES),
              std::vector<std::string>{"Personal Remote Templates/Strings.vrt = 13"});
    EXPECT_EQ(f.entries(REPLIST_REMOTE_TEMPLATE_TARGETS),
              (std::vector<std::string>{"Personal Remote Templates/ Save as new Template.. = 15",
                                        "Personal Remote Templates/Strings.vrt = 14"}));

    // Its records go out with port 2; emptied, it leaves both lists at the next save.
    RecordingQueue out;
    read->copyDataTo(&out);
    // One template record and 32 knob records.
    ASSERT_EQ(out.blocks.size(), 33u);
    EXPECT_EQ(out.blocks[0].tag, 2);
    read->clearData();
    read->setModified();
    read->save();
    EXPECT_TRUE(f.entries(REPLIST_REMOTE_TEMPLATE_FILES).empty());
}

// Changes one length or tag at a time. Either the complete set of 33 records is read or none at
// all.
TEST(RemoteSetFile, ReaderKeepsEveryLengthInsideTheImage) {
    const std::vector<Bytes> records = templateRecords(0, "Init");
    const Bytes header = text("RMOT") + be32(12) + be32(1);
    const Bytes rset = rsetChunk(records);
    const Bytes whole = header + rset;
    struct Case {
        const char* what;
        Bytes image;
        // The expected count also gives the expected result: parsing succeeds only where it is
        // above 0. Two cases rely on 32-bit wrap-around: 0xFFFFFFF8 plus the 8-byte chunk head is
        // 0, and 12 + 8 + 0xFFFFFFF4 is 8, which would lead back into the file header.
        size_t records;
    } cases[] = {
        {"plain", header + rset, 33},
        {"another chunk first", header + text("INFO") + be32(3) + Bytes{1, 2, 3} + rset, 33},
        {"a longer header is skipped", text("RMOT") + be32(16) + be32(1) + be32(0xDEADBEEF) + rset, 33},
        {"a header shorter than 12 reads from 12", text("RMOT") + be32(4) + be32(1) + rset, 33},
        {"version 2", text("RMOT") + be32(12) + be32(2) + rset, 0},
        {"not RMOT", text("RMOX") + be32(12) + be32(1) + rset, 0},
        {"shorter than its header", Bytes(header.begin(), header.begin() + 11), 0},
        {"header length past the end", text("RMOT") + be32(0xFFFFFFFF) + be32(1) + rset, 0},
        {"header length just past the end",
         text("RMOT") + be32(uint32_t(12 + rset.size() + 1)) + be32(1) + rset, 0},
        {"RSET longer than the file",
         header + text("RSET") + be32(0xFFFFFFF8) + Bytes(rset.begin() + 8, rset.end()), 0},
        {"RSET cut short", Bytes(whole.begin(), whole.end() - 1), 0},
        {"a chunk longer than the file ends the reading", header + text("INFO") + be32(0xFFFFFFFF) + rset, 0},
        {"a chunk that wraps a 32-bit offset", header + text("INFO") + be32(0xFFFFFFF4) + rset, 0},
        {"only a chunk header", header + text("RSET") + be32(0), 0},
    };
    for (const Case& c : cases) {
        CMidiMemoryQueue out;
        // The queue starts with a record in it, so the count shows that a good image replaces the
        // old contents (33, not 34) and a bad one empties them.
        out.push(records[0].data(), uint32_t(records[0].size()), 0, 2);
        EXPECT_EQ(CRemoteSetFile::parseImage(c.image.data(), c.image.size(), out), c.records > 0) << c.what;
        EXPECT_EQ(out.count(), c.records) << c.what;
    }
}

TEST(RemoteSetFile, FoldersOfATemplateLocationTakeVrtFilesInAnyCaseAndOfferANewTemplate) {
    TemplateFolder f;
    CMidiMemoryQueue q;
    fill(q, templateRecords(0, "A"));
    const Bytes good = CRemoteSetFile::buildImage(q);
    f.file("Lower.vrt", good);
    f.file("UPPER.VRT", good);
    f.file("Mixed.vRt", good);
    // A valid chunk behind an unsupported version number, so only the version can keep this file
    // out.
    f.file("Version2.vrt", text("RMOT") + be32(12) + be32(2) + rsetChunk(templateRecords(0, "A")));
    f.file("Empty.vrt", {});
    f.file("Other.txt", good);
    fs::create_directories(f.path + "/Sub");
    f.file("Sub/Deep.vrt", good);
    f.scan();

    EXPECT_EQ(f.entries(REPLIST_REMOTE_TEMPLATE_FILES),
              (std::vector<std::string>{"Personal Remote Templates/Lower.vrt = 13",
                                        "Personal Remote Templates/Mixed.vRt = 13",
                                        "Personal Remote Templates/Sub/Deep.vrt = 13",
                                        "Personal Remote Templates/UPPER.VRT = 13"}));
    // The folder and its subfolder each offer their own action, ahead of their files. That makes
    // six entries, against four in the file list.
    EXPECT_EQ(f.entries(REPLIST_REMOTE_TEMPLATE_TARGETS),
              (std::vector<std::string>{"Personal Remote Templates/ Save as new Template.. = 15",
                                        "Personal Remote Templates/Lower.vrt = 14",
                                        "Personal Remote Templates/Mixed.vRt = 14",
                                        "Personal Remote Templates/Sub/ Save as new Template.. = 15",
                                        "Personal Remote Templates/Sub/Deep.vrt = 14",
                                        "Personal Remote Templates/UPPER.VRT = 14"}));
    // A file without readable records gets no node at all, rather than an empty one.
    EXPECT_EQ(f.location->childByName("Version2.vrt"), nullptr);
    EXPECT_EQ(f.location->childByName("Empty.vrt"), nullptr);

    auto* action = dynamic_cast<CRepositoryActionNode*>(f.location->childByName(" Save as new Template.."));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->folder(), f.location.get());
    EXPECT_EQ(action->explore(), 0);
    EXPECT_FALSE(action->push(good.data(), uint32_t(good.size()), 0, 2)) << "its input takes nothing";

    // A library folder lists template files but offers no new one.
    f.location->close();
    f.scan(CFileLocation::kKindPatchLibraries);
    EXPECT_EQ(f.entries(REPLIST_REMOTE_TEMPLATE_FILES).size(), 4u);
    // Of the six targets seen before, the two actions are gone and the four files stay.
    EXPECT_EQ(f.entries(REPLIST_REMOTE_TEMPLATE_TARGETS).size(), 4u);
}

TEST(RemoteSetFile, FolderThatCannotBeListedStillOffersANewTemplate) {
    TemplateFolder f;
    // The fixture's constructor made the folder, so it is taken away again before the scan.
    fs::remove_all(f.path);
    f.scan();
    EXPECT_EQ(f.entries(REPLIST_REMOTE_TEMPLATE_TARGETS),
              std::vector<std::string>{"Personal Remote Templates/ Save as new Template.. = 15"});
}

// Blanks around the name are trimmed, slashes, backslashes and control characters become
// underscores, and a name that is empty or only dots falls back to "Template". A name in use gets
// " #1", " #2" and so on.
TEST(RemoteSetFile, NewTemplatesAreNamedAfterTheTemplateAndNeverTakeANameInUse) {
    TemplateFolder f;
    f.file("Taken.vrt", {}); // on disk, not listed (no records)
    f.scan();
    // The order of the cases matters, as each file stays in the folder and pushes later ones to
    // the next number. "Pads" is asked for three times before anything is saved, so unsaved nodes
    // have to count as names in use as well as files on disk. The 18-character name is already cut
    // to 16 by the record builder.
    struct Case {
        std::string templateName;
        std::string fileName;
    } cases[] = {
        {"  Pads  ", "Pads.vrt"},
        {"Pads", "Pads #1.vrt"},
        {" Pads", "Pads #2.vrt"},
        {"Taken", "Taken #1.vrt"},
        {"../../etc/x", ".._.._etc_x.vrt"},
        {"a\\b\x01"
         "c",
         "a_b_c.vrt"},
        {"", "Template.vrt"},
        {"                ", "Template #1.vrt"},
        {"..", "Template #2.vrt"},
        {".", "Template #3.vrt"},
        {"0123456789ABCDEFGH", "0123456789ABCDEF.vrt"},
    };
    for (const Case& c : cases) {
        CMidiMemoryQueue q;
        fill(q, templateRecords(7, c.templateName));
        CRemoteSetFile* made = f.location->saveNewTemplates(q);
        ASSERT_NE(made, nullptr) << c.templateName;
        EXPECT_EQ(made->name(), c.fileName);
        EXPECT_EQ(made->filePath(), f.path + "/" + c.fileName);
        EXPECT_TRUE(made->isModified());
        EXPECT_EQ(blocksOf(made->records()), blocksOf(q));
    }
    // Written by the next save, which lists them.
    EXPECT_TRUE(f.entries(REPLIST_REMOTE_TEMPLATE_FILES).empty());
    // Saving the location saves the modified files below it; only then do they join the list, one
    // per case.
    EXPECT_TRUE(f.location->save());
    EXPECT_EQ(f.entries(REPLIST_REMOTE_TEMPLATE_FILES).size(), std::size(cases));
    for (const Case& c : cases)
        EXPECT_EQ(fs::file_size(f.path + "/" + c.fileName), 2268u) << c.fileName;
    // The unlisted file was avoided by name, so its zero bytes must be untouched.
    EXPECT_EQ(fs::file_size(f.path + "/Taken.vrt"), 0u);
    EXPECT_FALSE(fs::exists(testsupport::root() + "/etc"));

    // Only the folder's own action makes files, and only from template records.
    CMidiMemoryQueue knobs;
    fill(knobs, {knobRecord(7, 1)});
    // An unknown action number must do nothing, and the right action must refuse a queue that
    // holds only a knob record.
    f.location->trigger(9, 7, 0, &knobs);
    f.location->trigger(CFileFolderNode::kActionSaveNewTemplates, 7, 0, &knobs);
    // The files made above plus the folder's one action: neither trigger added a file.
    EXPECT_EQ(f.entries(REPLIST_REMOTE_TEMPLATE_TARGETS).size(), std::size(cases) + 1);
}

// A failed save must leave both the old bytes on disk and the new records in memory. Because the
// modified flag stays set, the same save works once the file may be written again.
TEST(RemoteSetFile, SaveThatCannotWriteKeepsTheOldFileAndStaysModified) {
    TemplateFolder f;
    CMidiMemoryQueue old;
    fill(old, templateRecords(0, "Old"));
    const Bytes oldImage = CRemoteSetFile::buildImage(old);
    f.file("Kept.vrt", oldImage);
    ::chmod((f.path + "/Kept.vrt").c_str(), 0444);
    // Mode 0444 still allows reading, so the scan lists the file and only the save is blocked.
    f.scan();
    auto* file = dynamic_cast<CRemoteSetFile*>(f.location->childByName("Kept.vrt"));
    ASSERT_NE(file, nullptr);

    file->clearData();
    fill(file->records(), templateRecords(0, "New"));
    file->setModified();
    EXPECT_FALSE(file->save());
    EXPECT_TRUE(file->isModified());
    EXPECT_EQ(readFile(f.path + "/Kept.vrt"), oldImage);

    ::chmod((f.path + "/Kept.vrt").c_str(), 0644);
    EXPECT_TRUE(file->save());
    EXPECT_FALSE(file->isModified());
    EXPECT_NE(readFile(f.path + "/Kept.vrt"), oldImage);
}
