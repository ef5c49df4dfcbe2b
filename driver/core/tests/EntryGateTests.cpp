// The gate of the requests that pass the dispatch mutex by.
#include "driver/core/EntryGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A close shuts the way in at once and returns only once the request inside has left; it says
// whether the gate was open.
TEST(EntryGate, ACloseShutsTheWayInAndWaitsForTheRequestInside) {
    EntryGate gate;
    EXPECT_FALSE(EntryGate::Pass(gate)) << "closed until opened";
    gate.open();
    ASSERT_TRUE(gate.enter());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_TRUE(gate.close());
        closed = true;
    });
    while (gate.isOpen())
        std::this_thread::yield();
    EXPECT_FALSE(EntryGate::Pass(gate));
    EXPECT_FALSE(closed.load()) << "a request is still inside";
    gate.leave();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_FALSE(gate.close(false)) << "already closed";
    gate.open();
    {
        const EntryGate::Pass pass(gate);
        EXPECT_TRUE(pass);
    }
    EXPECT_TRUE(gate.close()) << "the pass has left";
}

} // namespace
