/*
 * Runs the registry store against real folders: values and key names, deletion, batches, key files
 * that are damaged or no files at all, and what killed processes leave behind. A test makes a key,
 * changes it through the store, then asks the store again or reads the file below the key's
 * directory itself. The second way matters for batches, because the store's own reads include
 * values not yet written. A Key carries its folder and identity, so a handle from one Store is
 * also used with another on the same registry folder. Forked children supply process numbers known
 * to have ended and keys this process has not opened.
 */
#include "platform/registry/KeyName.h"
#include "platform/registry/RegistryStore.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform::registry;
namespace fs = std::filesystem;

namespace {

// The view carries its length, so zero bytes inside the data are kept. A literal passed directly
// ends at its first zero, which is why callers with such data build the view with a length.
std::vector<uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// A file that cannot be opened gives an empty string and no error, so a comparison with known text
// fails in the test that made it.
std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(RegistryStore, ValuesOfEveryTypeReadBackExactlyThroughAFreshStore) {
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    // The order counts: the enumeration below is compared by position, and values are listed in
    // the order they were first set. Several entries have lengths that do not fit their type, or
    // types without a name, because the store must not interpret either.
    const std::vector<Case> cases = {
        {"FLSH", REG_SZ, bytes("0123456789ABCDEFGH")}, // no terminating zero
        {"Path0", REG_SZ, bytes(std::string_view("Bank\\A\0", 7))},
        {"Expand", REG_EXPAND_SZ, bytes(std::string_view("%ROOT%\\x\0", 9))},
        {"US366_BIN", REG_BINARY, bytes(std::string_view("\0\n\t%\xff\r", 6))},
        {"PerformanceMode", REG_DWORD, {3, 0, 0, 0}},
        {"Multi", REG_MULTI_SZ, bytes(std::string_view("a\0bc\0\0", 6))},
        {"IO Configuration", REG_QWORD, {0x78, 0x56, 0x34, 0x12}}, // type 11, 4 bytes
        {"Wide", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Odd", 0x7FFFFFFFu, {9}},
        {"Max", 0xFFFFFFFFu, {}},
        {"", REG_SZ, bytes(std::string_view("default\0", 8))},
    };
    {
        // The inner scope destroys this store before the second one is made, so nothing held in
        // the Store object itself can answer the reads further down.
        Store store;
        Key key;
        ASSERT_EQ(store.createKey(Hive::CurrentUser, "SOFTWARE\\Ardent Derad\\Orvix NX", &key), Status::Ok);
        for (const Case& c : cases) {
            ASSERT_EQ(store.setValue(key, c.name, c.type, c.data.data(), c.data.size()), Status::Ok)
                << c.name;
        }
    }
    Store store;
    Key key;
    // The path is asked for in lower case, so the same three folders must be found whatever case
    // the key was made in.
    ASSERT_EQ(store.openKey(Hive::CurrentUser, "software\\ardent derad\\orvix nx", &key), Status::Ok);
    for (const Case& c : cases) {
        Value v;
        ASSERT_EQ(store.getValue(key, c.name, &v), Status::Ok) << c.name;
        EXPECT_EQ(v.type, c.type) << c.name;
        EXPECT_EQ(v.data, c.data) << c.name;
    }
    std::vector<Value> all;
    ASSERT_EQ(store.enumValues(key, &all), Status::Ok);
    ASSERT_EQ(all.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(all[i].name, cases[i].name);
}

TEST(RegistryStore, KeyNamesIgnoreCaseAndKeepTheCaseOfCreation) {
    Store store;
    Key a, b;
    bool created = false;
    ASSERT_EQ(
        store.createKey(Hive::LocalMachine, "System\\CurrentControlSet\\SERVICES\\ORVIXUSB", &a, &created),
        Status::Ok);
    EXPECT_TRUE(created);
    // `created` still holds true from the first call. The false expected next shows that the call
    // sets it also when the key was there already.
    ASSERT_EQ(
        store.createKey(Hive::LocalMachine, "SYSTEM\\currentcontrolset\\Services\\OrvixUsb", &b, &created),
        Status::Ok);
    EXPECT_FALSE(created);
    ASSERT_EQ(store.setValue(a, "LAST_CONFIG_RESULT", REG_DWORD, "\x01\x00\x00\xC0", 4), Status::Ok);
    Value v;
    // Written through one handle and read through the other, which was opened with different
    // spelling: both must stand for one key, not for two folders that differ in case.
    ASSERT_EQ(store.getValue(b, "last_config_result", &v), Status::Ok);
    EXPECT_EQ(v.data, bytes(std::string_view("\x01\x00\x00\xC0", 4)));

    Key services;
    ASSERT_EQ(store.openKey(Hive::LocalMachine, "system\\CURRENTCONTROLSET\\services", &services),
              Status::Ok);
    ASSERT_EQ(store.createKey(services, "alpha", &b), Status::Ok);
    ASSERT_EQ(store.createKey(services, "Zulu", &b), Status::Ok);
    std::vector<std::string> names;
    ASSERT_EQ(store.enumSubkeys(services, &names), Status::Ok);
    // Plain byte order would give "ORVIXUSB", "Zulu", "alpha", since capitals sort before small
    // letters. The names also come back as first spelled, not as the folders are named.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "ORVIXUSB", "Zulu"}));
    KeyInfo info;
    // `b` was reused for each key made above and now refers to the last one, "Zulu".
    ASSERT_EQ(store.info(b, &info), Status::Ok);
    EXPECT_EQ(info.name, "Zulu");

    // The hives are apart.
    EXPECT_EQ(store.openKey(Hive::CurrentUser, "System", &b), Status::NotFound);
}

TEST(RegistryStore, NoKeyNameLeavesItsHive) {
    Store store;
    // Only the backslash separates components. "../../escaped" is therefore a single key name
    // whose slashes and dots must be escaped, while "..\..\..\escaped" makes four nested keys, the
    // first of them the same key as the first entry's.
    const std::string hostile[] = {"..",
                                   "..\\..\\..\\escaped",
                                   "../../escaped",
                                   "/tmp/escaped",
                                   "a/../../b",
                                   std::string("nul\0byte", 8),
                                   ".lock",
                                   ".key",
                                   "%2E%2E",
                                   "DP0000001/..\\..",
                                   ".",
                                   "~"};
    for (size_t i = 0; i < std::size(hostile); ++i) {
        Key key;
        ASSERT_EQ(store.createKey(Hive::CurrentUser, "SOFTWARE\\Ardent Derad\\" + hostile[i], &key),
                  Status::Ok)
            << i;
        // The index is stored as the value, so two names that led to one folder would show up
        // later: the second write would replace the first one's number.
        uint32_t tag = static_cast<uint32_t>(i);
        ASSERT_EQ(store.setValue(key, "tag", REG_DWORD, &tag, 4), Status::Ok) << i;
    }
    // Every file the store wrote is inside the hive's folder.
    const fs::path hive = fs::path(store.folder()) / "HKEY_CURRENT_USER";
    // The walk covers the whole test root, not just the registry folder, so a file that climbed
    // out of its hive but stayed below the root is found too.
    for (auto& e : fs::recursive_directory_iterator(testsupport::root())) {
        if (e.is_directory()) continue;
        const std::string p = fs::weakly_canonical(e.path()).string();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The slash at the end keeps a sibling folder whose name merely begins with
        // the hive's name from passing, and both paths are made canonical so that a link in the
        // root's own path does not matter.
        EXPECT_EQ(p.rfind(fs::weakly_canonical(hive).string() + "/", 0), 0u) << p;
    }
    // An absolute path would land outside the root walked above, so it is looked for by itself.
    EXPECT_FALSE(fs::exists("/tmp/escaped"));
    // And each name reaches its own key again.
    for (size_t i = 0; i < std::size(hostile); ++i) {
        Key key;
        Value v;
        ASSERT_EQ(store.openKey(Hive::CurrentUser, "software\\ardent derad\\" + hostile[i], &key), Status::Ok)
            << i;
        ASSERT_EQ(store.getValue(key, "TAG", &v), Status::Ok) << i;
        uint32_t tag = 0;
        std::memcpy(&tag, v.data.data(), 4);
        EXPECT_EQ(tag, i) << i;
    }
}

TEST(RegistryStore, NameLengthLimits) {
    Store store;
    Key key, other;
    const std::string longName(kMaxKeyNameLength, 'k');
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "Long\\" + longName, &key), Status::Ok);
    std::string twin = longName;
    // Both names have the greatest length allowed and differ in the last character alone. If they
    // shared a folder, the value set on the first would be found through the second.
    twin.back() = 'j';
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "Long\\" + twin, &other), Status::Ok);
    ASSERT_EQ(store.setValue(key, "v", REG_DWORD, "\x01\x00\x00\x00", 4), Status::Ok);
    Value v;
    EXPECT_EQ(store.getValue(other, "v", &v), Status::NotFound);
    std::vector<std::string> names;
    ASSERT_EQ(store.openKey(Hive::CurrentUser, "Long", &other), Status::Ok);
    ASSERT_EQ(store.enumSubkeys(other, &names), Status::Ok);
    // "...j" sorts before "...k", so the key made second is listed first. Both names come back
    // whole, however their folders are named.
    EXPECT_EQ(names, (std::vector<std::string>{twin, longName}));

    EXPECT_EQ(store.createKey(Hive::CurrentUser, "Long\\" + longName + "k", &other), Status::InvalidName);
    const std::string longValue(kMaxValueNameLength + 1, 'v');
    EXPECT_EQ(store.setValue(key, longValue, REG_DWORD, "\x01\x00\x00\x00", 4), Status::InvalidName);
}

TEST(RegistryStore, DeletingKeys) {
    Store store;
    Key parent, child, stale, again;
    // Making "B" also makes the missing "A" above it, which the next line opens.
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "A\\B", &child), Status::Ok);
    ASSERT_EQ(store.openKey(Hive::CurrentUser, "A", &parent), Status::Ok);
    EXPECT_EQ(store.deleteKey(parent), Status::HasSubkeys);

    Key hive;
    ASSERT_EQ(store.openHive(Hive::CurrentUser, &hive), Status::Ok);
    EXPECT_EQ(store.deleteKey(hive), Status::AccessDenied);

    ASSERT_EQ(store.setValue(child, "v", REG_SZ, "x", 1), Status::Ok);
    // A second handle on the key that `child` refers to. The delete goes through `child`, so this
    // one learns of it only by looking at the folder when it is next used.
    ASSERT_EQ(store.openKey(parent, "b", &stale), Status::Ok);
    ASSERT_EQ(store.deleteKey(child), Status::Ok);
    EXPECT_EQ(store.openKey(parent, "B", &again), Status::NotFound);
    Value v;
    EXPECT_EQ(store.getValue(stale, "v", &v), Status::KeyDeleted);
    EXPECT_EQ(store.setValue(stale, "v", REG_SZ, "y", 1), Status::KeyDeleted);
    // Creating below a deleted key must not bring that key back as a side effect of making missing
    // folders on the way.
    EXPECT_EQ(store.createKey(stale, "C", &again), Status::KeyDeleted);
    EXPECT_EQ(store.deleteKey(stale), Status::KeyDeleted);

    // A key of the same name made anew is not the deleted one, and starts empty.
    ASSERT_EQ(store.createKey(parent, "B", &again), Status::Ok);
    // The old and the new handle have the same folder path, so just the identity in ".id" tells
    // them apart. A write that went by the path alone would land in the new key, and the read
    // after it would find "v".
    EXPECT_EQ(store.setValue(stale, "v", REG_SZ, "y", 1), Status::KeyDeleted);
    EXPECT_EQ(store.getValue(again, "v", &v), Status::NotFound);

    EXPECT_EQ(store.deleteValue(again, "v"), Status::NotFound);
    ASSERT_EQ(store.setValue(again, "v", REG_SZ, "z", 1), Status::Ok);
    ASSERT_EQ(store.deleteValue(again, "V"), Status::Ok);
    EXPECT_EQ(store.getValue(again, "v", &v), Status::NotFound);

    ASSERT_EQ(store.deleteKey(again), Status::Ok);
    // The parent refused its delete while "B" existed; with its last subkey gone the same call
    // succeeds.
    ASSERT_EQ(store.deleteKey(parent), Status::Ok);
}

// A cut key file reads as damaged; the next write starts the key afresh and keeps the damaged file
// beside it, so that no later change is refused.
TEST(RegistryStore, ADamagedKeyFileIsReportedThenReplacedByTheNextWriteAndKeptAsBad) {
    Store store;
    Key key;
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "Damaged", &key), Status::Ok);
    ASSERT_EQ(store.setValue(key, "v", REG_DWORD, "\x01\x00\x00\x00", 4), Status::Ok);
    const fs::path file = fs::path(key.directory()) / ".key";
    std::string text = readFile(file);
    // One byte off the end leaves the value's line almost whole. A lenient reader would still
    // return "v", but the format counts a cut file as damaged.
    text.pop_back(); // a cut file
    // The file is rewritten in place, without a rename, so it keeps its inode. The store must
    // still notice the change and not answer from the version it wrote itself.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

    Value v;
    EXPECT_EQ(store.getValue(key, "v", &v), Status::Corrupt);
    // Deleting a value does not set the damaged file aside as setting one does: it reports the
    // damage, and the file must keep its bytes, which the comparison after it checks.
    EXPECT_EQ(store.deleteValue(key, "v"), Status::Corrupt);
    EXPECT_EQ(readFile(file), text);

    EXPECT_EQ(store.setValue(key, "w", REG_DWORD, "\x02\x00\x00\x00", 4), Status::Ok);
    EXPECT_EQ(readFile(fs::path(key.directory()) / ".key.bad"), text);
    ASSERT_EQ(store.getValue(key, "w", &v), Status::Ok);
    EXPECT_EQ(v.data, bytes(std::string_view("\x02\x00\x00\x00", 4)));
    EXPECT_EQ(store.getValue(key, "v", &v), Status::NotFound);
    KeyInfo info;
    ASSERT_EQ(store.info(key, &info), Status::Ok);
    // The name's letter case went with the damaged file.
    EXPECT_EQ(foldName(info.name), foldName("Damaged"));
}

TEST(RegistryStore, AValueTooLargeToReadBackIsRefusedAndTheKeyKeepsItsValues) {
    Store store;
    Key key;
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "Large", &key), Status::Ok);
    ASSERT_EQ(store.setValue(key, "keep", REG_DWORD, "\x01\x00\x00\x00", 4), Status::Ok);
    // 33 MiB of data becomes 66 MiB of text, at two hex digits a byte. Were it written, the next
    // read would refuse the file and "keep" would be lost along with it.
    const std::vector<uint8_t> huge(33u << 20, 0xA5); // twice that as text passes what a read accepts
    EXPECT_NE(store.setValue(key, "huge", REG_BINARY, huge.data(), huge.size()), Status::Ok);
    std::vector<Value> values;
    ASSERT_EQ(store.enumValues(key, &values), Status::Ok);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "keep");
}

TEST(RegistryStore, ThreadsWritingOneKeyLoseNoValue) {
    constexpr int kThreads = 4, kValues = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own store and its own handle, so the writes can be kept in order
            // only by something the stores share, such as the key's lock. Without it two threads
            // could read the same version, and the later rename would drop the other's value.
            Store store;
            Key key;
            // A thread that fails to open the key just ends. The failure is not hidden, because
            // the count at the end then falls short of 160.
            if (store.createKey(Hive::LocalMachine, "Shared\\Key", &key) != Status::Ok) return;
            for (int i = 0; i < kValues; ++i) {
                // The numbers do not overlap between threads: thread 2 writes "v2000" to "v2039".
                // Four threads with 40 values each must therefore leave 160 distinct names.
                uint32_t v = static_cast<uint32_t>(t * 1000 + i);
                store.setValue(key, "v" + std::to_string(v), REG_DWORD, &v, 4);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    Store store;
    Key key;
    ASSERT_EQ(store.openKey(Hive::LocalMachine, "Shared\\Key", &key), Status::Ok);
    std::vector<Value> values;
    ASSERT_EQ(store.enumValues(key, &values), Status::Ok);
    EXPECT_EQ(values.size(), size_t{kThreads * kValues});
}

// Values set under a batch reach the key file once, at its end; this process reads them at once.
TEST(RegistryStore, ABatchWritesItsKeyFileOnceAtItsEnd) {
    Store store;
    Key key;
    ASSERT_EQ(store.createKey(Hive::LocalMachine, "Batch\\Settings", &key), Status::Ok);
    ASSERT_EQ(store.setValue(key, "kept", REG_DWORD, "\x07\x00\x00\x00", 4), Status::Ok);
    const fs::path file = fs::path(key.directory()) / ".key";
    // Kept as bytes, not as parsed values, so that even a rewrite with the same content in another
    // form would be seen while the batch is open.
    const std::string before = readFile(file);

    store.beginBatch(key);
    store.beginBatch(key); // a second handle on the same key
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_EQ(store.setValue(key, "v" + std::to_string(i), REG_DWORD, &i, 4), Status::Ok);
    const uint32_t last = 99;
    ASSERT_EQ(store.setValue(key, "V0", REG_DWORD, &last, 4), Status::Ok); // replaces, keeps its place
    ASSERT_EQ(store.setValue(key, "KEPT", REG_DWORD, &last, 4),
              Status::Ok); // the file's value, in another case
    EXPECT_EQ(readFile(file), before) << "nothing written while the batch is open";
    Value v;
    ASSERT_EQ(store.getValue(key, "v0", &v), Status::Ok);
    EXPECT_EQ(v.data, std::vector<uint8_t>({99, 0, 0, 0}));
    std::vector<Value> values;
    ASSERT_EQ(store.enumValues(key, &values), Status::Ok);
    // "kept" and "v0" to "v49" make 51. Setting "V0" and "KEPT" again adds nothing, since both
    // match a name already there when case is ignored.
    ASSERT_EQ(values.size(), 51u);
    EXPECT_EQ(values[1].name, "v0");

    // Two batches are open and this ends the first. What is pending is written now and does not
    // wait for the count to reach zero.
    ASSERT_EQ(store.endBatch(key), Status::Ok); // either handle's close writes
    KeyFile onDisk;
    ASSERT_TRUE(KeyFile::parse(readFile(file), &onDisk));
    ASSERT_EQ(onDisk.values.size(), 51u);
    EXPECT_EQ(onDisk.values[0].name, "kept");
    EXPECT_EQ(onDisk.values[0].data, std::vector<uint8_t>({99, 0, 0, 0}));
    // Position 1 is "v0": the replacement took over its place and did not move to the end, so the
    // order on disk equals the order the read gave before the write.
    EXPECT_EQ(onDisk.values[1].data, std::vector<uint8_t>({99, 0, 0, 0}));
    EXPECT_EQ(onDisk.values[50].name, "v49");
    for (const auto& e : fs::directory_iterator(key.directory()))
        EXPECT_EQ(e.path().filename().string().rfind(".key.tmp", 0), std::string::npos)
            << "no temporary left";

    // The handle still open gathers a batch of its own.
    ASSERT_EQ(store.setValue(key, "late", REG_DWORD, &last, 4), Status::Ok);
    // The second batch is still open, so "late" must be missing from the file here and appear
    // after the last endBatch.
    ASSERT_TRUE(KeyFile::parse(readFile(file), &onDisk));
    EXPECT_EQ(onDisk.find("late"), nullptr);
    ASSERT_EQ(store.endBatch(key), Status::Ok);
    ASSERT_TRUE(KeyFile::parse(readFile(file), &onDisk));
    EXPECT_NE(onDisk.find("late"), nullptr);
}

// A value read while a batch is pending is what the key will hold once the batch is written: the
// batch's type and data over the file's, under the name the file already has.
TEST(RegistryStore, AReadDuringABatchSeesItsValuesOverTheFile) {
    Store store;
    Key key;
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "Batch\\Reads", &key), Status::Ok);
    const uint32_t one = 1, two = 2, three = 3;
    ASSERT_EQ(store.setValue(key, "FileOnly", REG_DWORD, &one, 4), Status::Ok);
    ASSERT_EQ(store.setValue(key, "Both", REG_DWORD, &one, 4), Status::Ok);
    // A read with nothing pending comes first, so the store may hold the file's version already
    // when the batch begins. Later reads must still lay the batch's values over it.
    Value v;
    ASSERT_EQ(store.getValue(key, "FileOnly", &v), Status::Ok);
    store.beginBatch(key);
    // Another case and another type than the file has. The merged value takes its type and bytes
    // from here and its name, "Both", from the file.
    ASSERT_EQ(store.setValue(key, "BOTH", REG_BINARY, &two, 4), Status::Ok);
    ASSERT_EQ(store.setValue(key, "BatchOnly", REG_DWORD, &three, 4), Status::Ok);
    struct Case {
        const char* asked;
        Status status;
        const char* name;
        uint32_t type, data;
    };
    const Case cases[] = {{"FILEONLY", Status::Ok, "FileOnly", REG_DWORD, 1},
                          {"both", Status::Ok, "Both", REG_BINARY, 2},
                          {"batchonly", Status::Ok, "BatchOnly", REG_DWORD, 3},
                          {"Neither", Status::NotFound, "", 0, 0}};
    // The same table is checked before and after the batch is written, because the write must not
    // change any answer a reader got while it was pending.
    for (const bool written : {false, true}) {
        if (written) ASSERT_EQ(store.endBatch(key), Status::Ok);
        for (int round = 0; round < 2; ++round) // the second from what the first left cached
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.asked) + (written ? ", written" : ", pending"));
                // Emptied before each read, so that a result left from the previous case cannot
                // satisfy the checks.
                v = Value{};
                ASSERT_EQ(store.getValue(key, c.asked, &v), c.status);
                if (c.status != Status::Ok) continue;
                EXPECT_EQ(v.name, c.name);
                EXPECT_EQ(v.type, c.type);
                // The number was stored from memory as a uint32_t, so this expects its low byte
                // first, as on a little-endian machine.
                EXPECT_EQ(v.data, std::vector<uint8_t>({static_cast<uint8_t>(c.data), 0, 0, 0}));
            }
    }
}

// A settings save that stores what the key holds already syncs no file: the key file is replaced
// (a new inode) only when a value's type or bytes differ, directly or through a batch.
TEST(RegistryStore, AValueSetToWhatItHoldsLeavesTheKeyFileAlone) {
    struct Case {
        const char* what;
        uint32_t type;
        std::string data;
        bool written;
    };
    // The key holds type REG_DWORD with the bytes 7, 0, 0, 0 before each case. The last case drops
    // a zero byte, so comparing the numbers, or only the shorter length, would wrongly count it as
    // unchanged.
    const Case cases[] = {{"the same", REG_DWORD, std::string("\x07\0\0\0", 4), false},
                          {"other bytes", REG_DWORD, std::string("\x08\0\0\0", 4), true},
                          {"another type", REG_BINARY, std::string("\x07\0\0\0", 4), true},
                          {"shorter", REG_DWORD, std::string("\x07\0\0", 3), true}};
    for (const bool batched : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (batched ? ", batched" : ""));
            Store store;
            Key key;
            // The key is deleted at the end of each round, so this makes a new one and every case
            // starts from the same two values.
            ASSERT_EQ(store.createKey(Hive::LocalMachine, "Same\\Settings", &key), Status::Ok);
            ASSERT_EQ(store.setValue(key, "Rate", REG_DWORD, "\x07\0\0\0", 4), Status::Ok);
            ASSERT_EQ(store.setValue(key, "Name", REG_SZ, "A\0", 2), Status::Ok);
            const fs::path file = fs::path(key.directory()) / ".key";
            struct stat before {};
            ASSERT_EQ(stat(file.c_str(), &before), 0);
            if (batched) store.beginBatch(key);
            ASSERT_EQ(store.setValue(key, "RATE", c.type, c.data.data(), c.data.size()), Status::Ok);
            // "Name" is set to what it holds in every case, so whether the file is replaced
            // depends on "RATE" alone.
            ASSERT_EQ(store.setValue(key, "Name", REG_SZ, "A\0", 2), Status::Ok);
            if (batched) ASSERT_EQ(store.endBatch(key), Status::Ok);
            struct stat after {};
            ASSERT_EQ(stat(file.c_str(), &after), 0);
            // A replacement is a new file renamed over the old one. Both exist at the same moment,
            // so their inode numbers differ, and with one replacement at most in a round the old
            // number cannot come round again.
            EXPECT_EQ(after.st_ino != before.st_ino, c.written);
            Value v;
            ASSERT_EQ(Store().getValue(key, "rate", &v), Status::Ok);
            EXPECT_EQ(v.type, c.type);
            EXPECT_EQ(std::string(v.data.begin(), v.data.end()), c.data);
            ASSERT_EQ(store.deleteKey(key), Status::Ok);
        }
}

// What a batch holds is written before anything that could lose it or see past it.
TEST(RegistryStore, ABatchIsWrittenBeforeDeletesFlushesAndLargeValues) {
    Store store;
    Key key;
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "Batch\\Edges", &key), Status::Ok);
    const fs::path file = fs::path(key.directory()) / ".key";
    // Reads the file anew at each call and returns a copy, so pointers from find are good only
    // within the same expression. The check is an EXPECT because a fatal assertion cannot be used
    // in a function that returns a value.
    auto onDisk = [&] {
        KeyFile kf;
        EXPECT_TRUE(KeyFile::parse(readFile(file), &kf));
        return kf;
    };
    store.beginBatch(key);
    ASSERT_EQ(store.setValue(key, "a", REG_DWORD, "\x01\x00\x00\x00", 4), Status::Ok);
    // Flushing leaves the batch open, so "b" below is gathered again and not written at once.
    ASSERT_EQ(store.flushKey(key), Status::Ok);
    EXPECT_NE(onDisk().find("a"), nullptr) << "flush writes";

    ASSERT_EQ(store.setValue(key, "b", REG_DWORD, "\x02\x00\x00\x00", 4), Status::Ok);
    ASSERT_EQ(store.deleteValue(key, "a"), Status::Ok);
    EXPECT_EQ(onDisk().find("a"), nullptr);
    EXPECT_NE(onDisk().find("b"), nullptr) << "a delete writes what is pending first";
    EXPECT_EQ(store.deleteValue(key, "a"), Status::NotFound);

    ASSERT_EQ(store.setValue(key, "c", REG_DWORD, "\x03\x00\x00\x00", 4), Status::Ok);
    // One byte over 1 MiB, or 1048577 bytes. The value goes straight to the file, and the pending
    // "c" has to go with it or before it, or the order of the changes would be lost.
    const std::vector<uint8_t> large((1u << 20) + 1, 0x5A);
    ASSERT_EQ(store.setValue(key, "large", REG_BINARY, large.data(), large.size()), Status::Ok);
    EXPECT_NE(onDisk().find("c"), nullptr);
    EXPECT_NE(onDisk().find("large"), nullptr) << "a large value is written at once";
    // Values that together pass the bound are written before the batch grows past it.
    const std::vector<uint8_t> half((1u << 19) + 1, 0x33);
    ASSERT_EQ(store.setValue(key, "h1", REG_BINARY, half.data(), half.size()), Status::Ok);
    EXPECT_EQ(onDisk().find("h1"), nullptr);
    ASSERT_EQ(store.setValue(key, "h2", REG_BINARY, half.data(), half.size()), Status::Ok);
    EXPECT_NE(onDisk().find("h1"), nullptr);
    EXPECT_EQ(onDisk().find("h2"), nullptr);

    // A subkey refuses the delete: the pending value must survive it.
    Key child;
    ASSERT_EQ(store.createKey(key, "Child", &child), Status::Ok);
    ASSERT_EQ(store.setValue(key, "d", REG_DWORD, "\x04\x00\x00\x00", 4), Status::Ok);
    // The pending values are written before the delete is tried. If they were dropped first, a
    // refused delete would leave the key standing without "d".
    EXPECT_EQ(store.deleteKey(key), Status::HasSubkeys);
    EXPECT_NE(onDisk().find("d"), nullptr);
    EXPECT_EQ(store.endBatch(key), Status::Ok);
}

// A damaged key under a batch is set aside at the first value, as without one, so that a handle's
// changes are kept rather than refused at every start; a deleted key's batch reports it.
TEST(RegistryStore, ABatchOnADamagedKeyReplacesItAndOnADeletedKeyReportsIt) {
    Store store;
    Key key;
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "Batch\\Damaged", &key), Status::Ok);
    ASSERT_EQ(store.setValue(key, "v", REG_DWORD, "\x01\x00\x00\x00", 4), Status::Ok);
    const fs::path file = fs::path(key.directory()) / ".key";
    std::string text = readFile(file);
    text.pop_back();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    store.beginBatch(key);
    // Ok already here, not just at the end of the batch: the damaged file is moved to ".key.bad"
    // when the first value is set, as the next line checks.
    EXPECT_EQ(store.setValue(key, "w", REG_DWORD, "\x02\x00\x00\x00", 4), Status::Ok);
    EXPECT_EQ(readFile(fs::path(key.directory()) / ".key.bad"), text);
    Value v;
    EXPECT_EQ(store.getValue(key, "w", &v), Status::Ok) << "read through the batch at once";
    EXPECT_EQ(store.endBatch(key), Status::Ok);
    ASSERT_EQ(store.getValue(key, "w", &v), Status::Ok);
    EXPECT_EQ(v.data, bytes(std::string_view("\x02\x00\x00\x00", 4)));
    EXPECT_EQ(store.getValue(key, "v", &v), Status::NotFound);

    Key gone;
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "Batch\\Gone", &gone), Status::Ok);
    store.beginBatch(gone);
    ASSERT_EQ(store.setValue(gone, "w", REG_DWORD, "\x02\x00\x00\x00", 4), Status::Ok);
    // The folder goes without the store being told, after the value was accepted with Ok. The end
    // of the batch is where the caller can learn that the value had nowhere to go.
    std::filesystem::remove_all(gone.directory()); // another process deleted it
    EXPECT_EQ(store.endBatch(gone), Status::KeyDeleted);
}

// What stands in a key file's place that is no regular file (a FIFO, socket, folder, device or
// link loop) is the user's: reads and writes, with a batch or without, refuse it at once without
// waiting, name it, and leave it as it is. A regular file this store did not write is damaged: a
// write sets it aside and keeps the value.
TEST(RegistryStore, AKeyFileThatIsNoRegularFileIsRefusedAndLeftAndADamagedOneIsSetAside) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing. They return
        // nothing either, which allows fatal assertions inside them.
        void (*make)(const fs::path& file);
        int error; // 0: a damaged regular file
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }, ENODEV},
        {"socket",
         [](const fs::path& f) {
             // Binding is what creates the socket's file. It stays after the descriptor is closed,
             // so the store meets a socket nobody listens on.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", f.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << f;
             ::close(fd);
         },
         ENODEV},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, EISDIR},
        {"symlink loop", [](const fs::path& f) { fs::create_symlink(f.filename(), f); }, ELOOP},
        {"link to a device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, ENODEV},
        {"oversized",
         [](const fs::path& f) {
             // The first line is a valid header, so the file must be refused for its size or for
             // what follows, not for its start.
             std::ofstream(f, std::ios::binary) << "orvix-registry-key 1\n";
             fs::resize_file(f, 100u << 20); // sparse: no disk taken
         },
         0},
        {"empty", [](const fs::path& f) { std::ofstream(f, std::ios::binary); }, 0},
        {"random bytes",
         [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "\x8f\x01zz\xff\n\t"; }, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (bool batched : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (batched ? ", batched" : ""));
            Store store;
            Key key;
            // The counter gives every case a key of its own in both modes: eight cases, twice,
            // make "K0" to "K15". Nothing set aside in one round can be mistaken for the result of
            // another.
            ASSERT_EQ(store.createKey(Hive::CurrentUser, "Odd\\K" + std::to_string(n++), &key), Status::Ok);
            const fs::path file = fs::path(key.directory()) / ".key";
            fs::remove(file);
            c.make(file);
            // The type of the entry itself, without following links. A link loop could not be
            // examined otherwise, and a link to a device must still be a link afterwards.
            const auto type = fs::symlink_status(file).type();
            // The counts run since the process started and other tests add to them, so they are
            // compared with these earlier copies and not with fixed numbers.
            const WriteFailures refusalsBefore = refusedKeyFiles(), failuresBefore = writeFailures();
            Value v;
            const Status read = c.error ? Status::NotRegular : Status::Corrupt;
            EXPECT_EQ(store.getValue(key, "v", &v), read);
            // Asked twice, because a refusal must not leave something behind that makes the second
            // read answer differently.
            EXPECT_EQ(store.getValue(key, "v", &v), read);
            if (batched) store.beginBatch(key);
            // The status is kept and checked after the batch has ended. In both modes it must come
            // from setValue itself, so a refused value is reported at once and not held until the
            // end.
            const Status set = store.setValue(key, "v", REG_DWORD, "\x07\x00\x00\x00", 4);
            if (batched) store.endBatch(key);
            if (c.error) {
                EXPECT_EQ(set, Status::NotRegular);
                EXPECT_EQ(fs::symlink_status(file).type(), type) << "left as it is";
                EXPECT_FALSE(fs::exists(fs::symlink_status(file.string() + ".bad")));
                // A refused file shows up in both records: the reads and the write count as
                // refusals, the lost value as a failed write. Both must name the key file and
                // carry the system error of the case.
                const WriteFailures refusals = refusedKeyFiles(), failures = writeFailures();
                EXPECT_GT(refusals.count, refusalsBefore.count);
                EXPECT_EQ(refusals.lastFile, file.string());
                EXPECT_EQ(refusals.lastError, c.error);
                EXPECT_GT(failures.count, failuresBefore.count);
                EXPECT_EQ(failures.lastFile, file.string());
                EXPECT_EQ(failures.lastError, c.error);
                continue;
            }
            EXPECT_EQ(set, Status::Ok);
            // Read through another store, and after the batch was ended, so the value must have
            // reached the new file.
            ASSERT_EQ(Store().getValue(key, "v", &v), Status::Ok);
            EXPECT_EQ(v.data, bytes(std::string_view("\x07\x00\x00\x00", 4)));
            EXPECT_TRUE(fs::exists(fs::symlink_status(file.string() + ".bad")));
        }
    }
}

// A key file kept as a link to a regular file elsewhere (a settings folder kept in sync) is read
// and written through: the link stays and the file it leads to holds the change and what it held.
// A damaged one is set aside beside the file the link leads to, the link still standing.
TEST(RegistryStore, AKeyFileThatIsALinkToARegularFileIsReadAndWrittenThrough) {
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "one value");
        Store store;
        Key key;
        const std::string name = batched ? "Linked\\Batched" : "Linked\\Single";
        ASSERT_EQ(store.createKey(Hive::CurrentUser, name, &key), Status::Ok);
        ASSERT_EQ(store.setValue(key, "Mine", REG_SZ, "keep me", 8), Status::Ok);
        const fs::path file = fs::path(key.directory()) / ".key";
        const fs::path synced = fs::path(testsupport::root()) / (batched ? "synced-b" : "synced-a");
        fs::create_directories(synced);
        // The real file moves away and a link takes its place, leaving the key's content
        // untouched. The handle stays good, because its folder and ".id" are the same.
        fs::rename(file, synced / "settings.key");
        fs::create_symlink(synced / "settings.key", file);

        Store fresh;
        Value v;
        ASSERT_EQ(fresh.getValue(key, "Mine", &v), Status::Ok);
        EXPECT_EQ(v.data, bytes(std::string_view("keep me", 8)));
        if (batched) fresh.beginBatch(key);
        ASSERT_EQ(fresh.setValue(key, "New", REG_DWORD, "\x05\x00\x00\x00", 4), Status::Ok);
        if (batched) ASSERT_EQ(fresh.endBatch(key), Status::Ok);
        EXPECT_TRUE(fs::is_symlink(file));
        // A rename onto the link's own path would replace the link with a plain file and leave the
        // synced copy behind. The link must still be there and lead to the same place.
        EXPECT_EQ(fs::read_symlink(file), synced / "settings.key");
        const std::string text = readFile(synced / "settings.key");
        // In the key file a value's name stands last on its line after a tab, so this finds the
        // name field and not the same letters elsewhere. "Mine" must survive the write that adds
        // "New".
        EXPECT_NE(text.find("\tMine"), std::string::npos) << text;
        EXPECT_NE(text.find("\tNew"), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(fs::symlink_status(file.string() + ".bad")));
        ASSERT_EQ(Store().getValue(key, "New", &v), Status::Ok);

        std::ofstream(synced / "settings.key", std::ios::binary | std::ios::trunc) << "damaged";
        if (batched) fresh.beginBatch(key);
        ASSERT_EQ(fresh.setValue(key, "After", REG_DWORD, "\x06\x00\x00\x00", 4), Status::Ok);
        if (batched) ASSERT_EQ(fresh.endBatch(key), Status::Ok);
        EXPECT_TRUE(fs::is_symlink(file));
        // The damaged copy takes its name from the file the link leads to, not from the link, so
        // it ends up in the synced folder.
        EXPECT_EQ(readFile(synced / "settings.key.bad"), "damaged");
        EXPECT_NE(readFile(synced / "settings.key").find("\tAfter"), std::string::npos);
    }
}

// A writer killed between its temporary file and the rename leaves the temporary behind; the next
// write of the key removes it, whatever process that writer was.
TEST(RegistryStore, TemporaryKeyFilesOfKilledWritersGoWithTheNextWrite) {
    Store store;
    Key key;
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "Killed", &key), Status::Ok);
    // Two forms of temporary name and three process numbers, none of them this process's, must all
    // be recognised by the next write.
    for (const char* name : {".key.tmp-999999-1", ".key.tmp-999998-17", ".key.orvix-999997-aB3dE9"})
        std::ofstream(fs::path(key.directory()) / name) << "orvix-registry-key 1\nname\tKilled\n";
    store.beginBatch(key);
    ASSERT_EQ(store.setValue(key, "v", REG_DWORD, "\x01\x00\x00\x00", 4), Status::Ok);
    ASSERT_EQ(store.endBatch(key), Status::Ok);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(key.directory()))
        left.push_back(e.path().filename().string());
    // A folder is listed in no fixed order, so the names are sorted before they are compared. The
    // list is compared whole: an extra file of any name would fail the test.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".id", ".key", ".lock"}));
}

// A save killed before its rename leaves its temporary; the key's next opening in another process
// (the next start, which may only read the key) removes it once its writer has ended, judged by the
// process in its name and never opened: beside the key file, and beside the file a linked key
// leads to. A live writer's temporary and a FIFO of such a name stay.
TEST(RegistryStore, AKilledSavesTemporaryGoesWhenTheKeyIsNextOpenedOnceItsWriterEnded) {
    const pid_t ended = fork();
    // The child ends at once, and waiting for it makes sure its number belongs to a process that
    // is gone. _exit skips the exit handlers inherited from the test program.
    if (ended == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(ended, &status, 0), ended);
    // The parent of the test program is still running, so its number stands for a live writer that
    // is not this process.
    const std::string dead = std::to_string(ended), alive = std::to_string(getppid());
    // The keys are made in another process: this one opens them first below, as a new start does.
    const fs::path synced = fs::path(testsupport::root()) / "synced-swept";
    const pid_t maker = fork();
    if (maker == 0) {
        Store other;
        Key plain, linked;
        // An assertion that failed in the child would not be counted in this process, so failure
        // is passed on through the exit code, which is checked after the wait.
        if (other.createKey(Hive::CurrentUser, "Swept\\Plain", &plain) != Status::Ok ||
            other.createKey(Hive::CurrentUser, "Swept\\Linked", &linked) != Status::Ok)
            _exit(1);
        fs::create_directories(synced);
        fs::rename(linked.directory() + "/.key", synced / "k");
        fs::create_symlink(synced / "k", linked.directory() + "/.key");
        _exit(0);
    }
    ASSERT_EQ(waitpid(maker, &status, 0), maker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The folders are spelled out by hand, in the folded case of folder names. Asking the store
    // for them would open the keys, and that first opening is what the test is about; it has to
    // come after the temporaries are in place.
    const std::string hive = Store().folder() + "/HKEY_CURRENT_USER/swept";
    const fs::path plainFolder = hive + "/plain", linkedFolder = hive + "/linked";
    ASSERT_TRUE(fs::is_symlink(linkedFolder / ".key"));
    const auto leave = [](const fs::path& folder, const std::string& stem, const std::string& pid) {
        std::ofstream(folder / (stem + ".orvix-" + pid + "-aB3dE9")) << "orvix-registry-key 1\n";
        return folder / (stem + ".orvix-" + pid + "-aB3dE9");
    };
    const fs::path deadPlain = leave(plainFolder, ".key", dead);
    const fs::path livePlain = leave(plainFolder, ".key", alive);
    const fs::path deadLinked = leave(synced, "k", dead);
    // It carries the number of the ended process, so its age would allow removal and just its kind
    // keeps it. Opening a FIFO to look inside could wait without end for a writer, hence the rule
    // that such files are not opened.
    const fs::path fifo = plainFolder / (".key.orvix-" + dead + "-zzzzzz");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    // Opened and read, as a start does; nothing is written.
    Store store;
    Key plain, linked;
    Value v;
    ASSERT_EQ(store.openKey(Hive::CurrentUser, "Swept\\Plain", &plain), Status::Ok);
    ASSERT_EQ(store.openKey(Hive::CurrentUser, "Swept\\Linked", &linked), Status::Ok);
    // Both keys were made without values, so a plain NotFound shows that the leftovers were not
    // taken for the key's content.
    EXPECT_EQ(store.getValue(plain, "v", &v), Status::NotFound);
    // Confirms the folder written out by hand above is the key's real one. Were it not, the checks
    // on the leftovers would look in the wrong place.
    EXPECT_EQ(plain.directory(), plainFolder.string());
    EXPECT_FALSE(fs::exists(deadPlain));
    EXPECT_FALSE(fs::exists(deadLinked));
    EXPECT_TRUE(fs::exists(livePlain)) << "its writer still runs";
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(linkedFolder / ".key"));
}

// A lock file that is no file (a FIFO) refuses the key's writes at once, naming the file, and is left.
TEST(RegistryStore, ALockFileThatIsAFifoRefusesTheWriteWithoutWaiting) {
    Store store;
    Key key;
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "Locked", &key), Status::Ok);
    const std::string lock = key.directory() + "/.lock";
    // The lock file made with the key is removed so that a FIFO can take its name; the key file
    // itself stays intact.
    fs::remove(lock);
    ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
    const WriteFailures before = writeFailures();
    // The odd file is the lock and not the key file, so the status is IoError rather than
    // NotRegular, and the failure recorded below names the lock.
    EXPECT_EQ(store.setValue(key, "v", REG_DWORD, "\x01\x00\x00\x00", 4), Status::IoError);
    const WriteFailures after = writeFailures();
    EXPECT_EQ(after.count, before.count + 1);
    EXPECT_EQ(after.lastFile, lock);
    EXPECT_EQ(after.lastError, ENODEV);
    EXPECT_TRUE(fs::is_fifo(lock));
}

// Processes killed while they made a key (".new-<pid>-<n>") or deleted one (".deleted-<pid>-<n>")
// leave folders behind: the next key made beside them sweeps those of ended processes.
TEST(RegistryStore, FoldersKilledKeyMakersLeftGoOnceTheirProcessEnded) {
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(ended, &status, 0), ended);
    Store store;
    Key parent;
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "Made", &parent), Status::Ok);
    // Here this process's own number is the live one, so the folder named with it must stay.
    const std::string dead = std::to_string(ended), alive = std::to_string(getpid());
    for (const std::string& name :
         {".new-" + dead + "-1", ".deleted-" + dead + "-2", ".new-" + alive + "-3"}) {
        fs::create_directories(parent.directory() + "/" + name);
        std::ofstream(parent.directory() + "/" + name + "/.key") << "orvix-registry-key 1\n";
    }
    fs::create_symlink("/", parent.directory() + "/.new-" + dead + "-4"); // no folder: not followed
    Key child;
    // Making a key is what starts the sweep of the parent's folder. The names above cover both
    // kinds of leftover, one made and one deleted, from the ended process.
    ASSERT_EQ(store.createKey(parent, "Child", &child), Status::Ok);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(parent.directory()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // Gone are the two real folders of the ended process. The live process's folder and the link
    // stay, and the new key appears under its folded folder name.
    EXPECT_EQ(left, (std::vector<std::string>{".id", ".key", ".lock", ".new-" + alive + "-3",
                                              ".new-" + dead + "-4", "child"}));
}

TEST(RegistryStore, KernelPathsResolveToHiveAndPath) {
    struct Case {
        const char* path;
        bool ok;
        Hive hive;
        const char* sub;
    };
    // The user's name in "\REGISTRY\User\<user>" is skipped, whatever it is, but has to be there:
    // the path without it is refused, while "\Registry\MACHINE" alone is the hive itself. A
    // backslash at the end is dropped.
    const Case cases[] = {
        {"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\Parameters", true,
         Hive::LocalMachine, "System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\Parameters"},
        {"\\Registry\\MACHINE", true, Hive::LocalMachine, ""},
        {"\\REGISTRY\\User\\S-1-5-21-1\\Software\\X\\", true, Hive::CurrentUser, "Software\\X"},
        {"\\REGISTRY\\User", false, Hive::CurrentUser, ""},
        {"REGISTRY\\Machine\\System", false, Hive::CurrentUser, ""},
        {"\\REGISTRY\\Users\\System", false, Hive::CurrentUser, ""},
        {"\\Device\\Machine\\System", false, Hive::CurrentUser, ""},
        {"", false, Hive::CurrentUser, ""},
    };
    for (const Case& c : cases) {
        Hive hive = Hive::CurrentUser;
        std::string sub;
        ASSERT_EQ(resolveKernelPath(c.path, &hive, &sub), c.ok) << c.path;
        // For a refused path the two results are not looked at; a caller can rely on them only
        // when the function returns true.
        if (!c.ok) continue;
        EXPECT_EQ(hive, c.hive) << c.path;
        EXPECT_EQ(sub, c.sub) << c.path;
    }
}

// This process keeps the version of a key file it last wrote; a version another writer renamed into
// place since must be the one a change starts from, or that writer's values are lost.
TEST(RegistryStore, AChangeStartsFromTheKeyFileAnotherWriterLeft) {
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batch" : "single value");
        Store store;
        Key key;
        ASSERT_EQ(store.createKey(Hive::LocalMachine, batched ? "Other\\Batched" : "Other\\Single", &key),
                  Status::Ok);
        ASSERT_EQ(store.setValue(key, "a", REG_DWORD, "\x01\x00\x00\x00", 4), Status::Ok);
        Value v;
        ASSERT_EQ(store.getValue(key, "a", &v), Status::Ok);

        // The other writer's file, renamed over ours: the same size, only its value differs.
        const fs::path file = fs::path(key.directory()) / ".key";
        const std::string ours = readFile(file);
        KeyFile theirs;
        ASSERT_TRUE(KeyFile::parse(ours, &theirs));
        theirs.set("a", REG_DWORD, "\x02\x00\x00\x00", 4);
        // With equal sizes the file's length cannot give the change away, so the store has to tell
        // the versions apart by something else, such as the file's identity.
        ASSERT_EQ(theirs.serialize().size(), ours.size());
        const fs::path tmp = fs::path(key.directory()) / ".key.tmp-other";
        std::ofstream(tmp, std::ios::binary) << theirs.serialize();
        fs::rename(tmp, file);

        ASSERT_EQ(store.getValue(key, "a", &v), Status::Ok);
        // The store wrote and read 1 itself a moment ago; 2 shows that it noticed the file put in
        // its place.
        EXPECT_EQ(v.data, std::vector<uint8_t>({2, 0, 0, 0}));
        if (batched) store.beginBatch(key);
        ASSERT_EQ(store.setValue(key, "c", REG_DWORD, "\x04\x00\x00\x00", 4), Status::Ok);
        if (batched) ASSERT_EQ(store.endBatch(key), Status::Ok);

        KeyFile onDisk;
        ASSERT_TRUE(KeyFile::parse(readFile(file), &onDisk));
        ASSERT_EQ(onDisk.values.size(), 2u);
        // A change built on the version this process had kept would write 1 back here and undo the
        // other writer's work, even though "c" alone was set.
        EXPECT_EQ(onDisk.find("a")->data, std::vector<uint8_t>({2, 0, 0, 0}));
        EXPECT_EQ(onDisk.find("c")->data, std::vector<uint8_t>({4, 0, 0, 0}));
    }
}

// A key folder made by hand has no identity file: it is still a key, empty, named after its folder.
TEST(RegistryStore, AKeyFolderMadeByHandOpensAndTakesValues) {
    Store store;
    Key parent;
    ASSERT_EQ(store.createKey(Hive::CurrentUser, "ByHand", &parent), Status::Ok);
    // Just an empty folder under the name the store would use: no key file, no identity and no
    // lock file. Opening it and setting a value must work all the same.
    ASSERT_TRUE(fs::create_directory(fs::path(parent.directory()) / folderName("Made")));
    Key key;
    ASSERT_EQ(store.openKey(parent, "made", &key), Status::Ok);
    ASSERT_EQ(store.setValue(key, "v", REG_DWORD, "\x05\x00\x00\x00", 4), Status::Ok);
    Value v;
    ASSERT_EQ(store.getValue(key, "v", &v), Status::Ok);
    EXPECT_EQ(v.data, std::vector<uint8_t>({5, 0, 0, 0}));
    std::vector<std::string> names;
    ASSERT_EQ(store.enumSubkeys(parent, &names), Status::Ok);
    ASSERT_EQ(names.size(), 1u);
    // With no key file the name comes from the folder, where letter case is already folded, so the
    // original "Made" cannot be expected back exactly.
    EXPECT_EQ(foldName(names[0]), foldName("Made"));
    Key missing;
    // Taking in folders without a key file must not go so far that a folder which does not exist
    // counts as a key.
    EXPECT_EQ(store.openKey(parent, "Absent", &missing), Status::NotFound);
}
