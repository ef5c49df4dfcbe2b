// The VST 3 layer as a Linux host sees it: identifiers byte for byte, and the helper classes
// through their interfaces only.
#include "platform/vst/CPluginFactory.h"
#include "platform/vst/CPluginView.h"
#include "platform/vst/IHostApplication.h"
#include "platform/vst/IUnitInfo.h"
#include "platform/vst/SingleComponentEffect.h"
#include "platform/vst/VstStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The 16 bytes of a GUID written as text ("E831FF31-F2D5-4301-928E-BBEE25697802"), in the
// order the text shows them: the order a non-COM host keeps in memory.
std::vector<unsigned char> bytesOfGuidText(const std::string& text) {
    // The dashes go first, then each two digits become one byte: "E831" gives 0xE8 and 0x31. The
    // text must hold hexadecimal digits only, as stoi throws when it finds no number, and a single
    // digit left at the end would be dropped.
    std::vector<unsigned char> bytes;
    std::string hex;
    for (char c : text)
        if (c != '-') hex += c;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<unsigned char> bytesOf(const FUID& id) {
    // Two pointers inside the braces select the vector's range constructor, so this copies the 16
    // bytes between them and does not build a list of two elements.
    return {reinterpret_cast<const unsigned char*>(id.toTUID()),
            reinterpret_cast<const unsigned char*>(id.toTUID()) + 16};
}

} // namespace

// The order matters because a COM host would keep the first three groups with their low byte
// first: E831FF31 is E8 31 FF 31 here but 31 FF 31 E8 there. An identifier in the wrong order
// would compare unequal to the host's, and the interface would not be found.
TEST(Vst3Interfaces, EveryIdentifierIsItsPublishedGuidInLinuxByteOrder) {
    struct Row {
        const char* name;
        // Refers to the real identifier, so the row does not hold a copy of it.
        const FUID& iid;
        const char* guid;
    };
    const Row rows[] = {
        {"FUnknown", FUnknown::iid, "00000000-0000-0000-C000-000000000046"},
        {"IPluginBase", IPluginBase::iid, "22888DDB-156E-45AE-8358-B34808190625"},
        {"IPluginFactory", IPluginFactory::iid, "7A4D811C-5211-4A1F-AED9-D2EE0B43BF9F"},
        {"IPluginFactory2", IPluginFactory2::iid, "0007B650-F24B-4C0B-A464-EDB9F00B2ABB"},
        {"IPluginFactory3", IPluginFactory3::iid, "4555A2AB-C123-4E57-9B12-291036878931"},
        {"IComponent", IComponent::iid, "E831FF31-F2D5-4301-928E-BBEE25697802"},
        {"IAudioProcessor", IAudioProcessor::iid, "42043F99-B7DA-453C-A569-E79D9AAEC33D"},
        {"IAudioPresentationLatency", IAudioPresentationLatency::iid, "309ECE78-EB7D-4FAE-8B22-25D909FD08B6"},
        {"IEditController", IEditController::iid, "DCD7BBE3-7742-448D-A874-AACC979C759E"},
        {"IEditController2", IEditController2::iid, "7F4EFE59-F320-4967-AC27-A3AEAFB63038"},
        {"IMidiMapping", IMidiMapping::iid, "DF0FF9F7-49B7-4669-B63A-B7327ADBF5E5"},
        {"IUnitInfo", IUnitInfo::iid, "3D4BD6B5-913A-4FD2-A886-E768A5EB92C1"},
        {"IUnitHandler", IUnitHandler::iid, "4B5147F8-4654-486B-8DAB-30BA163A3C56"},
        {"IComponentHandler", IComponentHandler::iid, "93A0BEA3-0BD0-45DB-8E89-0B0CC1E46AC6"},
        {"IHostApplication", IHostApplication::iid, "58E595CC-DB2D-4969-8B6A-AF8C36A664E5"},
        {"IBStream", IBStream::iid, "C3BF6EA2-3099-4752-9B6B-F9901EE33E9B"},
        {"IParameterChanges", IParameterChanges::iid, "A4779663-0BB6-4A56-B443-84A8466FEB9D"},
        {"IParamValueQueue", IParamValueQueue::iid, "01263A18-ED07-4F6F-98C9-D3564686F9BA"},
        {"IEventList", IEventList::iid, "3A2C4214-3463-49FE-B2C4-F397B9695A44"},
        {"IPlugView", IPlugView::iid, "5BC32507-D060-49EA-A615-1B522B755B29"},
        {"IPlugFrame", IPlugFrame::iid, "367FAF01-AFA9-4693-8D4D-A2A0ED0882A3"},
        {"IDependent", IDependent::iid, "F52B7AAE-DE72-416D-8AF1-8ACE9DD7BD5E"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(bytesOf(r.iid), bytesOfGuidText(r.guid)) << r.name;
}

namespace {

// Counts the TestEffect objects that exist. Every test that makes one has to bring it back to 0,
// because other tests compare against that number.
int instancesAlive = 0;

class TestEffect : public SingleComponentEffect {
public:
    TestEffect() { ++instancesAlive; }
    ~TestEffect() override { --instancesAlive; }
};

FUnknown* createTestEffect(void*) {
    // The object has more than one interface base, so the cast names the one through which
    // FUnknown is reached. The caller receives the reference the object was born with.
    return static_cast<IAudioProcessor*>(new TestEffect);
}

// A creator that fails, for checking what the factory answers when it gets no object.
FUnknown* createNothing(void*) {
    return nullptr;
}

// Fills the 8-bit form of a class description. Fields not set here are zero from the braces, and
// the id is written as its 16 raw bytes.
PClassInfo2 classInfo(const FUID& cid, const char* name) {
    PClassInfo2 info{};
    cid.toTUID(info.cid);
    info.cardinality = PClassInfo::kManyInstances;
    copyString8(info.category, kVstAudioEffectClass);
    copyString8(info.name, name);
    copyString8(info.subCategories, "Fx|Instrument|External");
    copyString8(info.vendor, "Ardent Derad Electronics GmbH");
    copyString8(info.version, "5.1.7.00");
    copyString8(info.sdkVersion, kVstVersionString);
    return info;
}

// Two different ids, so that lookups by id and by index can be told apart.
const FUID kClassA(0xB49F90D9, 0x735F4305, 0xAC5397BE, 0x8958CD31);
const FUID kClassB(0x0B384C1B, 0xEADB4067, 0x9E8EEEE2, 0x33A98C9C);

} // namespace

TEST(Vst3Factory, DescribesItsClassesInBothFormsAndCreatesThemAsAsked) {
    PFactoryInfo factoryInfo{};
    copyString8(factoryInfo.vendor, "Ardent Derad Electronics GmbH");
    factoryInfo.flags = PFactoryInfo::kUnicode | PFactoryInfo::kClassesDiscardable;
    // On the heap because its life is ruled by its reference count. It starts with one reference,
    // which the last line of the test gives back.
    auto* factory = new CPluginFactory(factoryInfo);

    PClassInfo2 a = classInfo(kClassA, "Orvix NX");
    PClassInfo2 b = classInfo(kClassB, "Orvix NX Brio \xC3\xA9"); // é in UTF-8
    EXPECT_TRUE(factory->registerClass(&a, createTestEffect));
    EXPECT_TRUE(factory->registerClass(&b, createNothing));
    // The same id is refused even with the same creator, and the class count checked below stays
    // at 2.
    EXPECT_FALSE(factory->registerClass(&a, createTestEffect)) << "a class id is registered once";

    // The host's road: the factory as IPluginFactory3 through queryInterface.
    void* obj = nullptr;
    // A successful query adds a reference, which is why the factory is released twice at the end,
    // answering 1 and then 0.
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid.toTUID(), &obj), kResultOk);
    auto* f3 = static_cast<IPluginFactory3*>(obj);
    PFactoryInfo gotInfo{};
    EXPECT_EQ(f3->getFactoryInfo(&gotInfo), kResultOk);
    // kUnicode is 16 and kClassesDiscardable is 1.
    EXPECT_EQ(gotInfo.flags, 17);
    EXPECT_STREQ(gotInfo.vendor, "Ardent Derad Electronics GmbH");
    ASSERT_EQ(f3->countClasses(), 2);

    // Indexes follow the order of registration, so 1 is the second class.
    PClassInfo info1{};
    EXPECT_EQ(f3->getClassInfo(1, &info1), kResultOk);
    EXPECT_TRUE(kClassB.equals(info1.cid));
    EXPECT_STREQ(info1.category, "Audio Module Class");
    PClassInfo2 info2{};
    EXPECT_EQ(f3->getClassInfo2(0, &info2), kResultOk);
    EXPECT_STREQ(info2.subCategories, "Fx|Instrument|External");
    EXPECT_STREQ(info2.sdkVersion, "VST 3.5.0");
    PClassInfoW infoW{};
    // The class was registered with 8-bit texts and is read here as UTF-16: the two bytes of the
    // accented letter become one unit.
    EXPECT_EQ(f3->getClassInfoUnicode(1, &infoW), kResultOk);
    EXPECT_EQ(std::u16string(infoW.name), u"Orvix NX Brio \u00e9");
    EXPECT_EQ(std::u16string(infoW.vendor), u"Ardent Derad Electronics GmbH");
    EXPECT_STREQ(infoW.subCategories, "Fx|Instrument|External");
    // With two classes the valid indexes are 0 and 1, so these two calls try the first index on
    // either side.
    EXPECT_EQ(f3->getClassInfo(2, &info1), kInvalidArgument);
    EXPECT_EQ(f3->getClassInfo2(-1, &info2), kInvalidArgument);

    // Created as the interface asked, with the host holding the only reference.
    void* component = nullptr;
    ASSERT_EQ(f3->createInstance(kClassA.toTUID(), IComponent::iid.toTUID(), &component), kResultOk);
    EXPECT_EQ(instancesAlive, 1);
    auto* c = static_cast<IComponent*>(component);
    void* processor = nullptr;
    ASSERT_EQ(c->queryInterface(IAudioProcessor::iid.toTUID(), &processor), kResultOk);
    // Both interfaces share one count. It is 2 after the query, so this release answers 1 and the
    // one on the component answers 0 and destroys the object.
    EXPECT_EQ(static_cast<IAudioProcessor*>(processor)->release(), 1u);
    EXPECT_EQ(c->release(), 0u);
    EXPECT_EQ(instancesAlive, 0);

    // Set to something other than null, so that the check below proves the call cleared it. The
    // same is done again before the next request.
    void* none = &component;
    // The class exists but has no such interface. The object made for the request must not stay
    // behind, as the host gets no pointer with which to release it.
    EXPECT_EQ(f3->createInstance(kClassA.toTUID(), IPlugView::iid.toTUID(), &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(instancesAlive, 0) << "an instance without the interface asked goes away";
    none = &component;
    // This class has the creator that returns null, and the host gets the same answer as for a
    // missing interface.
    EXPECT_EQ(f3->createInstance(kClassB.toTUID(), IComponent::iid.toTUID(), &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
    const FUID unknown(1, 2, 3, 4);
    EXPECT_EQ(f3->createInstance(unknown.toTUID(), IComponent::iid.toTUID(), &none), kNoInterface);

    EXPECT_EQ(f3->release(), 1u);
    EXPECT_EQ(factory->release(), 0u);
}

TEST(Vst3Factory, TextsOfAClassRegisteredInUtf16AreReadBackInUtf8) {
    auto* factory = new CPluginFactory(PFactoryInfo{});
    PClassInfoW w{};
    kClassA.toTUID(w.cid);
    // The last character lies outside the 16-bit range: it is the pair D83C DFB9 in UTF-16 and the
    // four bytes F0 9F 8E B9 in UTF-8. A conversion that took each unit alone would not give these
    // bytes.
    copyString16(w.name, u"Orvix NX \u00e9\U0001F3B9");
    copyString16(w.vendor, u"Ardent Derad");
    ASSERT_TRUE(factory->registerClass(&w, createTestEffect));
    PClassInfo2 narrow{};
    ASSERT_EQ(factory->getClassInfo2(0, &narrow), kResultOk);
    EXPECT_STREQ(narrow.name, "Orvix NX \xC3\xA9\xF0\x9F\x8E\xB9");
    EXPECT_STREQ(narrow.vendor, "Ardent Derad");
    // Gives back the only reference.
    factory->release();
}

TEST(Vst3Strings, ConversionsKeepWholeCharactersWithinTheField) {
    struct Row {
        const char* utf8;
        // Counted in 16-bit units with the terminator included.
        size_t field;
        std::u16string expected;
    };
    // With the terminator, "ab" and a surrogate pair need five units: in a field of four the pair
    // is left out whole, in one of five it fits. Bad input is replaced and does not end the
    // conversion: the two bytes of the overlong form give two replacement characters, the encoded
    // surrogate gives one for its three bytes.
    const Row rows[] = {
        {"Orvix", 64, u"Orvix"},
        {"Orvix NX Brio", 6, u"Orvix"},   // cut, terminated
        {"ab\xF0\x9F\x8E\xB9", 4, u"ab"}, // a surrogate pair that does not fit is left out
        {"ab\xF0\x9F\x8E\xB9", 5, u"ab\U0001F3B9"},
        {"x\xC3", 8, u"x\uFFFD"},         // truncated sequence
        {"\xC0\xAF", 8, u"\uFFFD\uFFFD"}, // overlong form
        {"\xED\xA0\x80", 8, u"\uFFFD"},   // encoded surrogate
    };
    for (const Row& r : rows) {
        // Larger than the largest field in the table, so the unit just past the field can be read
        // and checked for its filler.
        char16 field[80];
        std::fill(std::begin(field), std::end(field), u'#');
        widenString(field, r.field, r.utf8);
        EXPECT_EQ(std::u16string(field), r.expected) << r.utf8;
        EXPECT_EQ(field[r.field], u'#') << "wrote past the field";
    }
    // Two letters and the terminator take five of the six bytes; a third letter would need seven.
    char8 narrow[6];
    narrowString(narrow, u"\u00e9\u00e9\u00e9"); // 2 bytes each: only two fit before the terminator
    EXPECT_STREQ(narrow, "\xC3\xA9\xC3\xA9");
}

namespace {

// Stands for the host's handler. Its two interfaces share one object and one count, which lets a
// test reach the second by querying the first. Only the edit calls are recorded, by parameter id
// and without the value.
class Handler : public RefCounted<IComponentHandler, IUnitHandler> {
public:
    std::vector<std::string> calls;
    tresult PLUGIN_API beginEdit(ParamID id) override {
        calls.push_back("begin " + std::to_string(id));
        return kResultOk;
    }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override {
        calls.push_back("perform " + std::to_string(id));
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(ParamID id) override {
        calls.push_back("end " + std::to_string(id));
        return kResultOk;
    }
    tresult PLUGIN_API restartComponent(int32 flags) override { return kResultOk; }
    tresult PLUGIN_API notifyUnitSelection(UnitID unitId) override { return kResultOk; }
    tresult PLUGIN_API notifyProgramListChange(ProgramListID, int32) override { return kResultOk; }
};

} // namespace

TEST(Vst3SingleComponentEffect, EveryInterfaceIsOneObjectOnOneCount) {
    auto* effect = new TestEffect;
    // The interface has to be named, because the effect reaches FUnknown along more than one base.
    FUnknown* unknown = static_cast<IComponent*>(effect);
    const FUID* answered[] = {&FUnknown::iid,        &IPluginBase::iid,     &IComponent::iid,
                              &IAudioProcessor::iid, &IEditController::iid, &IEditController2::iid,
                              &IDependent::iid};
    for (const FUID* iid : answered) {
        // Each round starts at one reference. The query makes it two and the extra addRef three,
        // which is the number checked; the two releases bring it back to one for the next
        // interface.
        void* obj = nullptr;
        ASSERT_EQ(unknown->queryInterface(iid->toTUID(), &obj), kResultOk);
        // Every interface pointer reaches the same count.
        EXPECT_EQ(static_cast<FUnknown*>(obj)->addRef(), 3u);
        static_cast<FUnknown*>(obj)->release();
        static_cast<FUnknown*>(obj)->release();
    }
    // Any address other than null will do: the refused query has to clear it.
    void* obj = &effect;
    EXPECT_EQ(unknown->queryInterface(IMidiMapping::iid.toTUID(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // A refused query must leave the count alone, or the release below would not destroy the
    // object.
    EXPECT_EQ(effect->getRefCount(), 1u);
    unknown->release();
    EXPECT_EQ(instancesAlive, 0);
}

TEST(Vst3SingleComponentEffect, BusListsAnswerTheHostAndTerminateLetsGoOfWhatItHeld) {
    auto* effect = new TestEffect;
    auto* handler = new Handler;
    // Two interfaces of the same object, so what is set through one can be seen through the other.
    IComponent* component = effect;
    IEditController* controller = effect;
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    // The order of these calls gives the bus indexes, counted separately for each media type and
    // direction.
    effect->addAudioOutput(u"Out 1", SpeakerArr::kStereo);
    effect->addAudioOutput(u"Out 2", SpeakerArr::kStereo);
    effect->addAudioInput(u"Sidechain", SpeakerArr::kStereo, kAux);
    effect->addEventInput(u"Midi In", 16);

    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 2);
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(component->getBusCount(kEvent, kOutput), 0);
    BusInfo info{};
    ASSERT_EQ(component->getBusInfo(kAudio, kInput, 0, info), kResultOk);
    EXPECT_EQ(info.mediaType, kAudio);
    EXPECT_EQ(info.direction, kInput);
    // The count comes from the arrangement given when the bus was added: stereo has two channels.
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(std::u16string(info.name), u"Sidechain");
    EXPECT_EQ(info.busType, kAux);
    EXPECT_EQ(info.flags, BusInfo::kDefaultActive);
    ASSERT_EQ(component->getBusInfo(kEvent, kInput, 0, info), kResultOk);
    EXPECT_EQ(info.mediaType, kEvent);
    EXPECT_EQ(info.channelCount, 16);
    // Two outputs were added, so 2 is the first index past the end. The next line tries a media
    // type that does not exist.
    EXPECT_EQ(component->getBusInfo(kAudio, kOutput, 2, info), kInvalidArgument);
    EXPECT_EQ(component->getBusInfo(7, kOutput, 0, info), kInvalidArgument);
    EXPECT_EQ(component->activateBus(kAudio, kOutput, 1, 1), kResultOk);
    EXPECT_TRUE(effect->getBusList(kAudio, kOutput)->at(1)->isActive());
    SpeakerArrangement arr = 0;
    EXPECT_EQ(effect->getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kStereo);

    // 64-bit samples are refused. The same setup with 32-bit samples is accepted and kept.
    ProcessSetup setup{kRealtime, kSample64, 512, 48000.0};
    EXPECT_EQ(effect->setupProcessing(setup), kResultFalse);
    setup.symbolicSampleSize = kSample32;
    EXPECT_EQ(effect->setupProcessing(setup), kResultOk);
    EXPECT_EQ(effect->getProcessSetup().maxSamplesPerBlock, 512);

    EXPECT_EQ(controller->setComponentHandler(handler), kResultOk);
    // One reference is the test's own and one is held by the effect.
    EXPECT_EQ(handler->getRefCount(), 2u);
    effect->beginEdit(7);
    effect->performEdit(7, 0.5);
    effect->endEdit(7);
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"begin 7", "perform 7", "end 7"}));
    {
        // The road to the host's unit handler: asked of the component handler, held once.
        FUnknownPtr<IUnitHandler> units(effect->getComponentHandler());
        ASSERT_TRUE(units);
        EXPECT_EQ(handler->getRefCount(), 3u);
        // The handler has no such interface, so the pointer stays empty and adds no reference.
        FUnknownPtr<IPlugFrame> none(effect->getComponentHandler());
        EXPECT_FALSE(none);
    }
    // The pointer gave its reference back at the end of the block.
    EXPECT_EQ(handler->getRefCount(), 2u);

    // Drops the buses and the handler, so the handler is left with the test's reference alone. An
    // edit after this has nowhere to go and answers kResultFalse.
    EXPECT_EQ(component->terminate(), kResultOk);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 0);
    EXPECT_EQ(handler->getRefCount(), 1u);
    EXPECT_EQ(effect->beginEdit(7), kResultFalse);
    handler->release();
    component->release();
}

namespace {

class TestView : public CPluginView {
public:
    std::vector<std::string> calls;
    // The two texts reveal the order of steps: the parent must already be known when
    // attachedToParent is called, and still be known when removedFromParent is called. A view
    // needs it at both moments to build and to take down its window.
    void attachedToParent() override {
        calls.push_back(isAttached() ? "attached" : "attached without parent");
    }
    void removedFromParent() override {
        calls.push_back(isAttached() ? "removed" : "removed after forgetting");
    }
};

class Frame : public RefCounted<IPlugFrame> {
public:
    ViewRect asked;
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect* r) override {
        asked = *r;
        return kResultOk;
    }
};

} // namespace

TEST(Vst3PluginView, KeepsParentFrameAndRectangleAcrossAttachAndRemove) {
    auto* view = new TestView;
    IPlugView* plugView = view;
    void* obj = nullptr;
    ASSERT_EQ(view->queryInterface(IPlugView::iid.toTUID(), &obj), kResultOk);
    EXPECT_EQ(obj, plugView);
    // Gives back the reference the query added; the view still has the one it was made with.
    plugView->release();
    // The base class leaves this question to the view built on it, yet attached() below accepts
    // the same type.
    EXPECT_EQ(plugView->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kNotImplemented);

    auto* frame = new Frame;
    EXPECT_EQ(plugView->setFrame(frame), kResultOk);
    EXPECT_EQ(view->getFrame(), frame);
    // The parent is a number used only for comparison; nothing here follows it.
    EXPECT_EQ(plugView->attached(reinterpret_cast<void*>(0x2a), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(view->getSystemWindow(), reinterpret_cast<void*>(0x2a));
    // Left, top, right and bottom, so the width is 907 - 0 and the height 513 - 0.
    ViewRect wanted{0, 0, 907, 513};
    EXPECT_EQ(plugView->onSize(&wanted), kResultOk);
    ViewRect size;
    EXPECT_EQ(plugView->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 907);
    EXPECT_EQ(size.getHeight(), 513);
    EXPECT_EQ(plugView->getSize(nullptr), kInvalidArgument);
    EXPECT_EQ(plugView->removed(), kResultOk);
    EXPECT_FALSE(view->isAttached());
    // Either of the other two texts would mean that the parent was set too late or forgotten too
    // early.
    EXPECT_EQ(view->calls, (std::vector<std::string>{"attached", "removed"}));
    EXPECT_EQ(plugView->onKeyDown(u'a', 0, 0), kResultFalse);
    // The view goes before the frame, so it never holds a pointer to a frame that is gone.
    plugView->release();
    frame->release();
}
