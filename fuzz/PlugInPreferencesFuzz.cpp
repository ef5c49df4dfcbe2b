// The plug-in's preference key as anything may have left it, read by everything that reads it: the
// shell's small reader and its VST 3 factory (which picks its class identifiers by one value), and
// a plug-in object made by a host whose vendor and product texts and version are any bytes (its
// host profile, its preferences, and what it hands the device object when it connects). The key is
// written as values of any type and length under the names these read and one other, or as a key
// file of any bytes.
//   byte 0       bit 0: the rest, after the host's part, is the key's file itself
//   host         vendor text (up to 64 bytes, unterminated at 64), product text, version, canDo answer
//   then records [name (a table)] [type (low 4 bits; 0xF: raw next byte)] [length (0xFF: 1,100)] [data]
// Every text read stays within its buffer; the factory's classes are its two, named and identified
// in the form the value asks for; the device object gets what the preferences hold, and what they
// hold survives the object's save and a second object's load.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzRoot.h"
#include "model/DeviceObjectInterface.h"
#include "model/DeviceRetirement.h"
#include "model/ModelDescriptor.h"
#include "model/RemoteDevice.h"
#include "platform/registry/RegistryStore.h"
#include "platform/vst/AEffectX.h"
#include "platform/vst/VstStrings.h"
#include "platform/win32/Module.h"
#include "platform/win32/Registry.h"
#include "plugin/CVSTEditor.h"
#include "plugin/CVSTPlugIn.h"
#include "plugin/PlugInPreferences.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"
#include "shell/PluginFactory.h"
#include "shell/SimplePrefs.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using fuzzing::check;
using fuzzing::Reader;
namespace reg = platform::registry;

namespace {

const char* const kNames[] = {"UseTimeStamps",
                              "UseLuxuryLatency",
                              "LuxuryLatencyOffset",
                              "UseSampleRateConverter",
                              "Rezovizava",
                              "HostDoesTimeInfoLatencyCompensation",
                              "HostDoesEventLatencyCompensation",
                              "SyncToHost",
                              "BrowserBank0Path",
                              "VST3CrossPlatformCompatibility",
                              "Version",
                              "Unshown Notices",
                              "Unshown Notices Told",
                              "Other"};
constexpr size_t kCrossPlatform = 9;

struct HostTexts {
    std::vector<uint8_t> vendor, product;
    VstInt32 version = 0;
    VstIntPtr canDo = 0;
} gHost;

// Writes at most the ABI's 64 bytes, terminated only when the text is shorter.
void hostText(void* ptr, const std::vector<uint8_t>& text) {
    if (ptr && !text.empty()) std::memcpy(ptr, text.data(), text.size());
    if (ptr && text.size() < 64) static_cast<char*>(ptr)[text.size()] = 0;
}

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetVendorString:
        hostText(ptr, gHost.vendor);
        return 1;
    case audioMasterGetProductString:
        hostText(ptr, gHost.product);
        return 1;
    case audioMasterGetVendorVersion:
        return gHost.version;
    case audioMasterCanDo:
        return gHost.canDo;
    default:
        return 0;
    }
}

// What the model handed the device object of the hardware preferences.
struct Received {
    std::optional<bool> timeStamps, luxury, converter, report;
    std::optional<int> offset;
};

struct RecordingDevice : CDeviceObjectInterface {
    explicit RecordingDevice(Received& r) : received(r) {}
    bool initialize() override { return true; }
    void process(const float* const*, float**, int, bool, bool) override {}
    bool push(const uint8_t*, uint32_t, int, int) override { return true; }
    void setUseTimeStamps(bool use) override { received.timeStamps = use; }
    void setUseLuxuryLatency(bool use) override { received.luxury = use; }
    void setLuxuryLatencyOffset(int samples) override { received.offset = samples; }
    void setUseSampleRateConverter(bool use) override { received.converter = use; }
    void setReportHub(bool report) override { received.report = report; }
    Received& received;
};

struct Factory : CDeviceObjectFactory {
    CDeviceObjectInterface* createDeviceObject() override { return new RecordingDevice(received); }
    Received received;
};

Factory& factory() {
    static Factory* f = [] {
        fuzzing::usePrivateRoot("plugin-preferences");
        PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
        auto* made = new Factory;
        setPlugInDeviceObjectFactory(made);
        return made;
    }();
    return *f;
}

void terminatedWithin(const char* text, size_t size) {
    check(std::memchr(text, 0, size) != nullptr);
}

struct Hardware {
    bool timeStamps, luxury, converter, report;
    int offset;
    bool operator==(const Hardware&) const = default;
};

Hardware hardwareOf(EPreferenceObject& p) {
    return Hardware{p.getBool("UseTimeStamps"), p.getBool("UseLuxuryLatency"), p.getBool("UseSampleRateConverter"),
                    p.getBool("Rezovizava"), p.getEnum("LuxuryLatencyOffset")};
}

// A plug-in object made as a host makes one, over the key as it is now: its host profile and its
// preferences. Destroying it saves them. Answers the hardware preferences it held.
Hardware plugInMade() {
    auto* plugIn = new CVSTPlugIn(host, &kModelTable[0]);
    terminatedWithin(plugIn->getHostVendor(), CVSTPlugIn::kHostTextSize);
    terminatedWithin(plugIn->getHostProduct(), CVSTPlugIn::kHostTextSize);
    // The host's text up to its first NUL, cut to what the plug-in keeps.
    const std::string given(gHost.vendor.begin(), gHost.vendor.end());
    check(std::string(plugIn->getHostVendor()) == given.substr(0, given.find('\0')));
    check(plugIn->getBlockFactor() >= 1);
    EPreferenceObject* p = plugIn->getPreferences();
    check(p != nullptr);
    const Hardware held = hardwareOf(*p);
    AEffect* e = plugIn->getAeffect();
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f); // deletes the object, which saves
    return held;
}

// The opened plug-in (made once: opening loads the model's descriptions) reads the key again and
// connects anew: the device object is told what its preferences now hold.
Hardware connectedAgain(Factory& f) {
    static CVSTPlugIn* opened = [] {
        auto* made = new CVSTPlugIn(host, &kModelTable[0]);
        AEffect* e = made->getAeffect();
        e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
        // Its editor reads its description on a thread of its own; taken here, so that the thread
        // is not still reading tables the process destroys when it ends.
        if (CVSTEditor* editor = made->getEditorWindow()) editor->loadEditorXml();
        return made;
    }();
    // Loaded as a new object loads them: from the defaults, then the key.
    EPreferenceObject* p = opened->getPreferences();
    declarePlugInPreferences(*p);
    p->loadAll();
    CRemoteDevice* model = opened->getRemoteDevice();
    check(model != nullptr);
    model->disconnectHardware();
    f.received = Received{};
    model->connectHardware();
    const Hardware held = hardwareOf(*p);
    const Received& r = f.received;
    check(r.timeStamps && r.luxury && r.converter && r.report && r.offset);
    check(Hardware{*r.timeStamps, *r.luxury, *r.converter, *r.report, *r.offset} == held);
    return held;
}

void factoryClasses(bool crossPlatform, Reader& in) {
    ReleasePluginFactory();
    Steinberg::IPluginFactory* pf = GetPluginFactory();
    check(pf != nullptr);
    Steinberg::PFactoryInfo info{};
    check(pf->getFactoryInfo(&info) == Steinberg::kResultOk);
    terminatedWithin(info.vendor, sizeof info.vendor);
    check(pf->countClasses() == 2);
    auto* pf3 = static_cast<Steinberg::IPluginFactory3*>(pf);
    for (int i = 0; i < 2; ++i) {
        Steinberg::PClassInfo2 c{};
        check(pf3->getClassInfo2(i, &c) == Steinberg::kResultOk);
        terminatedWithin(c.name, sizeof c.name);
        const size_t n = std::strlen(c.name);
        const bool osxName = n >= 5 && std::strcmp(c.name + n - 5, " OS X") == 0;
        check(osxName == crossPlatform);
        check(std::memcmp(c.cid, FactoryClassInfo(i).cid, sizeof c.cid) == 0);
        // The wide name is the same text, whole and terminated.
        Steinberg::PClassInfoW w{};
        check(pf3->getClassInfoUnicode(i, &w) == Steinberg::kResultOk);
        size_t k = 0;
        for (; k < n; ++k)
            check(w.name[k] == static_cast<unsigned char>(c.name[k]));
        check(w.name[k] == 0);
    }
    Steinberg::PClassInfo2 none{};
    check(pf3->getClassInfo2(2, &none) != Steinberg::kResultOk);
    // A class the factory does not have makes nothing.
    char cid[16];
    for (char& b : cid)
        b = static_cast<char>(in.take<uint8_t>());
    if (std::memcmp(cid, FactoryClassInfo(0).cid, 16) != 0 && std::memcmp(cid, FactoryClassInfo(1).cid, 16) != 0) {
        void* made = reinterpret_cast<void*>(1);
        check(pf->createInstance(cid, Steinberg::FUnknown::iid.toTUID(), &made) != Steinberg::kResultOk);
        check(made == nullptr);
    }
    pf->release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Factory& f = factory();
    if (size == 0) return 0;
    Reader in{data, size};
    const bool rawFile = in.take<uint8_t>() & 1;
    gHost.vendor = in.bytes(64);
    gHost.product = in.bytes(64);
    gHost.version = in.take<int32_t>();
    gHost.canDo = in.take<int8_t>();
    const size_t keyAt = in.at;

    RegDeleteKeyA(HKEY_CURRENT_USER, kPlugInPreferenceKey);
    HKEY key = nullptr;
    check(RegCreateKeyExA(HKEY_CURRENT_USER, kPlugInPreferenceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) == ERROR_SUCCESS);
    // The last value written under the cross-platform name, as the registry keeps it.
    std::optional<std::pair<DWORD, std::vector<uint8_t>>> cross;
    if (rawFile) {
        RegCloseKey(key);
        reg::Store store;
        reg::Key stored;
        check(store.openKey(reg::Hive::CurrentUser, kPlugInPreferenceKey, &stored) == reg::Status::Ok);
        fuzzing::writeFile(stored.directory() + "/.key", data + keyAt, keyAt < size ? size - keyAt : 0);
    } else {
        for (int records = 0; records < 6 && in.more(); ++records) {
            const size_t name = in.take<uint8_t>() % std::size(kNames);
            const uint8_t t = in.take<uint8_t>();
            const DWORD type = (t & 0xF) == 0xF ? in.take<uint8_t>() : t & 0xF;
            const uint8_t l = in.take<uint8_t>();
            std::vector<uint8_t> bytes(l == 0xFF ? 1100 : l, 'q');
            for (uint8_t& b : bytes)
                if (in.more()) b = in.take<uint8_t>();
            if (RegSetValueExA(key, kNames[name], 0, type, bytes.data(), static_cast<DWORD>(bytes.size())) ==
                    ERROR_SUCCESS &&
                name == kCrossPlatform)
                cross = std::make_pair(type, bytes);
        }
        RegCloseKey(key);
    }

    // The shell's reader: a value too large for its buffer counts as absent.
    SimplePrefs prefs(kShellPreferenceKey);
    check(prefs.open() == ERROR_SUCCESS);
    bool crossPlatform = false;
    for (size_t i = 0; i < std::size(kNames); ++i) {
        std::string text = "x";
        prefs.getString(text, kNames[i]);
        check(text.size() <= SimplePrefs::kBufferSize && text.find('\0') == std::string::npos);
        prefs.getInt(kNames[i]);
        const bool b = prefs.getBool(kNames[i]);
        if (i == kCrossPlatform) crossPlatform = b;
    }
    prefs.close();
    if (!rawFile) {
        bool expected = false;
        if (cross && cross->first == REG_DWORD && cross->second.size() <= SimplePrefs::kBufferSize) {
            uint8_t word[4] = {};
            for (size_t i = 0; i < 4 && i < cross->second.size(); ++i)
                word[i] = cross->second[i];
            expected = word[0] == 1 && word[1] == 0 && word[2] == 0 && word[3] == 0;
        }
        check(crossPlatform == expected);
    }
    factoryClasses(crossPlatform, in);

    // What the first object held survives its save and a second load.
    const Hardware first = plugInMade();
    check(connectedAgain(f) == first);
    // The closed object's model and the replaced device object are torn down on the retirement
    // thread: within the run, so that no run's teardown overlaps the next and libFuzzer does not
    // take the frees still to come for a leak (each such run is run again with a whole-heap check).
    DeviceRetirement::hurry();
    return 0;
}
