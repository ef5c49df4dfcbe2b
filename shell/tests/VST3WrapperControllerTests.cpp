#include "model/MidiCcParameterPaths.h"
#include "shell/tests/WrapperFixture.h"

#include <algorithm>
#include <cmath>
#include <libxml/parser.h>
#include <set>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

std::string text(const String128 s) {
    char out[512];
    narrowString(out, s);
    return out;
}

} // namespace

// The plug-in's parameters keep their indexes and identifiers, pressure and bend per part follow
// them where they always were (saved sessions and their automation name them), and the hidden
// control change parameters of controllers without a host parameter come last: the fake's
// modulation wheel on each part.
TEST_F(WrapperTest, TheParameterListIsThePlugInsThenPressureAndBendPerPartThenOwnControllers) {
    bind(0);
    auto w = wrapper(0);
    ASSERT_EQ(w->getParameterCount(), 10404 + 16);
    struct Row {
        int32 index;
        ParamID id;
        const char* title;
        const char* shortTitle;
        UnitID unit;
        double defaultValue;
        int32 flags;
    };
    constexpr int32 automate = ParameterInfo::kCanAutomate, hidden = ParameterInfo::kIsHidden;
    for (const Row r : {Row{10372, 0x100080, "Aftertouch", "Aftertouch", 1, 0.0, automate},
                        Row{10373, 0x100081, "Pitchbend", "Pitchbend", 1, 0.5, automate},
                        Row{10403, 0x100000 + 15 * 4096 + 129, "Pitchbend", "Pitchbend", 16, 0.5, automate},
                        Row{10404, 0x100001, "MIDI CC 1", "CC 1", 1, 0.0, hidden},
                        Row{10419, 0x100000 + 15 * 4096 + 1, "MIDI CC 1", "CC 1", 16, 0.0, hidden}}) {
        SCOPED_TRACE(r.index);
        ParameterInfo info{};
        ASSERT_EQ(w->getParameterInfo(r.index, info), kResultOk);
        EXPECT_EQ(info.id, r.id);
        EXPECT_EQ(text(info.title), r.title);
        EXPECT_EQ(text(info.shortTitle), r.shortTitle);
        EXPECT_EQ(text(info.units), "");
        EXPECT_EQ(info.unitId, r.unit);
        EXPECT_EQ(info.defaultNormalizedValue, r.defaultValue);
        EXPECT_EQ(info.stepCount, 0);
        EXPECT_EQ(info.flags, r.flags);
    }
    for (const int32 index : {0, 7, 10371}) {
        ParameterInfo info{};
        ASSERT_EQ(w->getParameterInfo(index, info), kResultOk);
        EXPECT_EQ(info.id, ParamID(index));
    }
    ParameterInfo info{};
    EXPECT_EQ(w->getParameterInfo(10420, info), kInvalidArgument);
    EXPECT_EQ(w->getParameterInfo(-1, info), kInvalidArgument);

    bind(1);
    auto compact = wrapper(1);
    EXPECT_EQ(compact->getParameterCount(), 10372 + 8 + 4);
}

TEST_F(WrapperTest, ThePlugInsParametersCarryItsNamesCategoriesAndFlags) {
    // Bracketed suffixes name per-part parameters; a global keeps its whole name.
    settings.names[100] = {"Part 03/Filter 1 Cutoff [Cutoff]", 3};
    settings.names[101] = {"Global/Master [Tune]", 0};
    auto w = wrapper();
    struct Row {
        int32 index;
        const char* title;
        const char* shortTitle;
        UnitID unit;
        int32 steps;
        int32 flags;
    };
    const int32 sync = 2 * RecordingPlugIn::kNamedParameterCount + 2; // part 3, a switch
    const int32 wheel = RecordingPlugIn::kNamedParameterCount;        // part 2, not automatable
    // A parameter's default is the value the plug-in holds when the host asks.
    plugIn->setParameter(101, 0.75f);
    for (const Row r :
         {Row{100, "[Cutoff]", "Part 03/", 3, 0, ParameterInfo::kCanAutomate},
          Row{101, "Global/Master [Tune]", "Global/M", 0, 0, ParameterInfo::kCanAutomate},
          Row{sync, "Part 03/Oscillator 1/Sync", "Part 03/", 3, 1, ParameterInfo::kCanAutomate},
          Row{wheel, "Part 02/Internal MIDI Standard Parameters/01 Modulation Wheel", "(free)", 2, 0, 0},
          Row{5000, "Global/Parameter 5000", "Global/P", 0, 0, ParameterInfo::kCanAutomate}}) {
        SCOPED_TRACE(r.index);
        ParameterInfo info{};
        ASSERT_EQ(w->getParameterInfo(r.index, info), kResultOk);
        EXPECT_EQ(info.id, ParamID(r.index));
        EXPECT_EQ(text(info.title), r.title);
        EXPECT_EQ(text(info.shortTitle), r.shortTitle) << "eight characters without a terminator";
        EXPECT_EQ(info.unitId, r.unit);
        EXPECT_EQ(info.stepCount, r.steps);
        EXPECT_EQ(info.flags, r.flags);
        EXPECT_EQ(info.defaultNormalizedValue, r.index == 101 ? 0.75 : 0.0);
    }
}

TEST_F(WrapperTest, ValuesAndTextsGoThroughThePlugIn) {
    auto w = wrapper();
    String128 shown{};
    EXPECT_EQ(w->getParamStringByValue(11, 0.5, shown), kResultOk);
    EXPECT_EQ(text(shown), "Part 02/Filter 1/Cutoff at 0.50");
    EXPECT_EQ(w->getParamStringByValue(10372, 0.5, shown), kResultFalse);
    EXPECT_EQ(w->getParamStringByValue(VST3Wrapper::extraParameterId(0, 129), 0.5, shown), kResultFalse);

    // The plug-in turns no text into a value: neither does the wrapper.
    ParamValue value = 0.3;
    takeLog();
    EXPECT_EQ(w->getParamValueByString(11, const_cast<TChar*>(u"On"), value), kResultFalse);
    EXPECT_EQ(takeLog(), (Log{"string2parameter 11 On"}));
    EXPECT_EQ(value, 0.3);
    plugIn->acceptsText = true;
    EXPECT_EQ(w->getParamValueByString(11, const_cast<TChar*>(u"Off"), value), kResultOk);
    EXPECT_EQ(w->getParamValueByString(10372, const_cast<TChar*>(u"Off"), value), kResultFalse);

    EXPECT_EQ(w->normalizedParamToPlain(3, 0.7), 0.7);
    EXPECT_EQ(w->plainParamToNormalized(3, 0.7), 0.7);
    takeLog();
    EXPECT_EQ(w->setParamNormalized(7, 0.25), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"setParameter 7 0.25"}));
    EXPECT_EQ(w->getParamNormalized(7), 0.25);
    // Out of range from the host: held to 0-1; NaN never reaches the plug-in.
    EXPECT_EQ(w->setParamNormalized(7, 1e300), kResultOk);
    EXPECT_EQ(w->setParamNormalized(7, -HUGE_VAL), kResultOk);
    EXPECT_EQ(w->setParamNormalized(7, std::nan("")), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"setParameter 7 1", "setParameter 7 0"}));
    EXPECT_EQ(w->getParamNormalized(0x0FFFFF), 0.0);
    // The controller has the component's values already.
    EXPECT_EQ(w->setComponentState(nullptr), kResultOk);
}

TEST_F(WrapperTest, PressureAndBendParametersQueueMidiForTheNextProcessCall) {
    auto w = wrapper(0);
    ProcessSetup s = setup(64);
    w->setupProcessing(s);
    EXPECT_EQ(w->getParamNormalized(0x102081), 0.5);
    EXPECT_EQ(w->getParamNormalized(0x102080), 0.0);
    EXPECT_EQ(w->setParamNormalized(0x102081, 0.5), kResultOk);
    EXPECT_EQ(w->setParamNormalized(0x10F080, 1.0), kResultOk);
    EXPECT_EQ(w->setParamNormalized(0x100080, 7.0), kResultOk) << "clamped";
    EXPECT_EQ(w->setParamNormalized(0x100081, std::nan("")), kResultOk) << "dropped";
    EXPECT_EQ(w->setParamNormalized(0x110081, 1.0), kResultOk) << "channel 16: ignored";
    EXPECT_EQ(w->setParamNormalized(0x100007, 1.0), kResultOk) << "a control change: ignored";
    EXPECT_EQ(w->getParamNormalized(0x102081), 0.5);
    EXPECT_EQ(w->getParamNormalized(0x10F080), 1.0);
    EXPECT_EQ(w->getParamNormalized(0x100080), 1.0);
    EXPECT_EQ(w->getParamNormalized(0x100081), 0.5);
    EXPECT_TRUE(plugIn->midi().empty()) << "nothing before process";

    Block block(64, 3);
    w->process(block.data);
    const auto& midi = plugIn->midi();
    ASSERT_EQ(midi.size(), 3u);
    EXPECT_EQ(midi[0].bytes, (std::vector<uint8_t>{0xE2, 0x00, 0x40}));
    EXPECT_EQ(midi[1].bytes, (std::vector<uint8_t>{0xDF, 0x7F}));
    EXPECT_EQ(midi[2].bytes, (std::vector<uint8_t>{0xD0, 0x7F}));
    for (const ReceivedMidi& m : midi) {
        EXPECT_EQ(m.deltaFrames, 0);
        EXPECT_EQ(m.flags, 0);
    }

    // A compact model has four parts: channel 4 is no parameter of it.
    bind(1);
    auto compact = wrapper(1);
    compact->setParamNormalized(0x104081, 1.0);
    EXPECT_EQ(compact->getParamNormalized(0x104081), 0.0);
    EXPECT_EQ(compact->getParamNormalized(0x103081), 0.5);
}

// Each part's controllers map onto the parameters the unit's map names, as the plug-in finds them
// by name ("<section>/<parameter>", the part in the option), once, when the wrapper is initialised:
// a host's lookups (Ardour makes them on its audio thread) ask the plug-in nothing. A controller
// whose parameter has no host index maps onto its own control change parameter; one that maps
// nothing answers kResultFalse, never kResultOk without a parameter.
TEST_F(WrapperTest, MidiControllersMapOntoTheSynthesizersParametersByName) {
    bind(0);
    auto w = wrapper(0);
    Log asked = takeLog();
    for (const char* lookup :
         {"gpfs Filter 1/Cutoff 2.1", "gpfs Oscillator 1/Shape 15.1",
          "gpfs Internal MIDI Standard Parameters/01 Modulation Wheel 0.1", "gpfs Filter 2/Cutoff 2.1"})
        EXPECT_EQ(std::count(asked.begin(), asked.end(), lookup), 1) << lookup;
    const int32 cutoff = 3, shape = 1; // sections of the fake
    struct Row {
        int16 channel;
        CtrlNumber controller;
        tresult result;
        ParamID id;
    };
    const Row rows[] = {
        {2, 40, kResultOk, ParamID(2 * RecordingPlugIn::kNamedParameterCount + cutoff)},
        {15, 17, kResultOk, ParamID(15 * RecordingPlugIn::kNamedParameterCount + shape)},
        {0, 1, kResultOk, 0x100001}, // the modulation wheel has no host index
        {15, 1, kResultOk, 0x100000 + 15 * 4096 + 1},
        {2, 41, kResultFalse, 0}, // a name the plug-in does not have
        {2, 129, kResultOk, 0x102081},
        {2, 128, kResultOk, 0x102080},
        {0, 0, kResultFalse, 0}, // no name
        {0, 130, kResultFalse, 0},
        {0, -1, kResultFalse, 0},
        {16, 40, kResultFalse, 0},
        {-1, 129, kResultFalse, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.channel) + "/" + std::to_string(r.controller));
        ParamID id = 12345;
        EXPECT_EQ(w->getMidiControllerAssignment(0, r.channel, r.controller, id), r.result);
        EXPECT_EQ(id, r.result == kResultOk ? r.id : 12345u);
    }
    EXPECT_TRUE(takeLog().empty()) << "the plug-in is asked nothing after initialize";

    // The compact model has four channels: channel 3 maps, channel 4 maps nothing.
    bind(1);
    auto compact = wrapper(1);
    asked = takeLog();
    EXPECT_EQ(std::count(asked.begin(), asked.end(),
                         "gpfs Internal MIDI Standard Parameters/01 Modulation Wheel 3.1"),
              1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(),
                         "gpfs Internal MIDI Standard Parameters/01 Modulation Wheel 4.1"),
              0);
    ParamID id = 0;
    EXPECT_EQ(compact->getMidiControllerAssignment(0, 4, 1, id), kResultFalse);
    EXPECT_EQ(compact->getMidiControllerAssignment(0, 4, 129, id), kResultFalse);
    EXPECT_EQ(compact->getMidiControllerAssignment(0, 3, 1, id), kResultOk);
    EXPECT_EQ(id, 0x100000u + 3 * 4096 + 1);
}

// An own control change parameter reads as the controller value that gives its parameter the value
// it holds; set by the host, it queues the control change for the next process call, unless the
// parameter holds that value already (a host writing back what a process call brought).
TEST_F(WrapperTest, OwnControllerParametersReadTheirParameterAndQueueTheControlChange) {
    bind(0);
    auto w = wrapper(0);
    ProcessSetup s = setup(64);
    w->setupProcessing(s);
    const ParamID wheel = VST3Wrapper::extraParameterId(2, 1);
    plugIn->setInstanceValue(0, 2, 64);
    EXPECT_EQ(w->getParamNormalized(wheel), 64 / 127.0);
    EXPECT_EQ(w->getParamNormalized(VST3Wrapper::extraParameterId(2, 40)), 0.0)
        << "cutoff has its host index";

    EXPECT_EQ(w->setParamNormalized(wheel, 64 / 127.0), kResultOk);
    EXPECT_EQ(w->setParamNormalized(wheel, 100 / 127.0), kResultOk);
    EXPECT_EQ(w->setParamNormalized(VST3Wrapper::extraParameterId(2, 40), 1.0), kResultOk)
        << "not an own one";
    EXPECT_EQ(w->setParamNormalized(VST3Wrapper::extraParameterId(2, 0), 1.0), kResultOk) << "maps nothing";
    Block block(64, 3);
    block.changes.add(VST3Wrapper::extraParameterId(0, 1), {{10, 0.5}});
    w->process(block.data);
    const auto& midi = plugIn->midi();
    ASSERT_EQ(midi.size(), 2u);
    EXPECT_EQ(midi[0].bytes, (std::vector<uint8_t>{0xB2, 0x01, 100}));
    EXPECT_EQ(midi[0].deltaFrames, 0);
    EXPECT_EQ(midi[1].bytes, (std::vector<uint8_t>{0xB0, 0x01, 64}));
    EXPECT_EQ(midi[1].deltaFrames, 10);
}

// Every controller's name is a parameter of both models' device descriptions, as the base
// library looks it up ("<set>/<parameter>").
TEST(MidiCcParameterPaths, EveryNameIsAParameterOfTheDeviceDescriptions) {
    for (const char* file : {"remotedevice.xml", "remotedeviceGL.xml"}) {
        SCOPED_TRACE(file);
        const std::string path = std::string(ORVIX_SOURCE_DIR) + "/resources/orvixcontrol/XML/" + file;
        xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
        ASSERT_NE(doc, nullptr);
        std::set<std::string> names;
        const auto attribute = [](xmlNodePtr n, const char* name) {
            xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
            std::string text = v ? reinterpret_cast<const char*>(v) : "";
            xmlFree(v);
            return text;
        };
        const auto walk = [&](auto&& self, xmlNodePtr node, const std::string& set) -> void {
            for (xmlNodePtr n = node; n; n = n->next) {
                if (n->type != XML_ELEMENT_NODE) continue;
                const std::string element = reinterpret_cast<const char*>(n->name);
                if (element == "Parameter") names.insert(set + "/" + attribute(n, "name"));
                self(self, n->children, element == "ParameterSet" ? attribute(n, "name") : set);
            }
        };
        walk(walk, xmlDocGetRootElement(doc), "");
        xmlFreeDoc(doc);
        int named = 0;
        for (int cc = 0; cc < 128; ++cc) {
            if (!*MidiCcParameterPaths[cc]) continue;
            ++named;
            EXPECT_TRUE(names.count(MidiCcParameterPaths[cc])) << cc << " " << MidiCcParameterPaths[cc];
        }
        EXPECT_EQ(named, 109);
    }
}

TEST_F(WrapperTest, UnitsArePartsUnderTheGlobalRoot) {
    bind(0);
    auto w = wrapper(0);
    EXPECT_EQ(w->getUnitCount(), 17);
    UnitInfo info{};
    ASSERT_EQ(w->getUnitInfo(0, info), kResultOk);
    EXPECT_EQ(info.id, 0);
    EXPECT_EQ(info.parentUnitId, kNoParentUnitId);
    EXPECT_EQ(text(info.name), "Global");
    EXPECT_EQ(info.programListId, kNoProgramListId);
    ASSERT_EQ(w->getUnitInfo(2, info), kResultOk);
    EXPECT_EQ(info.id, 2);
    EXPECT_EQ(info.parentUnitId, 0);
    EXPECT_EQ(text(info.name), "Part 2");
    ASSERT_EQ(w->getUnitInfo(16, info), kResultOk);
    EXPECT_EQ(text(info.name), "Part 16");
    EXPECT_EQ(w->getUnitInfo(17, info), kInvalidArgument);
    EXPECT_EQ(w->getUnitInfo(-1, info), kInvalidArgument);

    UnitID unit = -7;
    EXPECT_EQ(w->getUnitByBus(kEvent, kInput, 0, 5, unit), kResultOk);
    EXPECT_EQ(unit, 6);
    EXPECT_EQ(w->getUnitByBus(kAudio, kInput, 0, 5, unit), kResultFalse);
    EXPECT_EQ(w->getUnitByBus(kEvent, kOutput, 0, 5, unit), kResultFalse);
    EXPECT_EQ(w->getProgramListCount(), 0);
    EXPECT_EQ(w->hasProgramPitchNames(0, 0), kResultFalse);
    ProgramListInfo list{};
    EXPECT_EQ(w->getProgramListInfo(0, list), kNotImplemented);

    bind(1);
    EXPECT_EQ(wrapper(1)->getUnitCount(), 5);
}

TEST_F(WrapperTest, SelectingAUnitShowsItsPartWithoutEchoAndPanelChangesReachTheHost) {
    auto w = wrapper(1);
    auto handler = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler);
    w->setComponentHandler(handler.get());
    EXPECT_EQ(w->getSelectedUnit(), 1);

    takeLog();
    EXPECT_EQ(w->selectUnit(0), kResultOk);
    EXPECT_EQ(w->selectUnit(5), kResultOk) << "above the part count";
    EXPECT_EQ(w->selectUnit(-2), kResultOk);
    EXPECT_TRUE(takeLog().empty());
    EXPECT_EQ(w->selectUnit(3), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"setPanelPart 2"}));
    EXPECT_EQ(w->getSelectedUnit(), 3);
    EXPECT_TRUE(handler->selections.empty()) << "the plug-in's report of its own change is not echoed";

    // The panel changed by the plug-in itself (its editor): the host hears the unit, once.
    plugIn->setPanelPart(0);
    EXPECT_EQ(handler->selections, (std::vector<UnitID>{1}));
    w->NotifyCurrentPart();
    EXPECT_EQ(handler->selections.size(), 1u);

    // A host selecting a unit from inside its notification finds the guard set.
    handler->onSelection = [&](UnitID) { w->selectUnit(4); };
    plugIn->setPanelPart(1);
    EXPECT_EQ(handler->selections, (std::vector<UnitID>{1, 2}));
    EXPECT_EQ(plugIn->getPanelPart(), 1);

    // A handler without units hears nothing.
    auto plain = IPtr<fakehost::ComponentHandler>::adopt(new fakehost::ComponentHandler(false));
    w->setComponentHandler(plain.get());
    plugIn->setPanelPart(2);
    EXPECT_TRUE(plain->selections.empty());
}

TEST_F(WrapperTest, KnobModeReachesTheEditor) {
    auto w = wrapper();
    takeLog();
    EXPECT_EQ(w->setKnobMode(kRelativCircularMode), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"editor knobMode 1"}));
    EXPECT_EQ(w->openHelp(false), kResultFalse);
    EXPECT_EQ(w->openAboutBox(false), kResultFalse);
    EXPECT_EQ(controller(w)->getState(nullptr), kNotImplemented);
}
