// The patch name field's part drop in the plug-in's own editor (the full model with its shipped
// descriptions and editor): a part's name dropped on another part's name copies the whole sound,
// the parameters of shared bytes (the filter's cutoff and resonance) too, and puts the dump at the
// front of the target's recent patches; a refused drop changes neither.
#include "editor/ENameEdit.h"
#include "editor/EViewManager.h"
#include "model/MidiMessage.h"
#include "model/MidiQueue.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "platform/gui/CDropSource.h"
#include "plugin/tests/PlugInTestHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace plugtest;
using namespace VSTGUI;

namespace {

struct PartDrop : testing::Test {
    platform::Clock::VirtualScope clock;
    RecordingHost host;
    RecordingDeviceFactory devices;

    static ENameEdit* nameField(PlugIn& p, const std::string& name) {
        for (EViewObject* view : p->getViewManager()->allViews())
            if (view->getString("Name") == name) return dynamic_cast<ENameEdit*>(view->getControl());
        return nullptr;
    }
    // The text a name field's drag carries, dropped on `field`.
    static bool drop(ENameEdit* field, const std::string& text) {
        auto* source =
            new CDropSource(text.c_str(), static_cast<long>(text.size() + 1), CDropSource::kUnicodeText);
        CDragContainer drag(source, nullptr);
        const bool taken =
            field->onDrop(&drag, CPoint(field->getViewSize().left + 2, field->getViewSize().top + 2));
        source->forget();
        return taken;
    }
    static std::vector<uint8_t> recent(CRemoteDevice* model, int part, int index) {
        int length = 0;
        const uint8_t* bytes = model->getRecentPatch(part, index, &length);
        return bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>();
    }
};

TEST_F(PartDrop, CopiesTheSharedBytesAndLeadsTheTargetsRecentPatches) {
    PlugIn p(findModelDescriptor(0));
    p.start();
    ASSERT_EQ(p.call(effEditOpen), 1);
    CRemoteDevice* model = p->getRemoteDevice();
    ENameEdit* part6 = nameField(p, "Name 6");
    ASSERT_NE(part6, nullptr);
    ASSERT_EQ(part6->getPart(), 5);
    CParameter* cutoff = model->findParameter("Filter 1/Cutoff");
    CParameter* resonance = model->findParameter("Filter 1/Resonance");
    CParameter* attack = model->findParameter("Amp Envelope/Attack"); // a byte of its own
    CParameter* filterLink = model->findParameter("OrvixControl Links/Filter Link");
    ASSERT_TRUE(cutoff && resonance && attack && filterLink);

    // What the start-up left for the parameters (its patches for the parts) lands first.
    model->applyIncomingMidi();
    // Part 4's sound, edited without moving a mode; part 6 holds another one.
    cutoff->setValue(3, 100, true);
    resonance->setValue(3, 33, true);
    attack->setValue(3, 21, true);
    cutoff->setValue(5, 7, true);
    resonance->setValue(5, 90, true);
    filterLink->setValue(5, 1, true);
    model->applyIncomingMidi();
    const int recentBefore = model->getRecentPatchCount(5);

    // Refused: a part the model does not have, a part that is no number.
    for (const char* text : {"E16\tLead", "E3x\tLead"}) {
        EXPECT_FALSE(drop(part6, text)) << text;
        model->applyIncomingMidi();
        EXPECT_EQ(cutoff->getValue(5), 7) << text;
        EXPECT_EQ(resonance->getValue(5), 90) << text;
        EXPECT_EQ(filterLink->getValue(5), 1) << text;
        EXPECT_EQ(model->getRecentPatchCount(5), recentBefore) << text;
    }

    // Part 4 dropped on part 6's name.
    EXPECT_TRUE(drop(part6, "E3\tLead"));
    model->applyIncomingMidi();
    EXPECT_EQ(cutoff->getValue(5), 100);
    EXPECT_EQ(resonance->getValue(5), 33);
    EXPECT_EQ(attack->getValue(5), 21);
    EXPECT_EQ(filterLink->getValue(5), 0);
    ASSERT_EQ(model->getRecentPatchCount(5), recentBefore + 1);
    const std::vector<uint8_t> first = recent(model, 5, 0);
    ASSERT_EQ(first.size(), 524u);
    EXPECT_EQ(first[8], 5);     // addressed to part 6's edit buffer
    EXPECT_EQ(first[10], 0x20); // marked as a reloaded patch
    EXPECT_EQ(first[49], 100);
    EXPECT_EQ(first[51], 33);
    // The recent patch is part 6's sound as it renders it now.
    std::vector<uint8_t> rendered;
    struct Keep : CMidiQueue {
        std::vector<uint8_t>* out;
        bool push(const uint8_t* data, uint32_t length, int, int) override {
            if (out->empty()) out->assign(data, data + length);
            return true;
        }
    } keep;
    keep.out = &rendered;
    ASSERT_TRUE(model->sendSingleDump(&keep, 5));
    fixSingleDumpChecksum(rendered.data(), int(rendered.size()));
    EXPECT_EQ(rendered, first);

    p.call(effEditClose);
}

} // namespace
