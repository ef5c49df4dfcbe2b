/*
 * Builds MIDI message templates position by position and checks them in both directions. Going
 * out, a value set on a bound parameter, or a dump request, is rendered into bytes that a
 * recording queue keeps; coming in, match compares raw bytes with the template and writes the
 * decoded values into the mapped parameters of the addressed part. A template is finalized after
 * its last slot is added and before it sends or matches. The later tests cover templates with
 * shared bytes, refused slots and dumps told apart by length.
 */
#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/VSTAutomation.h"
#include "model/VSTAutomationObject.h"
#include "model/tests/Recorders.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;

// The status byte also carries the part in its low nibble, which is why three positions are
// enough: part 2, controller 74, value 100 becomes B2 4A 64.
void addControllerMessage(CMidiMessage& m, int statusKind) {
    m.addStructureByte(0, statusKind, 0);
    m.addStructureByte(1, mmStructure::ControllerId, 0);
    m.addStructureByte(2, mmStructure::Value, 0);
    m.finalize();
}

// F0 00 20 33 01, device id, page byte, part, controller id, value, F7
void addPageMessage(CMidiMessage& m, int page) {
    // These land at positions 1 to 4 and must match exactly on input, unlike the device id at
    // position 5.
    const int fixed[] = {0x00, 0x20, 0x33, 0x01};
    m.addStructureByte(0, mmStructure::SysexStart, 0);
    for (int i = 0; i < 4; ++i)
        m.addStructureByte(1 + i, mmStructure::Byte, fixed[i]);
    m.addStructureByte(5, mmStructure::DeviceId, 0);
    m.addStructureByte(6, mmStructure::Byte, page);
    m.addStructureByte(7, mmStructure::Part, 0);
    m.addStructureByte(8, mmStructure::ControllerId, 0);
    m.addStructureByte(9, mmStructure::Value, 0);
    m.addStructureByte(10, mmStructure::SysexEnd, 0);
    m.finalize();
}

// Owns the parameters through unique_ptr, so the raw pointers that add returns stay valid while
// the vector grows.
struct Parameters {
    std::vector<std::unique_ptr<CParameter>> all;
    CParameter* add(const char* name, int max = 127, bool perPart = true) {
        all.push_back(std::make_unique<CParameter>());
        all.back()->init(name, 0, max, 0, perPart, -1);
        return all.back().get();
    }
};

TEST(MidiMessage, ParameterSendsThroughItsTemplate) {
    CMidiMessage cc, page;
    addControllerMessage(cc, mmStructure::Controller);
    addPageMessage(page, 0x70);
    Parameters ps;
    CParameter* cutoff = ps.add("Cutoff");
    CParameter* attack = ps.add("Attack");
    RecordingQueue queue;
    cutoff->setMidiMessage(&cc);
    cutoff->setControllerIndex(74);
    cutoff->setMidiQueue(&queue);
    attack->setMidiMessage(&page);
    attack->setControllerIndex(5);
    attack->setMidiQueue(&queue);

    // Setting with true as the last argument is what makes the parameter send. The second message
    // puts part 0 at position 7, index 5 at position 8 and 64 as 0x40 at position 9; the device id
    // leaves as 0x10.
    cutoff->setValue(2, 100, true);
    attack->setValue(0, 64, true);
    EXPECT_EQ(queue.messages,
              (std::vector<Bytes>{{0xB2, 0x4A, 0x64},
                                  {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x70, 0x00, 0x05, 0x40, 0xF7}}));
    // The tag is not the part: both messages carry 2 although they were set for parts 2 and 0.
    EXPECT_EQ(queue.tags, (std::vector<int>{2, 2}));
}

TEST(MidiMessage, ControllerMessageDecodesIntoEveryMappedParameter) {
    CMidiMessage cc;
    addControllerMessage(cc, mmStructure::Controller);
    Parameters ps;
    CParameter* a = ps.add("A");
    CParameter* b = ps.add("B");
    CParameter* other = ps.add("Other");
    // This binding has to precede the mappings: a mapping hands its index only to a parameter that
    // already has this message as its own, which b has not.
    a->setMidiMessage(&cc);
    cc.getControllerIdSlot()->addMapping(&cc, 74, a);
    cc.getControllerIdSlot()->addMapping(&cc, 74, b);
    cc.getControllerIdSlot()->addMapping(&cc, 75, other);
    EXPECT_EQ(a->getInstance(0)->getControllerIndex(), 74); // its own message: index taken
    EXPECT_EQ(b->getInstance(0)->getControllerIndex(), 0);

    // 0xB3 addresses part 3 and 0x4A is 74, so a and b take 0x10 = 16 while the parameter mapped
    // to 75 stays at 0.
    const Bytes in{0xB3, 0x4A, 0x10};
    ASSERT_TRUE(cc.match(in.data(), 3, true));
    EXPECT_EQ(a->getValue(3), 16);
    EXPECT_EQ(b->getValue(3), 16);
    EXPECT_EQ(other->getValue(3), 0);
    EXPECT_EQ(a->getInstance(3)->getAuxValue(), 0); // only parameter slots record the unit's value

    // Indirect: enabled parameters get a deferred host report, disabled ones are skipped.
    CVSTAutomation automation;
    CVSTAutomationObject slot;
    slot.setOwner(&automation);
    a->getInstance(3)->setAutomationSlot(&slot);
    b->getInstance(3)->setEnabled(false);
    // A new value is needed to tell the outcomes apart: a moves on to 0x20, while the disabled b
    // keeps the 16 from the first match.
    const Bytes again{0xB3, 0x4A, 0x20};
    ASSERT_TRUE(cc.match(again.data(), 3, false));
    EXPECT_EQ(a->getValue(3), 0x20);
    EXPECT_TRUE(automation.isQueued(&slot));
    EXPECT_EQ(b->getValue(3), 16);
}

TEST(MidiMessage, MessagesThatDoNotFitAreRefused) {
    CMidiMessage cc, page;
    addControllerMessage(cc, mmStructure::Controller);
    addPageMessage(page, 0x70);
    Parameters ps;
    CParameter* p = ps.add("P");
    cc.getControllerIdSlot()->addMapping(&cc, 5, p);
    page.getControllerIdSlot()->addMapping(&page, 5, p);
    struct Case {
        CMidiMessage* message;
        Bytes data;
    } cases[] = {
        {&cc, {0xC0, 0x05}},       // wrong length
        {&cc, {0xD0, 0x05, 0x10}}, // wrong status nibble
        {&cc, {0xB0, 0x85, 0x10}}, // controller id above 127
        {&page, {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x71, 0x00, 0x05, 0x40, 0xF7}}, // other page
        // The value is decodable, but the end byte that follows it in slot order is wrong.
        {&page, {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x70, 0x00, 0x05, 0x40, 0x00}},
    };
    // Matching has to check the complete message before it writes a value; one that stored while
    // walking the slots would leave 0x40 behind in the last case.
    for (const Case& c : cases) {
        EXPECT_FALSE(c.message->match(c.data.data(), int(c.data.size()), true));
        EXPECT_EQ(p->getValue(0), 0) << "a message that does not match changed a parameter";
    }
    const Bytes ok{0xF7, 0x00, 0x20, 0x33, 0x01, 0x55, 0x70, 0x00, 0x05, 0x40, 0xF7}; // F7 start, any id
    EXPECT_TRUE(page.match(ok.data(), int(ok.size()), true));
    EXPECT_EQ(p->getValue(0), 0x40);
}

// A dump-like message: one byte of part bits shared by seven parameters (mask 1, shifts 0..6), a
// byte of its own for a volume, and a fixed part number.
struct BitsDump {
    Parameters ps;
    CMidiMessage m;
    CParameter* bits[7];
    CParameter* volume;
    // Position 2 is added seven times, once for each bit, so slots may share a position. The Part
    // slot at position 1 decides whose values are sent or written.
    BitsDump() {
        m.setName("Bits");
        m.addStructureByte(0, mmStructure::SysexStart, 0);
        m.addStructureByte(1, mmStructure::Part, 0);
        for (int i = 0; i < 7; ++i) {
            bits[i] = ps.add("Bit", 1);
            EXPECT_TRUE(m.addParameterByte(2, bits[i], -1, 1, i));
        }
        volume = ps.add("Volume");
        m.addParameterByte(3, volume, -1, 127, 0);
        m.addStructureByte(4, mmStructure::SysexEnd, 0);
        m.finalize();
    }
};

TEST(MidiMessage, SharedBytesCarryOnlyEnabledParameters) {
    BitsDump d;
    for (int i = 0; i < 7; ++i)
        d.bits[i]->setValue(5, 1, false);
    // Seven set bits would give 0x7F; without bit 3 (0x08) the shared byte is 0x77.
    d.bits[3]->getInstance(5)->setEnabled(false);
    d.volume->setValue(5, 99, false);
    RecordingQueue queue;
    d.m.sendDump(&queue, 5);
    ASSERT_EQ(queue.messages.size(), 1u);
    EXPECT_EQ(queue.messages[0], (Bytes{0xF0, 5, 0x77, 99, 0xF7}));

    Bytes stored{0xF0, 5, 0x00, 0x00, 0xF7};
    // Patches one parameter into an existing dump: bit 6 adds 0x40, and the volume byte stays 0
    // although the volume of part 5 is 99.
    d.m.writeParameterInto(stored.data(), int(stored.size()), d.bits[6]->getInstance(5));
    EXPECT_EQ(stored, (Bytes{0xF0, 5, 0x40, 0x00, 0xF7}));

    // 0x05 is binary 101, so bits 0 and 2 are set and bit 1 is clear, all for part 9.
    const Bytes in{0xF0, 9, 0x05, 0x21, 0xF7};
    ASSERT_TRUE(d.m.match(in.data(), int(in.size()), true));
    EXPECT_EQ(d.bits[0]->getValue(9), 1);
    EXPECT_EQ(d.bits[1]->getValue(9), 0);
    EXPECT_EQ(d.bits[2]->getValue(9), 1);
    EXPECT_EQ(d.volume->getValue(9), 0x21);
    EXPECT_EQ(d.volume->getInstance(9)->getAuxValue(), 0x21);
}

TEST(MidiMessage, SlotsTheTemplateCannotHoldAreRefused) {
    Parameters ps;
    CParameter* p = ps.add("P");
    CMidiMessage m;
    // Positions run from 0 to kMaxPositions - 1, so this is the first one past the end. The
    // refusals below cover a negative position, an unknown kind, a shift beyond the byte and a
    // missing parameter.
    EXPECT_EQ(m.addStructureByte(CMidiMessage::kMaxPositions, mmStructure::Byte, 1), nullptr);
    EXPECT_EQ(m.addStructureByte(-1, mmStructure::Byte, 1), nullptr);
    EXPECT_EQ(m.addStructureByte(3, 10, 1), nullptr);
    EXPECT_FALSE(m.addParameterByte(5000, p, -1, 127, 0));
    EXPECT_FALSE(m.addParameterByte(2, p, -1, 1, 40));
    EXPECT_FALSE(m.addParameterByte(2, nullptr, -1, 1, 0));
    // The length follows from the highest position, not from the number of slots: a single slot at
    // the last position gives the full length, and the refused calls have left nothing behind.
    EXPECT_NE(m.addStructureByte(CMidiMessage::kMaxPositions - 1, mmStructure::SysexEnd, 0), nullptr);
    m.finalize();
    EXPECT_EQ(m.getLength(), CMidiMessage::kMaxPositions);
    EXPECT_EQ(m.getStructureSlots().size(), 1u);
    EXPECT_TRUE(m.getParameterSlots().empty());
}

TEST(MidiMessage, DumpTemplatesStampTheirFormatAndMatchOnlyTheirLength) {
    Parameters ps;
    CMidiMessage nx, c;
    nx.setName("OrvixNX_Singledump");
    c.setName("OrvixC_Singledump");
    for (CMidiMessage* m : {&nx, &c}) {
        m->addStructureByte(0, mmStructure::SysexStart, 0);
        // The end slot fixes the length at its position plus one: 523 gives 524 bytes and 266
        // gives 267. The parameter slot is added after it, so slots need not be added in order of
        // position.
        m->addStructureByte(m == &nx ? 523 : 266, mmStructure::SysexEnd, 0);
        m->addParameterByte(10, ps.add("X"), -1, 127, 0);
        m->finalize();
    }
    RecordingQueue queue;
    nx.sendDump(&queue, 0);
    c.sendDump(&queue, 0);
    ASSERT_EQ(queue.messages.size(), 2u);
    EXPECT_EQ(queue.messages[0].size(), 524u);
    // No slot covers position 9 in either template, so the 12 and the 7 are put there by the
    // message itself.
    EXPECT_EQ(queue.messages[0][9], 12);
    EXPECT_EQ(queue.messages[1].size(), 267u);
    EXPECT_EQ(queue.messages[1][9], 7);
    EXPECT_FALSE(c.match(queue.messages[0].data(), 524, true));
    EXPECT_FALSE(nx.match(queue.messages[1].data(), 267, true));
    EXPECT_TRUE(nx.match(queue.messages[0].data(), 524, true));
}

} // namespace
