/*
 * Checks how the plug-in factory presents and creates its two classes, how stored preferences are
 * read, and how the program's version becomes one number. Registry values written by the helpers
 * are what InitFactoryClasses reads to choose identifiers and names, so a value has to be stored
 * before that call or before the first GetPluginFactory. The factory is one object per module,
 * shared by its callers, and the fixture drops it between tests. Stored values are not removed by
 * the fixture, so the order of writes matters.
 */
#include "platform/vst/CPluginFactory.h"
#include "platform/vst/IComponent.h"
#include "platform/vst/IEditController.h"
#include "platform/vst/VstStrings.h"
#include "platform/win32/Module.h"
#include "platform/win32/Version.h"
#include "shell/HostVersion.h"
#include "shell/PluginFactory.h"
#include "shell/SimplePrefs.h"
#include "shell/VST3Wrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;

namespace {

const unsigned char kNx[16] = {0xb4, 0x9f, 0x90, 0xd9, 0x73, 0x5f, 0x43, 0x05,
                               0xac, 0x53, 0x97, 0xbe, 0x89, 0x58, 0xcd, 0x31};
// kNx with its first four bytes reversed and the next two pairs swapped: b4 9f 90 d9 becomes d9 90
// 9f b4, 73 5f becomes 5f 73, 43 05 becomes 05 43. kBrioCross follows from kBrio the same way, so
// a changed identifier has to be changed in both arrays.
const unsigned char kNxCross[16] = {0xd9, 0x90, 0x9f, 0xb4, 0x5f, 0x73, 0x05, 0x43,
                                    0xac, 0x53, 0x97, 0xbe, 0x89, 0x58, 0xcd, 0x31};
const unsigned char kBrio[16] = {0x0b, 0x38, 0x4c, 0x1b, 0xea, 0xdb, 0x40, 0x67,
                                 0x9e, 0x8e, 0xee, 0xe2, 0x33, 0xa9, 0x8c, 0x9c};
const unsigned char kBrioCross[16] = {0x1b, 0x4c, 0x38, 0x0b, 0xdb, 0xea, 0x67, 0x40,
                                      0x9e, 0x8e, 0xee, 0xe2, 0x33, 0xa9, 0x8c, 0x9c};

// The size goes to the registry as given, in bytes, which lets callers store strings without a
// terminator or longer than a reader accepts. A failing ASSERT leaves only this helper; the
// calling test runs on.
void setValue(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kShellPreferenceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void setCrossPlatform(DWORD type, const void* data, DWORD size) {
    setValue("VST3CrossPlatformCompatibility", type, data, size);
}

class Factory : public testing::Test {
protected:
    // Runs after a failed ASSERT too. Without it a factory from one test would reach the next,
    // where the reference count of 3 expects a new one.
    void TearDown() override { ReleasePluginFactory(); }
};

} // namespace

TEST_F(Factory, TheFactoryDescribesTheVendorAndTwoClasses) {
    InitFactoryClasses();
    // GetPluginFactory hands over a reference of its own; adopt takes it without adding another,
    // so the pointer's destructor balances the call.
    IPtr<IPluginFactory> factory = IPtr<IPluginFactory>::adopt(GetPluginFactory());
    ASSERT_TRUE(factory);
    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Ardent Derad Electronics GmbH");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(info.url).rfind("https://", 0), 0u);
    EXPECT_EQ(std::string(info.email).rfind("mailto:", 0), 0u);
    EXPECT_EQ(info.flags, 17);
    ASSERT_EQ(factory->countClasses(), 2);

    FUnknownPtr<IPluginFactory3> factory3(factory.get());
    ASSERT_TRUE(factory3);
    struct Row {
        const unsigned char* cid;
        const char* name;
    };
    // The order is the class index: 0 is the full model, 1 the Brio.
    const Row rows[] = {{kNx, "Orvix NX"}, {kBrio, "Orvix NX Brio"}};
    for (int32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        PClassInfo2 c{};
        ASSERT_EQ(factory3->getClassInfo2(i, &c), kResultOk);
        EXPECT_EQ(std::memcmp(c.cid, rows[i].cid, 16), 0);
        EXPECT_STREQ(c.name, rows[i].name);
        EXPECT_EQ(c.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ(c.category, "Audio Module Class");
        EXPECT_EQ(c.classFlags, 0u);
        EXPECT_STREQ(c.subCategories, "Fx|Instrument|External");
        EXPECT_STREQ(c.vendor, "Ardent Derad Electronics GmbH");
        EXPECT_STREQ(c.version, "5.1.7.00");
        EXPECT_STREQ(c.sdkVersion, "VST 3.5.0");
        PClassInfoW w{};
        ASSERT_EQ(factory3->getClassInfoUnicode(i, &w), kResultOk);
        EXPECT_EQ(std::memcmp(w.cid, rows[i].cid, 16), 0);
        // Copied into a u16string because gtest's C string comparisons take no char16_t text.
        EXPECT_EQ(std::u16string(w.name), i == 0 ? u"Orvix NX" : u"Orvix NX Brio");
        EXPECT_EQ(std::u16string(w.vendor), u"Ardent Derad Electronics GmbH");
        EXPECT_EQ(std::u16string(w.sdkVersion), u"VST 3.5.0");
    }
}

// Type and value must both fit: each row but the last stores something close to the right setting,
// and the plain identifiers have to stay. The 64-bit 1 starts with the same four bytes as the
// DWORD, so only its type tells them apart.
TEST_F(Factory, OnlyADwordOfOneSwitchesToTheCrossPlatformIdsAndNames) {
    const DWORD one = 1, two = 2;
    const QWORD wide = 1;
    struct Row {
        const char* stored;
        std::function<void()> store;
        bool crossPlatform;
    };
    // The rows overwrite one registry value in turn. The first stores nothing and therefore has to
    // run before the others, and the DWORD of one comes last.
    const Row rows[] = {
        {"nothing", [] {}, false},
        {"REG_DWORD 2", [&] { setCrossPlatform(REG_DWORD, &two, 4); }, false},
        {"REG_SZ \"1\"", [] { setCrossPlatform(REG_SZ, "1", 2); }, false},
        {"REG_QWORD 1", [&] { setCrossPlatform(REG_QWORD, &wide, 8); }, false},
        {"REG_DWORD 1", [&] { setCrossPlatform(REG_DWORD, &one, 4); }, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored);
        r.store();
        // Called again for each row, since a stored value shows in the class infos only once they
        // are filled anew.
        InitFactoryClasses();
        const PClassInfo2& nx = FactoryClassInfo(0);
        const PClassInfo2& brio = FactoryClassInfo(1);
        EXPECT_EQ(std::memcmp(nx.cid, r.crossPlatform ? kNxCross : kNx, 16), 0);
        EXPECT_EQ(std::memcmp(brio.cid, r.crossPlatform ? kBrioCross : kBrio, 16), 0);
        EXPECT_STREQ(nx.name, r.crossPlatform ? "Orvix NX OS X" : "Orvix NX");
        EXPECT_STREQ(brio.name, r.crossPlatform ? "Orvix NX Brio OS X" : "Orvix NX Brio");
    }
    // The two forms of one identifier: the same last eight bytes, the first eight reordered.
    EXPECT_EQ(std::memcmp(kNx + 8, kNxCross + 8, 8), 0);
    // Each word is four bytes of the array in reading order: d9 90 9f b4 is 0xd9909fb4. This ties
    // the array to the way FUID lays out its words.
    EXPECT_EQ(FUID(0xd9909fb4, 0x5f730543, 0xac5397be, 0x8958cd31), FUID::fromTUID(reinterpret_cast<const char*>(kNxCross)));
}

TEST_F(Factory, ItIsOneObjectPerModuleAndFillsTheClassesWhenInitWasNotRun) {
    // No InitDll: the classes are filled anyway, from the setting as it is now.
    const DWORD one = 1;
    setCrossPlatform(REG_DWORD, &one, 4);
    IPluginFactory* first = GetPluginFactory();
    ASSERT_NE(first, nullptr);
    PClassInfo c{};
    ASSERT_EQ(first->getClassInfo(0, &c), kResultOk);
    EXPECT_STREQ(c.name, "Orvix NX OS X");
    EXPECT_EQ(std::memcmp(c.cid, kNxCross, 16), 0);

    IPluginFactory* second = GetPluginFactory();
    EXPECT_EQ(first, second);
    // The cast is needed because IPluginFactory has no way to read the count.
    EXPECT_EQ(static_cast<CPluginFactory*>(first)->getRefCount(), 3u) << "the module's, and one per call";
    EXPECT_EQ(second->countClasses(), 2) << "registered once";
    // A host that let go of all its references can ask again.
    first->release();
    second->release();
    // Both callers' references are gone, but the module's own keeps the object alive, so the same
    // address comes back with two classes and not four.
    IPtr<IPluginFactory> again = IPtr<IPluginFactory>::adopt(GetPluginFactory());
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->countClasses(), 2);
}

TEST_F(Factory, EachClassCreatesAWrapperOfItsModelAsTheInterfaceAsked) {
    InitFactoryClasses();
    IPtr<IPluginFactory> factory = IPtr<IPluginFactory>::adopt(GetPluginFactory());
    const unsigned char* ids[] = {kNx, kBrio};
    for (int variant = 0; variant < 2; ++variant) {
        const char* cid = reinterpret_cast<const char*>(ids[variant]);
        // Whichever interface is asked for, the result must lead to the same kind of object.
        for (const FUID* iid : {&Vst::IComponent::iid, &Vst::IAudioProcessor::iid, &Vst::IEditController::iid,
                                &Vst::IUnitInfo::iid, &FUnknown::iid}) {
            void* obj = nullptr;
            ASSERT_EQ(factory->createInstance(cid, iid->toTUID(), &obj), kResultOk);
            ASSERT_NE(obj, nullptr);
            auto* unknown = static_cast<FUnknown*>(obj);
            // The unit count tells the models apart: one root unit plus 16 parts gives 17, plus 4
            // parts gives 5.
            FUnknownPtr<Vst::IUnitInfo> units(unknown);
            ASSERT_TRUE(units);
            EXPECT_EQ(units->getUnitCount(), variant == 0 ? 17 : 5);
            // Gives back the reference from createInstance. The object lives on until units, which
            // holds its own, leaves the scope.
            unknown->release();
        }
        // Starts as a non-null value so that the check below proves a refused interface clears the
        // pointer.
        void* obj = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->createInstance(cid, IPluginFactory::iid.toTUID(), &obj), kNoInterface);
        EXPECT_EQ(obj, nullptr);
    }
}

TEST(SimplePrefs, ReadsOnlyValuesOfTheRightTypeThatFitItsBuffer) {
    const DWORD one = 1, seven = 7;
    // The upper half is filled on purpose: getInt keeps the lower 32 bits, so 0x1234567800000042
    // reads as 0x42.
    const QWORD big = 0x1234567800000042ull;
    const char unterminated[3] = {'a', 'b', 'c'};
    const std::vector<char> huge(2000, 'x');
    setValue("flag", REG_DWORD, &one, 4);
    setValue("seven", REG_DWORD, &seven, 4);
    setValue("count", REG_QWORD, &big, 8);
    setValue("text", REG_SZ, "hello", 6);
    // Stores two of the three bytes, "ab" with no terminator. A reader that trusted a terminator
    // would run past the stored data.
    setValue("short", REG_SZ, unterminated, 2);
    setValue("huge", REG_SZ, huge.data(), DWORD(huge.size()));

    // Constructing does not open the key, so the getters answer false and 0 although both values
    // exist.
    SimplePrefs closed(kShellPreferenceKey);
    EXPECT_FALSE(closed.getBool("flag"));
    EXPECT_EQ(closed.getInt("count"), 0);

    SimplePrefs prefs(kShellPreferenceKey);
    ASSERT_EQ(prefs.open(), ERROR_SUCCESS);
    EXPECT_TRUE(prefs.getBool("flag"));
    // Stored as 7: a nonzero DWORD is not enough, only 1 counts as true.
    EXPECT_FALSE(prefs.getBool("seven"));
    EXPECT_FALSE(prefs.getBool("count"));
    EXPECT_FALSE(prefs.getBool("missing"));
    EXPECT_EQ(prefs.getInt("count"), 0x42);
    EXPECT_EQ(prefs.getInt("flag"), 0) << "only a REG_QWORD is an integer";
    // The same string is reused for all reads, so a failed one has to empty it: "huge" must not
    // leave the "ab" before it.
    std::string text = "left over";
    prefs.getString(text, "text");
    EXPECT_EQ(text, "hello");
    prefs.getString(text, "short");
    EXPECT_EQ(text, "ab") << "within the bytes stored";
    prefs.getString(text, "huge");
    EXPECT_EQ(text, "") << "larger than the buffer: absent";
    prefs.getString(text, "flag");
    EXPECT_EQ(text, "");

    prefs.close();
    EXPECT_FALSE(prefs.getBool("flag"));

    // A key that was not there is made.
    SimplePrefs fresh("SOFTWARE\\Ardent Derad\\Orvix NX\\Not There Yet");
    EXPECT_EQ(fresh.open(), ERROR_SUCCESS);
    EXPECT_TRUE(fresh.isOpen());
}

TEST(HostVersion, TheProgramsProductVersionAsOneNumber) {
    char path[4096];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string program(path, n);
    EXPECT_EQ(GetHostVersion(), 1) << "a program without version information";
    struct Row {
        WORD a, b, c, d;
        int32_t number;
    };
    for (const Row r : {Row{5, 5, 2, 1, 5502}, Row{10, 2, 3, 0, 10203}, Row{1, 12, 0, 0, 2200}}) {
        // Attached to the path of the running test program, which is the one GetHostVersion looks
        // at. The result changes from row to row, so it must not be cached.
        win32::setFileVersion(program, win32::fixedFileInfo(r.a, r.b, r.c, r.d));
        EXPECT_EQ(GetHostVersion(), r.number) << r.a << "." << r.b << "." << r.c << "." << r.d;
    }
    // Leaves the program without version information again, and shows that the answer falls back
    // to 1.
    win32::clearFileVersion(program);
    EXPECT_EQ(GetHostVersion(), 1);
}
