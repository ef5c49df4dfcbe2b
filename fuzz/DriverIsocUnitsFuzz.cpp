// Fuzz target: isochronous IN completions while a client streams from the other kinds of units the
// driver streams from, each plugged once and streaming side by side: the Elektron Analog Four (its
// own IN completion and headered packets), a vendor-isochronous device whose interface-1 IN endpoint
// is explicit feedback once a millisecond, a high-speed audio-class device (thread mode: the
// real-time thread reads the IN packets) and a vendor-isochronous device with feedback every
// microframe. The input's first byte chooses the unit; the steps that follow are
// IsocStreamingRig.h's, on the unit's fuzzed endpoint (audio IN or feedback), their packets'
// statuses, lengths and contents from the input.
#include "fuzz/FuzzRoot.h"
#include "fuzz/FuzzWarmUp.h"
#include "fuzz/IsocStreamingRig.h"
#include "sim/ElektronDevice.h"
#include "sim/UacDevice.h"
#include "sim/VendorDevice.h"

namespace {

using namespace std::chrono_literals;

template <class Unit, class Make> fuzzing::IsocLane laneOf(uint8_t endpoint, uint8_t second, Make make) {
    auto unit = std::make_shared<std::shared_ptr<Unit>>();
    fuzzing::IsocLane lane;
    lane.make = [unit, make] { return *unit = make(); };
    lane.feed = [unit](std::vector<uint8_t> bytes, size_t length) {
        (*unit)->feed(std::move(bytes), length);
    };
    lane.endpoint = endpoint;
    lane.secondEndpoint = second;
    return lane;
}

std::shared_ptr<fuzzing::FuzzedIsocUnit<sim::VendorDevice>> feedbackUnit(uint8_t interval, uint16_t release) {
    sim::VendorConfig c;
    c.device.vendorId = 0x0644;
    c.device.productId = 0x800F;
    c.device.bcdDevice = release;
    c.feedbackInterval = interval;
    return std::make_shared<fuzzing::FuzzedIsocUnit<sim::VendorDevice>>(0x81, c);
}

fuzzing::IsocRig& rig() {
    static fuzzing::IsocRig* r = [] {
        fuzzing::usePrivateRoot("fuzz_driver_isoc_units");
        fuzzing::fillBoundedCaches("fuzz_driver_isoc_units");
        using Elektron = fuzzing::FuzzedIsocUnit<sim::ElektronDevice>;
        using Vendor = fuzzing::FuzzedIsocUnit<sim::VendorDevice>;
        using Uac = fuzzing::FuzzedIsocUnit<sim::UacDevice>;
        std::vector<fuzzing::IsocLane> lanes;
        lanes.push_back(
            laneOf<Elektron>(sim::ElektronDevice::kEndpointIn, sim::ElektronDevice::kEndpointIn,
                             [] { return std::make_shared<Elektron>(sim::ElektronDevice::kEndpointIn); }));
        lanes.push_back(laneOf<Vendor>(0x81, 0x84, [] { return feedbackUnit(4, 0x0100); }));
        lanes.push_back(laneOf<Uac>(sim::UacDevice::kEndpointIn, sim::UacDevice::kEndpointIn, [] {
            sim::UacConfig c;
            c.device.vendorId = 0x200C;
            c.device.productId = 0x1007;
            return std::make_shared<Uac>(sim::UacDevice::kEndpointIn, c);
        }));
        lanes.push_back(laneOf<Vendor>(0x81, 0x84, [] { return feedbackUnit(1, 0x0101); }));
        for (fuzzing::IsocLane& lane : lanes)
            lane.startTime = 1000ms; // past the longest wait of a start
        auto* created = new fuzzing::IsocRig(std::move(lanes));
        std::atexit([] { rig().shutdown(); });
        return created;
    }();
    return *r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzzing::IsocRig& r = rig();
    fuzzing::IsocLane& lane = r.lane(data[0]);
    if (r.ready(lane)) r.runSteps(lane, data + 1, size - 1);
    return 0;
}
