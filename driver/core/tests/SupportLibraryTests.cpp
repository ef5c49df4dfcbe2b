/*
 * Checks the driver's basic containers and byte helpers against plain memory, with no device
 * involved. The list tests hand over objects that count their own destructions, which separates
 * dropping a reference from deleting. The fifo and ring tests write known byte patterns, push the
 * indexes across the end of the data area and compare what comes back, so a copy split at the
 * wrong place shows up as a wrong byte. Both need init before the first transfer. The ring is also
 * given damaged headers, first set by hand and then by a second thread during the calls.
 */
#include "driver/core/ByteFifo.h"
#include "driver/core/ByteFunctions.h"
#include "driver/core/ByteReader.h"
#include "driver/core/ByteRing.h"
#include "driver/core/ObjectList.h"
#include "driver/core/tests/TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// Counts its own destructions so that the list's deleting behaviour can be observed.
struct Tracked : RefCountedObject {
    explicit Tracked(int* deaths) : deaths(deaths) {}
    ~Tracked() override { ++*deaths; }
    // Points at a local of the test, declared before the list so that it outlives the list and
    // anything the list still destroys.
    int* deaths;
};

// An object starts with no references and gains one when a list accepts it. A refused add must
// leave the count at 0, so that the caller still owns the object and can delete it.
TEST(ObjectList, RefusesThe65thObjectAndNull) {
    int deaths = 0;
    ObjectList list;
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(list.add(new Tracked(&deaths)));
    auto* extra = new Tracked(&deaths);
    EXPECT_FALSE(list.add(extra));
    EXPECT_FALSE(list.add(nullptr));
    EXPECT_EQ(list.count(), 64);
    EXPECT_EQ(extra->refCount(), 0);
    delete extra;
    list.clear();
    // 64 deleted by clear plus the refused one deleted by hand.
    EXPECT_EQ(deaths, 65);
    EXPECT_EQ(list.count(), 0);
}

// remove hands back the pointer and drops the list's reference, but leaves deletion to the caller
// even when the count reaches 0.
TEST(ObjectList, RemoveKeepsOrderClearsLastSlotAndNeverDeletes) {
    int deaths = 0;
    ObjectList list;
    std::vector<Tracked*> objects;
    for (int i = 0; i < 5; ++i) {
        objects.push_back(new Tracked(&deaths));
        list.add(objects.back());
    }
    EXPECT_EQ(list.remove(objects[2]), objects[2]);
    EXPECT_EQ(objects[2]->refCount(), 0);
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(list.at(0), objects[0]);
    EXPECT_EQ(list.at(1), objects[1]);
    EXPECT_EQ(list.at(2), objects[3]);
    EXPECT_EQ(list.at(3), objects[4]);
    // This slot held objects[4] before the later objects moved down by one; it must now read as
    // empty, as must a negative index.
    EXPECT_EQ(list.at(4), nullptr);
    EXPECT_EQ(list.at(-1), nullptr);
    EXPECT_EQ(list.remove(objects[2]), nullptr); // absent
    EXPECT_FALSE(list.contains(objects[2]));
    EXPECT_FALSE(list.contains(nullptr));
    EXPECT_EQ(deaths, 0);
    delete objects[2];
    EXPECT_EQ(deaths, 1);
}

// The count of shared goes from 2 to 1 with a.clear and to 0 with b.releaseAll. Only clear and
// removeAndDelete delete, and only when they drop the last reference, as happens to owned.
TEST(ObjectList, DeletesOnlyObjectsNobodyElseHolds) {
    int deaths = 0;
    auto* shared = new Tracked(&deaths);
    auto* owned = new Tracked(&deaths);
    {
        ObjectList a, b;
        a.add(shared);
        b.add(shared);
        a.add(owned);
        a.removeAndDelete(owned);
        EXPECT_EQ(deaths, 1);
        a.clear(); // shared is still held by b
        EXPECT_EQ(deaths, 1);
        b.releaseAll(); // releases without deleting
        EXPECT_EQ(deaths, 1);
        EXPECT_TRUE(shared->isUnreferenced());
    }
    // Both lists are empty by now, so leaving their scope could not touch shared and this is its
    // single deletion.
    delete shared;
    EXPECT_EQ(deaths, 2);
}

TEST(ByteReader, StaysWithinItsBytes) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    ByteReader reader(bytes, 5);
    EXPECT_EQ(reader.peek(4), 5);
    EXPECT_EQ(reader.peek(5), 0); // at the remaining count
    uint16_t word = 0;
    EXPECT_TRUE(reader.readWord(word));
    // The low byte comes first: 1 and 2 give 0x02 * 256 + 0x01.
    EXPECT_EQ(word, 0x0201);
    uint8_t out[8] = {};
    // The word consumed two bytes, so a request for eight is cut to the remaining 3, 4 and 5.
    EXPECT_EQ(reader.read(out, 8), 3u);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(reader.remaining(), 0u);
    reader.attach(bytes, 5);
    reader.skip(100);
    // A skip past the end stops at the end instead of moving the position out of range.
    EXPECT_EQ(reader.position(), 5u);
    uint8_t b = 9;
    EXPECT_FALSE(reader.readByte(b));
    EXPECT_EQ(reader.read(nullptr, 2), 0u);
    ByteReader empty;
    EXPECT_EQ(empty.peek(0), 0);
    EXPECT_EQ(empty.read(out, 1), 0u);
}

TEST(ByteFifo, RoundTripsAcrossTheWrapInPieces) {
    auto fifo = std::make_unique<ByteFifo2048>();
    fifo->init();
    std::vector<uint8_t> in(300), out(300);
    std::iota(in.begin(), in.end(), 0);
    EXPECT_EQ(fifo->write(in.data(), 300), 300u);
    for (int piece = 0; piece < 3; ++piece)
        EXPECT_EQ(fifo->read(out.data() + 100 * piece, 100), 100u);
    EXPECT_EQ(in, out);
    // Reading the fifo empty leaves the indexes where they are, so the next write starts at 300
    // and can reach the end.
    EXPECT_EQ(fifo->writeIndex(), 300u);
    EXPECT_EQ(fifo->readIndex(), 300u);

    // Fill across the end of the data area and read it back in one call.
    std::vector<uint8_t> big(2000), back(2000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    // Starting at 300, 1748 bytes fit before the end at 2048 and the other 252 go to the start.
    EXPECT_EQ(fifo->write(big.data(), 2000), 2000u);
    EXPECT_EQ(fifo->read(back.data(), 2100), 2000u);
    EXPECT_EQ(big, back);
    EXPECT_EQ(fifo->read(back.data(), 1), 0u);
}

TEST(ByteFifo, SmallFifoAcceptsOnlyItsCapacity) {
    ByteFifo256 fifo;
    fifo.init();
    std::vector<uint8_t> in(300, 0xAB);
    EXPECT_EQ(fifo.write(in.data(), 300), 256u);
    EXPECT_EQ(fifo.write(in.data(), 1), 0u);
    EXPECT_EQ(fifo.write(nullptr, 1), 0u);
    uint8_t out[10];
    EXPECT_EQ(fifo.read(out, 10), 10u);
    EXPECT_EQ(fifo.write(in.data(), 20), 10u); // wraps the 8-bit index
    EXPECT_EQ(fifo.count(), 256);
    // 256 bytes bring the index back to 0, its value in an empty fifo, so equal indexes alone
    // cannot tell full from empty. The ten bytes that fit after the read then move it to 10.
    EXPECT_EQ(fifo.writeIndex(), 10u);
}

// The data must follow the header directly, because the ring is laid over the header's address.
// 32768 bytes is the largest capacity that init accepts.
struct Ring16 {
    ByteRingHeader header;
    uint8_t data[32768];
    ByteRing& ring() { return *ByteRing::at(&header); }
};

TEST(ByteRing, WrapsAndReadsBackInTwoRuns) {
    auto storage = std::make_unique<Ring16>();
    ByteRing& ring = storage->ring();
    ASSERT_TRUE(ring.init(16));
    uint8_t in[20], out[20] = {};
    for (int i = 0; i < 20; ++i)
        in[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(ring.write(in, 10), 10u);
    EXPECT_EQ(ring.read(out, 6), 6u);
    EXPECT_EQ(ring.write(in + 10, 10), 10u);
    // 10 + 10 = 20, less the capacity of 16, is 4. The fill is 10 - 6 + 10 = 14, which leaves 2
    // free.
    EXPECT_EQ(ring.header.writeIndex, 4u);
    EXPECT_EQ(ring.header.fill, 14u);
    uint32_t fill = 0, free = 0;
    ring.status(fill, free);
    EXPECT_EQ(free, 2u);
    // Reading starts at index 6: ten bytes up to the end, then four from the start, giving the
    // values 7 to 20.
    EXPECT_EQ(ring.read(out, 14), 14u);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(out[i], i + 7) << i;
    EXPECT_EQ(ring.read(out, 1), 0u);
}

TEST(ByteRing, OverrunDropsTheOldestBytesAndNullSourcesAndSinks) {
    auto storage = std::make_unique<Ring16>();
    ByteRing& ring = storage->ring();
    ASSERT_TRUE(ring.init(16));
    uint8_t in[40];
    for (int i = 0; i < 40; ++i)
        in[i] = static_cast<uint8_t>(i);
    ring.write(in, 12);
    ring.write(in + 12, 8); // 4 bytes too many
    EXPECT_EQ(ring.header.fill, 16u);
    uint8_t out[16];
    EXPECT_EQ(ring.read(out, 16), 16u);
    EXPECT_EQ(out[0], 4); // oldest four lost
    EXPECT_EQ(out[15], 19);
    // A write longer than the ring keeps its last capacity bytes and stays inside the data area.
    ring.write(in, 40);
    // Of the values 0 to 39 the last sixteen survive, 24 to 39.
    EXPECT_EQ(ring.read(out, 16), 16u);
    EXPECT_EQ(out[15], 39);
    // Null pointers still move the ring: five bytes are counted in without a source and five out
    // without a sink, which brings the fill back to 0.
    EXPECT_EQ(ring.write(nullptr, 5), 5u);
    EXPECT_EQ(ring.read(nullptr, 5), 5u);
    EXPECT_EQ(ring.header.fill, 0u);
}

TEST(ByteRing, InitBoundsAndDamagedHeaders) {
    auto storage = std::make_unique<Ring16>();
    ByteRing& ring = storage->ring();
    for (uint32_t capacity : {15u, 32769u})
        EXPECT_FALSE(ring.init(capacity)) << capacity;
    for (uint32_t capacity : {16u, 32768u})
        EXPECT_TRUE(ring.init(capacity)) << capacity;
    ASSERT_TRUE(ring.init(64));
    // The header lies in client memory: indexes or a capacity moved out of range refuse the call.
    TraceCapture trace;
    uint8_t bytes[8] = {};
    ring.header.writeIndex = 1000;
    EXPECT_EQ(ring.write(bytes, 8), 0u);
    // Put back in range, so that the capacity is the one damaged field in the next calls.
    ring.header.writeIndex = 0;
    ring.header.capacity = 1u << 20;
    EXPECT_EQ(ring.write(bytes, 8), 0u);
    EXPECT_EQ(ring.read(bytes, 8), 0u);
    EXPECT_TRUE(trace.contains("ByteRing header damaged"));
}

// A client that rewrites the header while the driver copies must not steer a copy outside the
// data area, whatever moment it picks between the driver's check and its copy.
TEST(ByteRing, HeaderRewrittenDuringACallNeverMovesACopyOutside) {
    constexpr uint32_t kCapacity = 64;
    // Exactly the header and the data, so that a copy past the end is caught.
    std::vector<uint32_t> storage((sizeof(ByteRingHeader) + kCapacity) / sizeof(uint32_t));
    // The uint32_t elements give the header the alignment that the atomic_ref accesses below
    // require.
    auto* header = reinterpret_cast<ByteRingHeader*>(storage.data());
    ByteRing& ring = *ByteRing::at(header);
    ASSERT_TRUE(ring.init(kCapacity));
    // A call that meets an index out of range may trace, and a sink that discards keeps the lines
    // of 400000 calls from piling up.
    const DriverTraceSink previous = setDriverTraceSink([](const std::string&) {});
    std::atomic<bool> stop{false};
    std::thread client([&] {
        std::atomic_ref<uint32_t> write(header->writeIndex), read(header->readIndex);
        for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            // Alternates between 0 and 104. A copy of 8 bytes at 104 would lie wholly beyond the
            // 64 data bytes.
            const uint32_t index = i & 1 ? kCapacity + 40 : 0;
            write.store(index, std::memory_order_relaxed);
            read.store(index, std::memory_order_relaxed);
        }
    });
    uint8_t bytes[8] = {};
    for (int i = 0; i < 200000; ++i) {
        // The results go unchecked, since a call may be refused or served depending on which index
        // it happens to read.
        ring.write(bytes, sizeof bytes);
        ring.read(bytes, sizeof bytes);
    }
    stop = true;
    client.join();
    setDriverTraceSink(previous);
}

TEST(DriverDisplayName, DefaultUntilPatched) {
    EXPECT_STREQ(getDriverDisplayName(), "Orvix USB ASIO driver");
    EXPECT_EQ(getDriverDisplayName(), getDriverDisplayName());
    char out[32];
    driverDisplayNameFromField("--------------------------------", out);
    EXPECT_STREQ(out, "Orvix USB ASIO driver");
    char patched[32] = "Studio Rack";
    // The text takes 11 bytes and its NUL is at index 11, so the dashes fill 12 to 31 and must not
    // show up in the name.
    std::memset(patched + 12, '-', 20);
    driverDisplayNameFromField(patched, out);
    EXPECT_STREQ(out, "Studio Rack");
    char full[32];
    std::memset(full, 'x', 32); // no NUL: cut at 31
    driverDisplayNameFromField(full, out);
    EXPECT_EQ(std::strlen(out), 31u);
}

TEST(ByteFunctions, CompareAndLength) {
    EXPECT_TRUE(equalBytes("ab", "ac", 1));
    EXPECT_FALSE(equalBytes("ab", "ac", 2));
    EXPECT_TRUE(equalBytes("a", "b", 0));
    // A zero or negative length compares nothing and counts as equal.
    EXPECT_TRUE(equalBytes("a", "b", -3));
    EXPECT_EQ(stringLength("orvix"), 5u);
    EXPECT_EQ(stringLength(nullptr), 0u);
}

} // namespace
