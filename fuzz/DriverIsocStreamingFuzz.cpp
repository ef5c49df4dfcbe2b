// Fuzz target: isochronous IN completions while a client streams from the synthesizer (callback-
// based processing), with every packet and request status; the steps are IsocStreamingRig.h's.
#include "fuzz/FuzzRoot.h"
#include "fuzz/FuzzWarmUp.h"
#include "fuzz/IsocStreamingRig.h"
#include "sim/SynthDescriptors.h"
#include "sim/Synthesizer.h"

namespace {

using Unit = fuzzing::FuzzedIsocUnit<sim::Synthesizer>;

fuzzing::IsocRig& rig() {
    static fuzzing::IsocRig* r = [] {
        fuzzing::usePrivateRoot("fuzz_driver_isoc_streaming");
        fuzzing::fillBoundedCaches("fuzz_driver_isoc_streaming");
        // The outer pointer is a holder the three callbacks share: make puts a new unit in it, and
        // feed and forget then reach that unit. Capturing the inner pointer by value would leave
        // them with the null it holds here.
        auto unit = std::make_shared<std::shared_ptr<Unit>>();
        fuzzing::IsocLane lane;
        lane.make = [unit] {
            return *unit = std::make_shared<Unit>(sim::kEndpointAudioIn, sim::UnitConfig{});
        };
        lane.feed = [unit](std::vector<uint8_t> bytes, size_t length) {
            (*unit)->feed(std::move(bytes), length);
        };
        lane.forget = [unit] { (*unit)->clearCapturedOutput(); };
        lane.endpoint = sim::kEndpointAudioIn;
        lane.secondEndpoint = sim::kEndpointMidiIn;
        auto* created = new fuzzing::IsocRig({lane});
        // atexit takes a plain function pointer, so the lambda captures nothing and reaches the
        // object through rig(), whose static is set by then.
        std::atexit([] { rig().shutdown(); });
        return created;
    }();
    return *r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::IsocRig& r = rig();
    fuzzing::IsocLane& lane = r.lane(0);
    // A lane that is not ready drops this input; the next one asks again.
    if (r.ready(lane)) r.runSteps(lane, data, size);
    return 0;
}
