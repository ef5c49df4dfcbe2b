// The data pipe's reader ring, the device's failure values without a driver, and the latency mode
// a requested buffer size asks for.
#include "device/DataPipeReader.h"
#include "device/HVDeviceManager.h"
#include "device/HVWinDevice.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Registry.h"
#include "platform/win32/DeviceNotify.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "device/OrvixClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The driver's side: bytes written at the write index, the held count raised.
void driverWrites(DataPipeReaderRing& ring, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        ring.data[ring.header.writeIndex] = b;
        ring.header.writeIndex = (ring.header.writeIndex + 1) % ring.header.capacity;
        ++ring.header.fill;
    }
}

TEST(DataPipeReaderRing, PacketsComeOutWholeAcrossTheEndOfTheArea) {
    auto ring = std::make_unique<DataPipeReaderRing>();
    EXPECT_FALSE(initReaderRing(*ring, 15));
    EXPECT_FALSE(initReaderRing(*ring, 32769));
    ASSERT_TRUE(initReaderRing(*ring, 16));

    // 7 bytes held: one packet now, the other 3 bytes wait for the next.
    driverWrites(*ring, {1, 2, 3, 4, 5, 6, 7});
    uint8_t packet[4];
    EXPECT_EQ(readReaderRing(*ring, packet, 4), 4u);
    EXPECT_EQ(std::vector<uint8_t>(packet, packet + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    uint32_t held = 0, free = 0;
    readerRingFill(*ring, held, free);
    EXPECT_EQ(held, 3u);
    EXPECT_EQ(free, 13u);
    EXPECT_EQ(readReaderRing(*ring, packet, 4), 3u) << "never more than held";

    // A packet split across the end of the area comes out as one.
    driverWrites(*ring, {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    EXPECT_EQ(readReaderRing(*ring, packet, 4), 4u);
    EXPECT_EQ(readReaderRing(*ring, packet, 4), 4u);
    EXPECT_EQ(ring->header.readIndex, 15u);
    EXPECT_EQ(readReaderRing(*ring, packet, 4), 4u);
    EXPECT_EQ(std::vector<uint8_t>(packet, packet + 4), (std::vector<uint8_t>{16, 17, 18, 19}));
    EXPECT_EQ(ring->header.readIndex, 3u);
    // A full ring wraps too, and no destination drops the bytes.
    driverWrites(*ring, std::vector<uint8_t>(16, 0xAA));
    readerRingFill(*ring, held, free);
    EXPECT_EQ(held, 16u);
    EXPECT_EQ(readReaderRing(*ring, nullptr, 16), 16u);
    readerRingFill(*ring, held, free);
    EXPECT_EQ(held, 0u);
}

TEST(DataPipeReaderRing, ADamagedHeaderYieldsNothing) {
    auto ring = std::make_unique<DataPipeReaderRing>();
    struct Case {
        const char* name;
        uint32_t capacity, read, write, fill;
    };
    for (const Case& c : {Case{"size 0", 0, 0, 4, 4}, Case{"size too big", 40000, 0, 4, 4},
                          Case{"read index past the size", 16, 16, 4, 4}, Case{"write index past the size", 16, 0, 99, 4},
                          Case{"held beyond the size", 16, 0, 4, 17}}) {
        ASSERT_TRUE(initReaderRing(*ring, 16));
        ring->header = {c.write, c.read, c.fill, c.capacity};
        uint8_t out[64];
        EXPECT_EQ(readReaderRing(*ring, out, 64), 0u) << c.name;
        uint32_t held = 1, free = 1;
        readerRingFill(*ring, held, free);
        EXPECT_EQ(held + free, 0u) << c.name;
    }
}

TEST(HVWinDevice, EveryWrapperAnswersItsFailureValueWithoutAFile) {
    auto device = std::make_unique<HVWinDevice>(nullptr, "", 5);
    EXPECT_FALSE(device->isOpen(false));
    EXPECT_EQ(device->getMidiInPacketSize(), 0u);
    EXPECT_EQ(device->getMidiOutPacketSize(), 0u);
    EXPECT_FALSE(device->writeMidi("x", 1));
    EXPECT_FALSE(device->rearmMidiRead());
    EXPECT_FALSE(device->detachMidiReader());
    int32_t queued = 7, free = 7;
    EXPECT_FALSE(device->getMidiFifoStatus(queued, free));
    EXPECT_EQ(queued + free, 14) << "unchanged when the test fails";
    EXPECT_EQ(device->countProcessClients(), 0u);
    EXPECT_EQ(device->getClientCount(), 0u);
    EXPECT_EQ(device->getPerformanceMode(), 0u);
    EXPECT_EQ(device->setPerformanceMode(2), 0u);
    EXPECT_EQ(device->isInputOwner(), -1);
    EXPECT_EQ(device->isOutputOwner(), -1);
    EXPECT_FALSE(device->setInputOwner(true));
    uint8_t data = 9;
    EXPECT_EQ(device->readInterruptIn(nullptr), -998);
    EXPECT_EQ(device->readInterruptIn(&data), -1000);
    EXPECT_EQ(data, 0);
    DeviceSettingsHeader settings;
    EXPECT_FALSE(device->getStreamSettings(settings));
    DeviceMixerInfo mixer;
    EXPECT_FALSE(device->getMixer(mixer));
    EXPECT_FALSE(device->canInputMonitor());
    EXPECT_FALSE(device->setStreaming(nullptr, &settings, false));
    EXPECT_FALSE(device->open(false)) << "an empty path opens nothing";
    EXPECT_EQ(device->getHubLatency(48000, 1), 0);
}

TEST(HVDeviceManager, PerformanceModeWithoutADeviceComesFromTheParametersKey) {
    HVDeviceManager manager(nullptr);
    EXPECT_EQ(manager.deviceCount(), 0);
    EXPECT_EQ(manager.readPerformanceMode(), 3u) << "missing";
    for (uint32_t mode : {1u, 4u}) {
        manager.writePerformanceMode(mode);
        EXPECT_EQ(manager.readPerformanceMode(), mode);
    }
    for (uint32_t bad : {0u, 7u}) {
        manager.writePerformanceMode(bad);
        EXPECT_EQ(manager.readPerformanceMode(), 3u) << bad;
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, driverParametersKey(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const uint16_t shortValue = 2;
    RegSetValueExA(key, "PerformanceMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&shortValue), 2);
    RegCloseKey(key);
    EXPECT_EQ(manager.readPerformanceMode(), 3u) << "not a 4-byte DWORD";
    EXPECT_TRUE(manager.queryRemove(1234)) << "an unlisted device may go";
}

// A plug-in instance's driver client may be let go of on another thread than the one that made it
// (and its window): that thread's handlers must be done with it first, and its window must still go.
TEST(HVDeviceManager, LetGoOfOffItsWindowsThreadItsThreadDestroysTheWindow) {
    platform::Clock::VirtualScope scope;
    struct Owner {
        HVDeviceManager* manager = nullptr;
        HWND window = nullptr;
    } owner;
    DWORD ownerId = 0;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto& o = *static_cast<Owner*>(p);
            o.manager = new HVDeviceManager(nullptr);
            o.window = o.manager->window();
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0)
                DispatchMessageA(&msg);
            return 0;
        },
        &owner, 0, &ownerId);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(platform::Clock::get().settle());
    ASSERT_NE(owner.window, nullptr);
    ASSERT_TRUE(IsWindow(owner.window));

    delete owner.manager; // here, not on the window's thread
    ASSERT_TRUE(platform::Clock::get().settle());
    EXPECT_FALSE(IsWindow(owner.window)) << "the window outlived its manager";
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutA(owner.window, WM_DEVICECHANGE, 0x0007, 0, SMTO_NORMAL, 100, &result), 0);

    PostThreadMessageA(ownerId, WM_QUIT, 0, 0);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
}

// A manager let go of off its window's thread while the process exits: the plug-in library's exit
// handler, registered at its first entry, lets the last managers go from a thread of its own, and a
// window's thread that no longer pumps leaves their gates listed. The list outlives that handler.
void letGoOfAManagerWhoseThreadDoesNotPump() {
    struct Owner {
        HVDeviceManager* manager = nullptr;
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    };
    auto* owner = new Owner; // the thread outlives this call: it never ends
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto& o = *static_cast<Owner*>(p);
            o.manager = new HVDeviceManager(nullptr);
            SetEvent(o.ready);
            WaitForSingleObject(o.never, INFINITE);
            return 0;
        },
        owner, 0, nullptr);
    WaitForSingleObject(owner->ready, INFINITE);
    std::thread([owner] { delete owner->manager; }).join();
    CloseHandle(thread);
}

TEST(HVDeviceManagerDeathTest, LetGoOfWhileTheProcessExitsItLeavesCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The stand-ins this uses are made before the handler (they outlive it), the gates'
            // list is not.
            std::thread([] {
                HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
                HANDLE thread = CreateThread(
                    nullptr, 0,
                    [](LPVOID p) -> DWORD {
                        delete new HVDeviceManager(nullptr); // on its own thread: nothing handed
                        SetEvent(static_cast<HANDLE>(p));
                        return 0;
                    },
                    done, 0, nullptr);
                WaitForSingleObject(done, INFINITE);
                WaitForSingleObject(thread, INFINITE);
                CloseHandle(thread);
                CloseHandle(done);
            }).join();
            // As the plug-in library's handler: a thread of its own, the exiting one's state is gone.
            std::atexit([] { std::thread(letGoOfAManagerWhoseThreadDoesNotPump).join(); });
            std::thread(letGoOfAManagerWhoseThreadDoesNotPump).join();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(OrvixClientApi, RequestedSizeChoosesTheLatencyMode) {
    struct Case {
        int32_t requested, current, wanted;
    };
    for (const Case& c : {Case{64, 3, 1}, Case{127, 2, 1}, Case{128, 3, 1}, Case{200, 2, 2}, Case{200, 1, 1},
                          Case{200, 3, 1}, Case{255, 2, 2}, Case{256, 1, 3}, Case{511, 4, 3}, Case{512, 3, 4},
                          Case{1024, 3, 4}})
        EXPECT_EQ(oc_wantedLatencyMode(c.requested, c.current), c.wanted) << c.requested << " in mode " << c.current;
}

TEST(OrvixClientApi, CallsWithoutAStateAnswerFailure) {
    struct Nobody : OrvixClient {
        void orvixAttached(HVDeviceProxy*) override {}
        void orvixDetached(HVDeviceProxy*) override {}
        void bufferSwitch(int32_t, uint32_t) override {}
        void midiReceived(const uint32_t*, int32_t) override {}
        int deviceNotification(HVDeviceProxy*, int32_t, int32_t, int32_t) override { return 0; }
    } client;
    EXPECT_EQ(oc_getDeviceCount(&client), 0);
    EXPECT_EQ(oc_getDevice(&client, 0), nullptr);
    EXPECT_FALSE(oc_isOpen(&client));
    EXPECT_FALSE(oc_openStream(&client));
    EXPECT_FALSE(oc_start(&client));
    EXPECT_EQ(oc_getSampleRate(&client), 0);
    EXPECT_EQ(oc_getBuffersize(&client), 0);
    void* in[16];
    void* out[16];
    std::memset(in, 1, sizeof in);
    EXPECT_EQ(oc_setBuffersize(&client, 128, in, out), 0);
    EXPECT_EQ(in[15], nullptr) << "the tables are cleared first";
    int32_t a = 5, b = 5;
    EXPECT_FALSE(oc_getLatencies(&client, &a, &b));
    EXPECT_EQ(a + b, 0);
    uint32_t outSize = 3, inSize = 3;
    EXPECT_FALSE(oc_midiStart(&client, &outSize, &inSize));
    EXPECT_EQ(outSize + inSize, 0u);
    EXPECT_FALSE(oc_midiSend(&client, "x", 1));
    EXPECT_EQ(oc_getDeviceProperty(&client, 1), -1);
    EXPECT_FALSE(oc_vendorRequest(&client, 0x80, 0x40, 0, 1, 0, 0, nullptr, 0));
    EXPECT_EQ(oc_getDriverVersion(&client), 0u);
    EXPECT_EQ(oc_getAsioDriverVersion(&client), 0u);
    oc_term(&client);
    oc_close(&client);
}

} // namespace
