/*
 * Feeds the model the events and messages that a librarian or a device would send, and checks what
 * it does in response. Input enters through repositoryEvent, routeMidi, setLatencyCompensation or
 * addRecentPatch; results are read from the messages the rig's device has recorded, from the
 * latency state, from parameter values or from the recent patch list. The local fakes hold
 * template files and folders in memory, so a load or save can be followed record by record. Since
 * the rig keeps collecting sent messages, tests that inspect them clear the list first.
 */
#include "model/InternalParameterFactory.h"
#include "model/MidiMemoryQueue.h"
#include "model/ParameterInstance.h"
#include "model/RemoteTemplateStore.h"
#include "model/ValueList.h"
#include "model/tests/ModelRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Makes a fake dump in which only byte 20 varies with the mark, so two patches of one length are
// equal exactly when their marks are.
Bytes patch(uint8_t mark, size_t length = 524) {
    Bytes b(length, 0x11);
    b[0] = 0xF0;
    b[20] = mark;
    return b;
}

// Copies the entries out in index order, which is newest first, so that whole patches can be
// compared.
std::vector<Bytes> recentOf(CRemoteDevice& model, int part) {
    std::vector<Bytes> out;
    for (int i = 0; i < model.getRecentPatchCount(part); ++i) {
        int length = 0;
        const uint8_t* d = model.getRecentPatch(part, i, &length);
        out.emplace_back(d, d + length);
    }
    return out;
}

// Templates whose record carries the template number and the store's marker in byte 9.
struct MarkedTemplates : CRemoteTemplateStore {
    // Pushes two records per template, 28 and 65 bytes long, both with the template number in byte
    // 7. The save checks count on exactly these two.
    void writeTemplate(CMidiQueue* queue, int t) override {
        Bytes record(28, 0);
        record[0] = 0xF0;
        record[7] = uint8_t(t);
        record[9] = 'T';
        record[27] = 0xF7;
        queue->push(record.data(), uint32_t(record.size()), 0, 2);
        Bytes knob(65, 0);
        knob[0] = 0xF0;
        knob[7] = uint8_t(t);
        queue->push(knob.data(), uint32_t(knob.size()), 0, 2);
    }
};

struct TemplatesFactory : CInternalParameterFactory {
    CRemoteTemplateStore* makeRemoteTemplates(CRemoteDevice*) override { return new MarkedTemplates(); }
};

// An in-memory file. getMidiInput returns the same queue that copyDataTo reads, so whatever the
// model pushes there becomes the file's content at once; old records go away only through
// clearData.
struct TemplateFile : CRemoteTemplateFile {
    void clearData() override { data.clear(); }
    void copyDataTo(CMidiQueue* queue) override { data.copyAllTo(queue, -1); }
    void setModified() override { modified = true; }
    CMidiQueue* getMidiInput() override { return &data; }
    CMidiMemoryQueue data;
    bool modified = false;
};

struct TemplateFolder : CTriggeredAction {
    void trigger(int code, int flag, int argument, void* object) override {
        calls.push_back(std::to_string(code) + " " + std::to_string(flag) + " " + std::to_string(argument));
        // Counted during the call, as the queue need not exist once trigger returns. The void
        // pointer carries no type, so this cast is right only while the caller passes a
        // CMidiMemoryQueue.
        if (auto* queue = static_cast<CMidiMemoryQueue*>(object)) queued = queue->count();
    }
    std::vector<std::string> calls;
    size_t queued = 0;
};

// Builds the 75-byte reply that carries 32 bytes of the version area, low nibble first.
Bytes versionReply(int end, const uint8_t* bytes, uint8_t kind = 0x15) {
    Bytes m(75, 0);
    const uint8_t head[] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, kind};
    std::memcpy(m.data(), head, sizeof head);
    // The block number is end / 32, split into a multiple of four and a remainder: end 32 gives 0
    // and 1, end 64 gives 0 and 2, end 128 would give 1 and 0.
    m[7] = uint8_t((end >> 5) >> 2);
    m[8] = uint8_t((end >> 5) & 3);
    // Two nibbles per byte keep the data below 0x80, as MIDI requires inside a system exclusive
    // message. The letter 'x' (0x78) becomes 0x08, 0x07. The data fills bytes 9 to 72, and byte 73
    // stays zero.
    for (int i = 0; i < 32; ++i) {
        m[9 + 2 * i] = bytes[i] & 0x0F;
        m[9 + 2 * i + 1] = bytes[i] >> 4;
    }
    m[74] = 0xF7;
    return m;
}

} // namespace

TEST(RecentPatches, TheTenLastLoadedOfAPart) {
    CRemoteDevice model;
    model.addRecentPatch(2, patch(1).data(), 524);
    model.addRecentPatch(2, patch(1).data(), 524);
    EXPECT_EQ(model.getRecentPatchCount(2), 1) << "the same patch twice is one entry";
    for (uint8_t m = 2; m <= 5; ++m)
        model.addRecentPatch(2, patch(m).data(), 524);
    // Entry 4 is patch 1: loading it again brings it to the front.
    model.addRecentPatch(2, patch(1).data(), 524);
    std::vector<Bytes> recent = recentOf(model, 2);
    ASSERT_EQ(recent.size(), 5u);
    EXPECT_EQ(recent[0], patch(1));
    EXPECT_EQ(recent[1], patch(5));
    EXPECT_EQ(recent[4], patch(2));

    // The list stood at 1, 5, 4, 3, 2. Seven more patches make twelve different ones, so the two
    // oldest, 3 and 2, fall out and 4 is left in the last place.
    for (uint8_t m = 6; m <= 12; ++m)
        model.addRecentPatch(2, patch(m).data(), 524);
    recent = recentOf(model, 2);
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent[0], patch(12));
    EXPECT_EQ(recent[9], patch(4)) << "an eleventh different patch drops the oldest";

    // A short dump keeps its own length; what no entry can hold is refused.
    model.addRecentPatch(3, patch(7, 267).data(), 267);
    int length = 0;
    ASSERT_NE(model.getRecentPatch(3, 0, &length), nullptr);
    EXPECT_EQ(length, 267);
    const Bytes tooLong = patch(8, 600);
    // Four refusals follow: a dump that is too long, part numbers just outside 0 to 15 on either
    // side, and a null pointer. The count for part 3 must stay at 1.
    model.addRecentPatch(3, tooLong.data(), 600);
    model.addRecentPatch(16, patch(9).data(), 524);
    model.addRecentPatch(-1, patch(9).data(), 524);
    model.addRecentPatch(3, nullptr, 524);
    EXPECT_EQ(model.getRecentPatchCount(3), 1);
    EXPECT_EQ(model.getRecentPatch(3, 1, &length), nullptr);
    EXPECT_EQ(model.getRecentPatch(16, 0, &length), nullptr);
}

TEST(LibrarianEvents, RemoteTemplateFilesLoadAndSave) {
    TemplatesFactory factory;
    ModelRig rig(0, /*start=*/false);
    CRemoteDevice& model = *rig.model;
    model.setInternalParameterFactory(&factory);
    model.initialize();
    rig.param("Remote Templates/Selected Template")->setValue(0, 5, false);

    // The nodes are only addresses used as keys. They point at plain ints, so nothing may look
    // inside them; the two maps of the fake librarian decide whether a node counts as a file, a
    // folder or neither.
    int fileNode = 0, folderNode = 0, otherNode = 0;
    auto* file = reinterpret_cast<CRepositoryNode*>(&fileNode);
    auto* folderAction = reinterpret_cast<CRepositoryNode*>(&folderNode);
    auto* other = reinterpret_cast<CRepositoryNode*>(&otherNode);
    TemplateFile stored;
    TemplateFolder folder;
    rig.librarian->templateFiles[file] = &stored;
    rig.librarian->templateFolders[folderAction] = &folder;

    // Loading: every template record lands in the selected slot, other messages pass unchanged.
    for (size_t length : {28u, 27u, 65u, 30u}) {
        // Lengths 28, 27 and 65 count as template records, so their byte 7 changes from 9 to the
        // selected 5. The 30-byte message keeps its 9.
        Bytes record(length, 0x01);
        record[0] = 0xF0;
        record[7] = 9;
        record[length - 1] = 0xF7;
        stored.data.push(record.data(), uint32_t(length), 0, 2);
    }
    rig.clearSent();
    // Event 13 loads from a file, 14 saves into one and 15 saves into a folder. The second
    // argument is the id under which the parameters were attached, 6 for loading and 7 for saving.
    model.repositoryEvent(13, 6, 0, file);
    ASSERT_EQ(rig.device()->sent.size(), 4u);
    EXPECT_EQ(rig.device()->sent[0][7], 5);
    EXPECT_EQ(rig.device()->sent[1][7], 5);
    EXPECT_EQ(rig.device()->sent[2][7], 5);
    EXPECT_EQ(rig.device()->sent[3][7], 9) << "not a template record";
    EXPECT_EQ(stored.data.count(), 4u) << "the file keeps its records";

    // Saving into the file: its records are replaced by the selected template's.
    model.repositoryEvent(14, 7, 0, file);
    EXPECT_TRUE(stored.modified);
    // Four records were in the file before; a count of two shows that they were cleared first and
    // not added to.
    ASSERT_EQ(stored.data.count(), 2u);
    RecordingQueue written;
    stored.data.copyAllTo(&written, -1);
    EXPECT_EQ(written.messages[0][7], 5);
    EXPECT_EQ(written.messages[0][9], 'T');

    // Saving as a new file of a folder.
    rig.librarianLog.calls.clear();
    model.repositoryEvent(15, 7, 0, folderAction);
    EXPECT_EQ(folder.calls, std::vector<std::string>{"10 7 0"});
    EXPECT_EQ(folder.queued, 2u);
    EXPECT_TRUE(rig.librarianLog.has("saveModified"));

    // Nodes of another kind do nothing.
    rig.clearSent();
    stored.modified = false;
    for (int event : {13, 14, 15})
        model.repositoryEvent(event, 6, 0, other);
    // Here the nodes are known but of the wrong kind: a file for the folder event and a folder for
    // the file event.
    model.repositoryEvent(15, 7, 0, file);
    model.repositoryEvent(13, 6, 0, folderAction);
    EXPECT_TRUE(rig.device()->sent.empty());
    EXPECT_FALSE(stored.modified);
    // The single call is the one from the earlier save.
    EXPECT_EQ(folder.calls.size(), 1u);
}

TEST(LibrarianEvents, AStallingSyncResendsTheCableNumbers) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    rig.clearSent();
    model.repositoryEvent(34, 0, 0, nullptr);
    std::vector<Bytes> expected;
    // The expected bytes come from each parameter's own sendMidi, so the test fixes which messages
    // are sent and in what order without spelling out their content. A fresh queue per name proves
    // that each yields exactly one message.
    for (const char* name :
         {"Global USB/Output Sounddump Cable Number", "Global USB/Output MIDI Data Cable Number",
          "Global USB/Output Panel Data Cable Number"}) {
        RecordingQueue own;
        rig.param(name)->getInstance(0)->sendMidi(&own);
        ASSERT_EQ(own.messages.size(), 1u) << name;
        expected.push_back(own.messages[0]);
    }
    EXPECT_EQ(rig.device()->sent, expected);
}

TEST(LibrarianEvents, LatencyGoesToThePartsOnAnalogOutputs) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    PartLatencyState& latency = rig.device()->getPartLatency();
    CParameter* select2 = rig.param("Multi Part Parameter/Output Select Control2");
    CParameter* select3 = rig.param("Multi Part Parameter/Output Select Control3");
    // The two selections are set to opposite kinds of output for each part, so the result reveals
    // which of them was consulted. At first it is the second control: odd parts have it on 3, an
    // analog output, and are enabled.
    for (int part = 0; part < 16; ++part) {
        select2->setValue(part, part % 2 ? 3 : 10, false); // "Out2 L" or "USB1 L+R"
        select3->setValue(part, part % 2 ? 10 : 3, false);
    }
    ASSERT_TRUE(select2->isEnabled(0));
    model.setLatencyCompensation(12, 0);
    EXPECT_EQ(latency.value.load(), 12);
    for (int part = 0; part < 16; ++part) {
        EXPECT_EQ(latency.enabled[part].load(), part % 2) << part;
        EXPECT_EQ(latency.pending[part].load(), 1);
        // Cleared by hand so that the next call has to raise it again.
        latency.pending[part] = 0;
    }
    // Unchanged, every part's message is due again all the same.
    model.setLatencyCompensation(12, 0);
    EXPECT_EQ(latency.pending[7].load(), 1);

    // With the USB configuration the second selection is enabled for part 0 no more.
    rig.param("Global USB/Orvix Control USB IO Configuration")->setValue(0, 1, true);
    ASSERT_FALSE(select2->isEnabled(0));
    // With the second control disabled the third one counts, and the picture flips: part 0 has it
    // on 3 and is enabled, part 1 has it on 10 and is not.
    model.setLatencyCompensation(20, 0);
    EXPECT_EQ(latency.enabled[0].load(), 1);
    EXPECT_EQ(latency.enabled[1].load(), 0);

    // The latency reference belongs to the device object, so it must not be read after this; the
    // last call only has to return.
    rig.model->disconnectHardware();
    model.setLatencyCompensation(30, 0); // no device object: nothing to tell
}

// The compact model numbers its outputs "Out1 L", "Out1 L+R", "Out1 R", then the USB outputs: a
// part on "USB1 L+R" (4) or "USB3 R" (11) is not delayed, one on "Out1 L+R" (1) is.
TEST(LibrarianEvents, OnTheCompactModelLatencyGoesToItsOneAnalogPairOnly) {
    ModelRig rig(1);
    PartLatencyState& latency = rig.device()->getPartLatency();
    CParameter* select2 = rig.param("Multi Part Parameter/gl Output Select Control2");
    ASSERT_NE(select2, nullptr);
    ASSERT_TRUE(select2->isEnabled(0));
    // Output 3 is the edge case: here it is the first USB output, directly after the analog
    // numbers 0 to 2, while on the full model 3 is still analog.
    const int outputs[] = {4, 1, 11, 3};
    for (int part = 0; part < 4; ++part)
        select2->setValue(part, outputs[part], false);
    rig.model->setLatencyCompensation(12, 0);
    const int expected[] = {0, 1, 0, 0};
    for (int part = 0; part < 4; ++part)
        EXPECT_EQ(latency.enabled[part].load(), expected[part]) << "output " << outputs[part];
}

TEST(LibrarianEvents, TheVersionReplyArrivesInTwoBlocks) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    // The text runs from byte 14 to byte 34 and so crosses the block border at 32: 13 characters
    // of version, the 'z' and seven of the 'y' bytes, 21 in all.
    uint8_t area[64] = {};
    std::memset(area, 'x', 14);
    std::memcpy(area + 14, "5.2.0.01 beta", 13);
    std::memset(area + 28, 'y', 36); // runs past byte 35, which ends the text
    area[27] = 'z';
    CParameter* os = rig.param("Internal System Info/NXOS Version String");
    auto send = [&](const Bytes& m) { model.routeMidi(m.data(), int(m.size()), false, 0, 0); };

    rig.clearSent();
    send(versionReply(32, area));
    ASSERT_EQ(rig.device()->sent.size(), 1u);
    // The bytes 0x00, 0x02 before the end name block 2, in the same form versionReply uses for end
    // 64.
    EXPECT_EQ(rig.device()->sent[0], (Bytes{0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x3B, 0x00, 0x02, 0xF7}))
        << "the second block is asked for";
    EXPECT_EQ(os->getValue(0), 0);
    // A block number that is too high, a different kind byte and a message one byte short must all
    // be ignored, and none of them may spoil the first block already received.
    send(versionReply(96, area + 32)); // no such block
    Bytes wrongKind = versionReply(64, area + 32, 0x16);
    send(wrongKind);
    Bytes shorter = versionReply(64, area + 32);
    shorter.pop_back();
    send(shorter);
    EXPECT_EQ(os->getValue(0), 0);
    send(versionReply(64, area + 32));
    EXPECT_EQ(os->getValue(0), 1);
    // The text becomes entry 1 of the value list, and the parameter moves from 0 to 1 to show it.
    EXPECT_EQ(os->getValueList(0)->textAt(1), "5.2.0.01 betazyyyyyyy");
    EXPECT_EQ(rig.param("Internal System Info/NXOS Version Mismatch")->getValue(0), 1);
}
