// Cost of one bus frame with units streaming isochronous audio both ways at high speed, on the
// virtual clock. The real clock's bus thread has a millisecond per frame. Beside it, the voiced
// unit's share: its voice renderer making a millisecond of all six channels.
#include "platform/clock/Clock.h"
#include "platform/usb/Bus.h"
#include "platform/usb/Usbd.h"
#include "sim/SynthDescriptors.h"
#include "sim/Synthesizer.h"
#include "sim/VoiceRenderer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace platform::usb;

// One isochronous request that renews itself at its completion.
struct Stream {
    // An URB's length depends on its packet count, so it lives in a byte vector and get() views it
    // as one. The bus keeps pointers to this storage and to the buffer between frames.
    std::vector<uint8_t> urb;
    std::vector<uint8_t> buffer;
    DeviceId id = kNoDevice;
    Bus* bus = nullptr;
    URB* get() { return reinterpret_cast<URB*>(urb.data()); }
    void submit(uint32_t start) {
        get()->UrbIsochronousTransfer.StartFrame = start;
        // The completion captures this and reuses the same request, so a Stream must keep its
        // address and outlive the last frame. Completing at frame 100 schedules the next start for
        // frame 102.
        bus->submitUrb(id, get(), [this](NtStatus) { submit(bus->currentFrame() + 2); });
    }
};

// Selects the configuration with one setting per interface and returns the pipe handles for IN,
// then OUT. Interfaces 2 and 3 are taken at alternate 1, and the first pipe of each is the one
// streamed.
std::vector<USBD_PIPE_HANDLE> selectStreams(Bus& bus, DeviceId id) {
    auto config = bus.device(id)->configurationDescriptor(0);
    auto* cd = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(config.data());
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    const LONG alternates[] = {0, 0, 1, 1, 0};
    for (LONG i = 0; i < 5; ++i)
        list.push_back(USBD_INTERFACE_LIST_ENTRY{
            USBD_ParseConfigurationDescriptorEx(cd, cd, i, alternates[i], -1, -1, -1), nullptr});
    // The null descriptor ends the list; the request builder walks entries until it meets one.
    list.push_back(USBD_INTERFACE_LIST_ENTRY{nullptr, nullptr});
    URB* urb = USBD_CreateConfigurationRequestEx(cd, list.data());
    // No callback is given and the handles are read right after, so the request has to be complete
    // when this returns.
    bus.submitUrb(id, urb, nullptr);
    // The Interface pointers were filled in by the request builder and point into the URB, so the
    // handles are copied out before it is freed.
    std::vector<USBD_PIPE_HANDLE> pipes = {list[2].Interface->Pipes[0].PipeHandle,
                                           list[3].Interface->Pipes[0].PipeHandle};
    std::free(urb);
    return pipes;
}

// Units streaming; in voice mode each holds `voices` notes on part 0 (its first USB pair).
void busFrames(benchmark::State& state, sim::InputSignal signal, int voices) {
    platform::Clock::VirtualScope clock;
    auto bus = std::make_unique<Bus>();
    std::vector<std::unique_ptr<Stream>> streams;
    for (int u = 0; u < state.range(0); ++u) {
        sim::UnitConfig config;
        config.inputSignal = signal;
        auto unit = std::make_shared<sim::Synthesizer>(config);
        const DeviceId id = bus->plug(unit);
        for (int v = 0; v < voices; ++v) {
            const uint8_t note[] = {0x29, 0x90, uint8_t(48 + 3 * v), 100};
            unit->packetOut(sim::kEndpointDataOut, note);
        }
        const auto pipes = selectStreams(*bus, id);
        for (int dir = 0; dir < 2; ++dir) {
            for (int k = 0; k < 3; ++k) {
                auto s = std::make_unique<Stream>();
                const ULONG packets = 40, size = dir == 0 ? 144 : 24;
                // The packet table is the tail of the URB, so the length must cover all 40 entries
                // before the loop below fills them.
                s->urb.assign(isochUrbLength(packets), 0);
                s->buffer.assign(packets * size, 0);
                s->id = id;
                s->bus = bus.get();
                auto& r = s->get()->UrbIsochronousTransfer;
                r.Hdr.Length = static_cast<USHORT>(s->urb.size());
                r.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
                r.PipeHandle = pipes[dir];
                r.TransferFlags = dir == 0 ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
                r.TransferBufferLength = packets * size;
                r.TransferBuffer = s->buffer.data();
                r.NumberOfPackets = packets;
                for (ULONG i = 0; i < packets; ++i)
                    r.IsoPacket[i].Offset = i * size;
                // The three requests start 2, 7 and 12 frames ahead. At eight packets per
                // high-speed frame, 40 packets last five frames, so each takes over where the one
                // before ends.
                s->submit(bus->currentFrame() + 2 + 5 * k);
                // Moving the pointer leaves the Stream where it is, so the submitted request stays
                // valid.
                streams.push_back(std::move(s));
            }
        }
    }
    for (auto _ : state)
        bus->runFrame();
    state.SetItemsProcessed(state.iterations());
    // Locals die in reverse order, which would free the streams before the bus; dropping the bus
    // first ends its use of their requests.
    bus.reset();
}

void BM_BusFrameWithStreamingUnits(benchmark::State& state) {
    busFrames(state, sim::InputSignal::Ramp, 0);
}
BENCHMARK(BM_BusFrameWithStreamingUnits)->Arg(1)->Arg(4);

void BM_BusFrameWithVoicedUnitsPlayingEightNotes(benchmark::State& state) {
    busFrames(state, sim::InputSignal::Voice, 8);
}
BENCHMARK(BM_BusFrameWithVoicedUnitsPlayingEightNotes)->Arg(1)->Arg(4);

// One millisecond at 48 kHz of the renderer with `voices` notes held, spread over the parts.
void BM_VoiceRendererMillisecond(benchmark::State& state) {
    sim::VoiceRenderer r;
    for (int v = 0; v < state.range(0); ++v) {
        // Channel and key repeat together only after 240 notes, so even 128 notes are distinct
        // pairs: v = 61 gives channel index 13, key 37.
        const uint8_t note[] = {uint8_t(0x90 | (v % 16)), uint8_t(36 + v % 60), 100};
        r.receive(0, note, 0);
    }
    std::vector<double> out(48 * sim::VoiceRenderer::kChannels);
    uint64_t at = 0;
    for (auto _ : state) {
        r.render(at, 48, 48000, out);
        // The position advances by the samples just made, so successive calls render one
        // continuous signal.
        at += 48;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 48);
}
// The run with no notes gives the renderer's base cost, to subtract from the others.
BENCHMARK(BM_VoiceRendererMillisecond)->Arg(0)->Arg(1)->Arg(8)->Arg(128);

} // namespace
