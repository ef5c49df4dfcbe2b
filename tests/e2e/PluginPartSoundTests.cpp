// The parts' sound reaches the unit: a host linked with the plug-in code, on the virtual clock, the
// real driver and bus. The plug-in starts before any unit is there, its parts get sounds of their
// own (one part in vocoder mode); then a virtual Orvix NX is plugged, whose brain keeps what it
// stores. Once the plug-in has connected and sent its state, every part's edit buffer in the unit
// carries on the filter's shared bytes the alternative the model's conditions enable: the filter's
// cutoff and resonance, or the vocoder's carrier on the vocoder part. The editor names the patch
// each part plays as the unit and the saved state hold it.
#include "editor/EFrame.h"
#include "editor/EMenu.h"
#include "editor/ENameEdit.h"
#include "editor/EViewManager.h"
#include "model/DeviceObjectInterface.h"
#include "model/DeviceRetirement.h"
#include "model/MidiMemoryQueue.h"
#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "platform/clock/Clock.h"
#include "platform/gui/CDropSource.h"
#include "platform/gui/CTextEdit.h"
#include "platform/usb/Machine.h"
#include "plugin/CVSTEditor.h"
#include "plugin/PlugInDevices.h"
#include "plugin/tests/PlugInTestHost.h"
#include "sim/SynthBrain.h"
#include "sim/Synthesizer.h"
#include "tests/e2e/ClientSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace plugtest;
using namespace std::chrono_literals;

namespace {

constexpr int kCutoffByte = 49;
constexpr int kResonanceByte = 51;

// The host's user-interface thread takes the plug-in's calls and dispatches its windows' messages
// (the driver's device arrivals among them) while the test moves virtual time on.
struct PartSound : testing::Test {
    platform::Clock::VirtualScope clock;
    RecordingHost host;
    std::shared_ptr<sim::SynthBrain> brain = std::make_shared<sim::SynthBrain>();
    std::unique_ptr<clienttest::ClientThread> ui;
    std::unique_ptr<PlugIn> plugIn;

    void SetUp() override {
        installPlugInDevices();
        platform::Machine::get(); // the machine runs before the host starts
        ui = std::make_unique<clienttest::ClientThread>();
    }
    void TearDown() override {
        if (plugIn) onUi([&] { plugIn.reset(); }, 10ms);
        ui.reset();
        // A plug-in closed a moment ago still lets its unit settle on a thread of its own.
        for (int i = 0; i < 1000 && !DeviceRetirement::idle(); ++i) {
            clock.clock().settle();
            clock.clock().advance(10ms);
        }
        EXPECT_TRUE(DeviceRetirement::idle()) << "a closed unit never went";
        clock.clock().settle();
        platform::Machine::shutdown();
    }
    // Runs `call` on the host's thread while time passes in `step`s.
    void onUi(std::function<void()> call, std::chrono::milliseconds step = 1ms) {
        auto done = ui->post(std::move(call));
        while (!done->load()) {
            clock.clock().settle();
            clock.clock().advance(step);
        }
        clock.clock().settle();
    }
    void pass(std::chrono::milliseconds time) {
        for (auto t = 0ms; t < time; t += 10ms) {
            clock.clock().settle();
            clock.clock().advance(10ms);
        }
        clock.clock().settle();
    }
};

TEST_F(PartSound, TheUnitStoresEachPartsFilterAsTheModelHasIt) {
    onUi([&] {
        plugIn = std::make_unique<PlugIn>(0);
        plugIn->start(48000.0f, 512);
    });
    ASSERT_TRUE(*plugIn);
    CRemoteDevice* model = (*plugIn)->getRemoteDevice();
    pass(200ms); // the start-up patches land in the parameters: nobody takes them
    ASSERT_FALSE(model->isCommunicating());

    CParameter* cutoff = model->findParameter("Filter 1/Cutoff");
    CParameter* resonance = model->findParameter("Filter 1/Resonance");
    CParameter* vocoder = model->findParameter("Vocoder/Mode");
    CParameter* carrier = model->findParameter("Vocoder/Carrier Center Frequency");
    CParameter* carrierQ = model->findParameter("Vocoder/Carrier Q Factor");
    ASSERT_TRUE(cutoff && resonance && vocoder && carrier && carrierQ);
    const int parts = model->getPartCount();
    constexpr int kVocoderPart = 2;
    onUi([&] {
        for (int part = 0; part < parts; ++part) {
            cutoff->setValue(part, 20 + 5 * part, true);
            resonance->setValue(part, 100 - 3 * part, true);
        }
        vocoder->setValue(kVocoderPart, 1, true);
        carrier->setValue(kVocoderPart, 44, true);
        carrierQ->setValue(kVocoderPart, 55, true);
    });

    platform::Machine::get().bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}, brain));
    for (int i = 0; i < 500 && !model->isCommunicating(); ++i)
        pass(20ms);
    ASSERT_TRUE(model->isCommunicating());
    // The state leaves at its pace; then the librarian's traffic.
    CDeviceObjectInterface* device = model->getDeviceObject();
    ASSERT_NE(device, nullptr);
    for (int i = 0; i < 1500 && (model->getStateQueue().count() > 0 || device->isMidiBacklogPending() ||
                                 device->getBufferFill() > 0);
         ++i)
        pass(20ms);
    EXPECT_EQ(model->getStateQueue().count(), 0u);

    for (int part = 0; part < parts; ++part) {
        SCOPED_TRACE("part " + std::to_string(part));
        const std::vector<uint8_t> stored = brain->patch(0, part);
        ASSERT_EQ(stored.size(), sim::SynthBrain::kDumpLength);
        if (part == kVocoderPart) {
            EXPECT_FALSE(cutoff->isEnabled(part));
            EXPECT_EQ(stored[kCutoffByte], 44);
            EXPECT_EQ(stored[kResonanceByte], 55);
        } else {
            EXPECT_TRUE(cutoff->isEnabled(part));
            EXPECT_EQ(stored[kCutoffByte], 20 + 5 * part);
            EXPECT_EQ(stored[kResonanceByte], 100 - 3 * part);
        }
        // What the unit stored is what the model holds.
        EXPECT_EQ(stored[kCutoffByte], (cutoff->isEnabled(part) ? cutoff : carrier)->getValue(part));
        EXPECT_EQ(stored[kResonanceByte],
                  (resonance->isEnabled(part) ? resonance : carrierQ)->getValue(part));
    }
}

// The patch each part plays, as the editor names it: the header (for the part the editor shows) and
// the part's strip name what the unit holds in the part's edit buffer and the saved state holds for
// the part, after the connect (the plug-in's own parts reach the unit) and after the user drops
// another part's patch on the part.
struct EditorNames {
    std::vector<std::string> header; // every text the header draws beside the part selector
    std::string strip;               // the first part's strip
};

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s.substr(std::min(s.find_first_not_of(' '), s.size()));
}

std::string dumpName(const std::vector<uint8_t>& dump) {
    return dump.size() == sim::SynthBrain::kDumpLength
               ? trimmed(std::string(dump.begin() + SingleDump::kName,
                                     dump.begin() + SingleDump::kName + SingleDump::kNameLength))
               : "(no dump)";
}

bool isFirstStrip(EViewObject* v) {
    return v->getString("Name") == "Name 1" && v->getString("Parameter") == "Single Patch Name/Name";
}

EditorNames editorNames(CVSTPlugIn& plugIn) {
    EditorNames names;
    CVSTEditor* window = plugIn.getEditorWindow();
    EFrame* frame = window ? window->getEditorFrame() : nullptr;
    for (EViewObject* v : plugIn.getViewManager()->allViews()) {
        auto* view = dynamic_cast<VSTGUI::CView*>(v->getControl());
        if (!view) continue;
        std::string text;
        bool drawsText = true;
        if (auto* menu = dynamic_cast<EMenu*>(view)) {
            text = menu->displayText();
            drawsText = !(menu->getStyle() & 0x1800);
        } else if (auto* field = dynamic_cast<VSTGUI::CTextEdit*>(view)) {
            text = field->getDisplayText();
        } else {
            continue;
        }
        if (isFirstStrip(v)) names.strip = trimmed(text);
        const bool inHeader = view->getParentView() == frame && view->getViewSize().top < 20;
        if (inHeader && drawsText && v->getString("Parameter") != "Multi Parameters/Panel Part")
            names.header.push_back(trimmed(text));
    }
    return names;
}

// The name of the first part's single dump in the plug-in's state, as a host would save it.
std::string savedName(PlugIn& p) {
    void* chunk = nullptr;
    const VstIntPtr size = p.call(effGetChunk, 0, 0, &chunk);
    CMidiMemoryQueue blocks;
    if (size <= 0 || !blocks.readBlob(static_cast<const uint8_t*>(chunk), size_t(size))) return "(no state)";
    struct Dumps : CMidiQueue {
        std::vector<std::vector<uint8_t>> firstPart;
        bool push(const uint8_t* data, uint32_t length, int, int) override {
            if (length == sim::SynthBrain::kDumpLength && data[SingleDump::kType] == 0x10 &&
                data[SingleDump::kSlot] == 0)
                firstPart.emplace_back(data, data + length);
            return true;
        }
    } dumps;
    while (blocks.popTo(&dumps, -1)) {
    }
    return dumps.firstPart.size() == 1 ? dumpName(dumps.firstPart[0]) : "(no single dump of part 1)";
}

TEST_F(PartSound, TheEditorNamesThePatchEachPartPlays) {
    platform::Machine::get().bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}, brain));
    pass(200ms);
    onUi([&] {
        plugIn = std::make_unique<PlugIn>(0);
        plugIn->start(48000.0f, 512);
    });
    ASSERT_TRUE(*plugIn);
    CRemoteDevice* model = (*plugIn)->getRemoteDevice();
    for (int i = 0; i < 500 && !model->isCommunicating(); ++i)
        pass(20ms);
    ASSERT_TRUE(model->isCommunicating());
    CDeviceObjectInterface* device = model->getDeviceObject();
    auto settled = [&] {
        return model->getStateQueue().count() == 0 && !device->isMidiBacklogPending() &&
               device->getBufferFill() == 0;
    };
    for (int i = 0; i < 1500 && !settled(); ++i)
        pass(20ms);
    onUi([&] { ASSERT_EQ(plugIn->call(effEditOpen), 1); });
    pass(100ms);

    auto expectNamed = [&](const std::string& name) {
        EXPECT_EQ(dumpName(brain->patch(0, 0)), name);
        std::string saved;
        EditorNames shown;
        onUi([&] {
            saved = savedName(*plugIn);
            shown = editorNames(*plugIn->object());
        });
        EXPECT_EQ(saved, name);
        EXPECT_EQ(shown.strip, name);
        EXPECT_EQ(shown.header, std::vector<std::string>{name});
    };
    {
        SCOPED_TRACE("after the connect");
        expectNamed("-Init-");
    }

    // The user names part 2's patch and drags that name onto part 1's: part 1 now plays it.
    CParameter* name = model->findParameter("Single Patch Name/Name");
    ASSERT_NE(name, nullptr);
    onUi([&] { name->setValueFromTextUser(1, "Warm Pad"); });
    // The header names the part the editor shows.
    CParameter* shownPart = model->findParameter("Multi Parameters/Panel Part");
    ASSERT_NE(shownPart, nullptr);
    for (const auto& [part, header] : {std::pair{1, "Warm Pad"}, std::pair{0, "-Init-"}}) {
        EditorNames shown;
        onUi([&, part = part] {
            shownPart->setValue(0, part, true);
            shown = editorNames(*plugIn->object());
        });
        EXPECT_EQ(shown.header, std::vector<std::string>{header}) << "part " << part + 1 << " shown";
        EXPECT_EQ(shown.strip, "-Init-");
    }
    bool taken = false;
    onUi([&] {
        ENameEdit* target = nullptr;
        for (EViewObject* v : (*plugIn)->getViewManager()->allViews())
            if (isFirstStrip(v)) target = dynamic_cast<ENameEdit*>(v->getControl());
        ASSERT_NE(target, nullptr);
        const std::string text = "E1\tWarm Pad";
        auto* source = new VSTGUI::CDropSource(text.c_str(), static_cast<long>(text.size() + 1),
                                               VSTGUI::CDropSource::kUnicodeText);
        VSTGUI::CDragContainer drag(source, nullptr);
        taken = target->onDrop(&drag,
                               VSTGUI::CPoint(target->getViewSize().left + 2, target->getViewSize().top + 2));
        source->forget();
    });
    ASSERT_TRUE(taken);
    for (int i = 0; i < 500 && dumpName(brain->patch(0, 0)) != "Warm Pad"; ++i)
        pass(20ms);
    {
        SCOPED_TRACE("after part 2's patch was dropped on part 1");
        expectNamed("Warm Pad");
    }
    onUi([&] { plugIn->call(effEditClose); });
}

} // namespace
