/*
 * Follows a model's state through saving and loading. A save packs messages as blocks of one
 * chunk: an automation block, a multi dump, a single dump for each part, then the performance
 * controls. A load resets the links and section locks and only queues the blocks it accepts,
 * leaving the parameters as they were; a later save sends what is still pending to the device.
 * Automation bindings are taken over or ignored depending on the mapping settings. The helpers
 * turn chunks and queues into byte vectors, so that whole messages can be compared.
 */
#include "model/MidiMessage.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/SingleDump.h"
#include "model/tests/ModelFakes.h"
#include "model/tests/Recorders.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The row and both mapping settings are set before initialize, as the bindings a model starts with
// differ with them: the tests count 24 in one case and 668 in another.
std::unique_ptr<CRemoteDevice> startedModel(const ModelDescriptor* row, bool mapping = false,
                                            bool mappingOffHost = false) {
    auto model = std::make_unique<CRemoteDevice>();
    model->setModelDescriptor(row);
    model->setUseParameterMapping(mapping);
    model->setMappingOffHost(mappingOffHost);
    addStatusParameters(*model);
    model->initialize();
    return model;
}

// Unpacks a chunk through a memory queue, and the recording queue then receives one message for
// each block, empty blocks included.
std::vector<Bytes> blocksOfChunk(const uint8_t* chunk, uint32_t length) {
    CMidiMemoryQueue q;
    EXPECT_TRUE(q.readBlob(chunk, length));
    RecordingQueue out;
    q.copyAllTo(&out, -1);
    return out.messages;
}

// The reverse of blocksOfChunk. The buffer takes its size from blobSize once all blocks are
// pushed, so it has to be asked for after the last push.
Bytes chunkOf(const std::vector<Bytes>& blocks) {
    CMidiMemoryQueue q;
    for (const Bytes& b : blocks)
        q.push(b.data(), uint32_t(b.size()), 0, 2);
    Bytes out(q.blobSize());
    q.writeBlob(out.data(), out.size());
    return out;
}

std::vector<Bytes> pendingOf(CRemoteDevice& model) {
    RecordingQueue out;
    model.getStateQueue().copyAllTo(&out, -1);
    return out.messages;
}

// Recomputes the checksum in a copy. If that changes no byte, the dump already carried the right
// one.
bool checksumsValid(const Bytes& dump) {
    Bytes fixed = dump;
    fixSingleDumpChecksum(fixed.data(), int(fixed.size()));
    return fixed == dump;
}

// Names and part numbers stand for the instances, because pointers would differ between two models
// even where the bindings are the same.
std::map<int, std::pair<std::string, int>> bindings(CVSTAutomation& map) {
    std::map<int, std::pair<std::string, int>> out;
    for (int i = 0; i < CVSTAutomation::kSlots; ++i)
        if (CParameterInstance* instance = map.getInstance(i))
            out[i] = {instance->getParameter()->buildPathName(), instance->getPart()};
    return out;
}

TEST(StateChunk, FullModelSavesAndAnotherQueuesIt) {
    auto saver = startedModel(&kModelTable[0]);
    // A value unlike the 127 that a fresh model has for this part, so the loader's unchanged 127
    // further down shows that loading applied nothing.
    saver->findParameter("Filter 1/Cutoff")->setValue(5, 33, false);
    uint8_t* chunk = nullptr;
    const uint32_t length = saver->saveState(&chunk);
    ASSERT_NE(chunk, nullptr);
    std::vector<Bytes> blocks = blocksOfChunk(chunk, length);
    const auto& controls = saver->getPerformanceControls();
    // Index 0 is the automation block, 1 the multi dump, 2 to 17 the parts' dumps, and the
    // controls start at 18.
    ASSERT_EQ(blocks.size(), 1 + 1 + 16 + controls.size());
    EXPECT_TRUE(blocks[0].empty()) << "mapping off: no automation block";
    ASSERT_EQ(blocks[1].size(), 267u);
    EXPECT_EQ(blocks[1][6], 0x11);
    for (int part = 0; part < 16; ++part) {
        const Bytes& dump = blocks[size_t(2 + part)];
        ASSERT_EQ(dump.size(), 524u);
        EXPECT_EQ(dump[5], 0x10);
        EXPECT_EQ(dump[7], 0x00);
        EXPECT_EQ(dump[8], part);
        EXPECT_TRUE(checksumsValid(dump)) << part;
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        RecordingQueue own;
        controls[i]->sendMidi(&own);
        EXPECT_EQ(blocks[18 + i], own.messages.at(0)) << i;
    }
    // Copied before the second save, so the comparison does not depend on what that save does with
    // the first buffer.
    const Bytes first(chunk, chunk + length);
    uint8_t* again = nullptr;
    EXPECT_EQ(saver->saveState(&again), length);
    EXPECT_EQ(Bytes(again, again + length), first) << "the next save makes the same chunk in a new buffer";

    // Extra blocks: the "Shardline" parameter message and a neighbour of it.
    const Bytes shardline{0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x6F, 0x00, 0x7E, 0x05, 0xF7};
    // Differs from the message above only in byte 8, 0x7D against 0x7E, so a filter that looked at
    // less than that byte would drop this one as well.
    const Bytes neighbour{0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x6F, 0x00, 0x7D, 0x05, 0xF7};
    std::vector<Bytes> withExtras = blocks;
    withExtras.insert(withExtras.begin() + 2, shardline);
    withExtras.push_back(neighbour);
    const Bytes loaded = chunkOf(withExtras);

    auto loader = startedModel(&kModelTable[0]);
    CParameter* link = loader->findParameter("OrvixControl Links/Filter Link");
    ASSERT_FALSE(loader->getSectionParameters().empty());
    CParameter* lock = loader->getSectionParameters().front();
    // Both are moved off 0 first, as otherwise the zeros expected after the load would prove no
    // reset.
    link->setPosition(2, 1, false);
    lock->setPosition(9, 1, false);
    EXPECT_EQ(loader->loadState(loaded.data(), uint32_t(loaded.size())), loaded.size());
    EXPECT_EQ(link->getPosition(2), 0);
    EXPECT_EQ(lock->getPosition(9), 0);
    EXPECT_EQ(loader->findParameter("Filter 1/Cutoff")->getValue(5), 127) << "nothing is applied here";

    std::vector<Bytes> pending = pendingOf(*loader);
    // With 226 controls the chunk holds 246 blocks, the two extras included. Leaving out the
    // automation block and the "Shardline" message gives 244, which is 1 + 16 + 226 + 1.
    ASSERT_EQ(pending.size(), 1 + 16 + controls.size() + 1) << "no automation block, no Shardline message";
    EXPECT_EQ(pending[0], blocks[1]);
    for (int part = 0; part < 16; ++part) {
        Bytes expected = blocks[size_t(2 + part)];
        // Loading changes byte 10 of each single dump, so the expected copy gets the same byte and
        // then a new checksum. In the other order the checksum would belong to the old byte.
        expected[10] = 0x20;
        fixSingleDumpChecksum(expected.data(), 524);
        EXPECT_EQ(pending[size_t(1 + part)], expected) << part;
    }
    EXPECT_EQ(pending[17 + controls.size()], neighbour);
    EXPECT_EQ(loader->getStateQueueSize(), loader->getStateQueue().totalBytes());
    EXPECT_FALSE(loader->getUseParameterMapping());
}

TEST(StateChunk, CompactChunkQueuesFourDumps) {
    auto compact = startedModel(&kModelTable[1]);
    uint8_t* chunk = nullptr;
    const uint32_t length = compact->saveState(&chunk);
    std::vector<Bytes> blocks = blocksOfChunk(chunk, length);
    size_t dumps = 0;
    // The comparison counts as 1 when true, so this adds up the blocks that have the length of a
    // single dump.
    for (const Bytes& b : blocks)
        dumps += b.size() == 524;
    EXPECT_EQ(dumps, 4u);

    auto full = startedModel(&kModelTable[0]);
    full->loadState(chunk, length);
    dumps = 0;
    for (const Bytes& b : pendingOf(*full))
        dumps += b.size() == 524;
    EXPECT_EQ(dumps, 4u) << "only the parts the chunk holds";
}

TEST(StateChunk, AutomationBindingsTravelWithTheStateFlag) {
    auto mapped = startedModel(&kModelTable[1], /*mapping=*/true);
    // A binding made by hand, so that the saved map differs from what a model with the same
    // settings starts with.
    mapped->getAutomation().bindParameter(4000, mapped->findParameter("Filter 1/Cutoff"), 2);
    const auto saved = bindings(mapped->getAutomation());
    ASSERT_EQ(saved.size(), 24u);
    uint8_t* chunk = nullptr;
    const uint32_t length = mapped->saveState(&chunk);
    // The bytes are copied so that both loads below read the same input, whatever becomes of the
    // saver's buffer.
    const Bytes copy(chunk, chunk + length);
    ASSERT_EQ(blocksOfChunk(chunk, length).at(0).at(0), 0xFF);

    // A host that forces mapping off takes the bindings and the mapped names.
    auto forcedOff = startedModel(&kModelTable[1], false, /*mappingOffHost=*/true);
    // This model starts with 668 bindings against the 24 saved, so equality after the load means
    // that the old ones were replaced and not merely added to.
    ASSERT_EQ(forcedOff->getAutomation().countBound(), 668);
    forcedOff->loadState(copy.data(), uint32_t(copy.size()));
    EXPECT_EQ(bindings(forcedOff->getAutomation()), saved);
    EXPECT_TRUE(forcedOff->getUseParameterMapping());
    EXPECT_TRUE(forcedOff->getAutomation().getStateFlag());

    // Mapping off by choice: the block is ignored, the list's bindings stay.
    auto listBound = startedModel(&kModelTable[1]);
    const auto before = bindings(listBound->getAutomation());
    listBound->loadState(copy.data(), uint32_t(copy.size()));
    EXPECT_EQ(bindings(listBound->getAutomation()), before);
    EXPECT_FALSE(listBound->getUseParameterMapping());
    EXPECT_FALSE(listBound->getAutomation().getStateFlag());
    // The at call throws on an empty message, so the loop also fails if an empty block had been
    // queued.
    for (const Bytes& b : pendingOf(*listBound))
        EXPECT_NE(b.at(0), 0xFF);
}

TEST(StateChunk, PendingStateIsRoutedBySavingAndABadChunkQueuesNothing) {
    CallLog log;
    RecordingDeviceFactory factory(log);
    factory.starts = true;
    CRemoteDevice model;
    model.setModelDescriptor(&kModelTable[1]);
    model.setDeviceObjectFactory(&factory);
    addStatusParameters(model);
    model.initialize();
    RecordingDeviceObject* device = factory.last;
    ASSERT_NE(device, nullptr);
    const std::vector<Bytes> initial = pendingOf(model);
    ASSERT_FALSE(initial.empty());
    // Start-up may already have sent messages to the device. Clearing both records leaves only
    // what the save below sends.
    device->sent.clear();
    device->ports.clear();
    uint8_t* chunk = nullptr;
    ASSERT_GT(model.saveState(&chunk), 0u);
    EXPECT_EQ(model.getStateQueue().count(), 0u);
    // Routed as host MIDI towards the device, where channels past the compact model's four parts
    // are dropped.
    std::vector<Bytes> routed;
    // Status bytes from 0x90 to 0xEF carry the channel in the low four bits: 0xB3 is kept, 0xB4 is
    // dropped, and a dump that starts with 0xF0 passes whatever its low bits are.
    for (const Bytes& message : initial)
        if (!(message[0] >= 0x90 && message[0] < 0xF0 && (message[0] & 0x0F) >= 4)) routed.push_back(message);
    // Makes sure that the filter dropped something; otherwise the next check would pass even if
    // the model dropped nothing.
    EXPECT_LT(routed.size(), initial.size());
    EXPECT_EQ(device->sent, routed);
    EXPECT_EQ(device->ports, std::vector<int>(routed.size(), 2));

    model.findParameter("OrvixControl Links/Vocoder Link")->setPosition(1, 1, false);
    model.loadState(chunk, 40); // cut short: its blocks no longer add up
    EXPECT_EQ(model.getStateQueue().count(), 0u);
    EXPECT_EQ(model.getStateQueueSize(), 0u);
    EXPECT_EQ(model.findParameter("OrvixControl Links/Vocoder Link")->getPosition(1), 0)
        << "the links are reset whatever the chunk holds";
    const uint8_t notABlob[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    // The whole length is reported as consumed although nothing could be read, so the return value
    // does not tell a caller whether the load succeeded.
    EXPECT_EQ(model.loadState(notABlob, sizeof notABlob), sizeof notABlob);
    EXPECT_EQ(model.loadState(nullptr, 0), 0u);
    EXPECT_EQ(model.getStateQueue().count(), 0u);
}

} // namespace
