/*
 * Exercises the registry calls from within the test process and from fresh processes, to tell what
 * a handle holds from what has been stored. startChild runs this same program again with a mode in
 * its environment, RegistryChild.DISABLED_Run acts on that mode, and waitChild turns the exit code
 * into the result. The samples() table is shared by the child that writes it, the test that reads
 * it back and the enumeration test. Values set through a handle reach other processes at its close
 * or flush, so the order of set, close and child start matters throughout.
 */
#include "platform/win32/Handles.h"
#include "platform/win32/Registry.h"

#include "tests/support/SmallDisk.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The data is kept as raw bytes in a std::string, because several samples contain zeros and the
// stored size must be exact.
struct Sample {
    const char* name;
    DWORD type;
    std::string data;
};

// One value of every kind the system writes, and some it does not.
const std::vector<Sample>& samples() {
    // Lengths are spelled out where a zero is part of the data: "Bank A" is 6 characters and its
    // zero makes 7. US366_BIN mixes in a newline, a tab, a percent sign and a carriage return,
    // bytes that a text format must escape. The order matters too, since the enumeration test
    // expects value i to be samples()[i].
    static const std::vector<Sample> s = {
        {"Path0", REG_SZ, std::string("Bank A\0", 7)},
        {"FLSH", REG_SZ, "ABCDEFGHIJKLMNOPQR"}, // 18 bytes, no terminating zero
        {"Expand", REG_EXPAND_SZ, std::string("%APPDATA%\\x\0", 12)},
        {"LastVendor", REG_BINARY, std::string("Ardent\0", 7)},
        {"US366_BIN", REG_BINARY, std::string("\0\x01\n\t\xff%\r", 7)},
        {"PerformanceMode", REG_DWORD, std::string("\x03\0\0\0", 4)},
        {"Multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
        {"IO Configuration", 11, std::string("\x2a\0\0\0", 4)}, // an integer preference
        {"Wide", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"Custom", 0x12345678, "x"},
        {"Empty", REG_NONE, ""},
        {"", REG_SZ, std::string("default\0", 8)},
    };
    return s;
}

const char kChildKey[] = "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control\\DP0000001";
const char kSharedKey[] = "System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\Parameters";
constexpr int kValuesPerWriter = 60;

// Passes the exact byte count and adds no terminating zero, so FLSH goes in as 18 bytes and has to
// come back as 18.
LONG setSample(HKEY key, const Sample& s) {
    return RegSetValueExA(key, s.name, 0, s.type, reinterpret_cast<const BYTE*>(s.data.data()),
                          static_cast<DWORD>(s.data.size()));
}

// Starts this test program again as a child running RegistryChild.DISABLED_Run in `mode`, on
// the calling test's ORVIX_ROOT.
pid_t startChild(const std::string& mode, int gateFd = -1) {
    // The parent returns at once with the child's pid. Everything below runs in the child, so the
    // setenv calls leave the parent's environment alone.
    pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("ORVIX_REGISTRY_CHILD", mode.c_str(), 1);
    setenv("ORVIX_REGISTRY_CHILD_ROOT", testsupport::root().c_str(), 1);
    // The descriptor number stays meaningful after execl, because a descriptor not marked
    // close-on-exec keeps its number in the new program.
    setenv("ORVIX_REGISTRY_GATE", std::to_string(gateFd).c_str(), 1);
    // The filter selects the child test alone, and the second flag is needed because gtest skips
    // tests whose names begin with DISABLED_.
    execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=RegistryChild.DISABLED_Run",
          "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    // Reached just when execl fails. _exit skips the exit handlers and buffered output inherited
    // from the parent, and the non-zero code makes the waiting test fail.
    _exit(127);
}

// Returns the child's exit code, or -1 when the wait fails or the child was ended by a signal, so
// a crash can't be mistaken for success.
int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Closes the key at the end of the scope, also when an ASSERT leaves the test early. A test that
// closes h by hand must set it to null or open another key into it, or the handle would be closed
// twice.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

} // namespace

// The other side of the cross-process tests; runs only when started by startChild.
TEST(RegistryChild, DISABLED_Run) {
    const char* mode = std::getenv("ORVIX_REGISTRY_CHILD");
    ASSERT_NE(mode, nullptr);
    // Points this process at the parent test's registry. It has to come before the first registry
    // call, or the child would work on different data.
    setenv("ORVIX_ROOT", std::getenv("ORVIX_REGISTRY_CHILD_ROOT"), 1);
    const std::string m = mode;
    Key k;
    if (m == "samples") {
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kChildKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &k.h, nullptr),
                  ERROR_SUCCESS);
        for (const Sample& s : samples())
            ASSERT_EQ(setSample(k.h, s), ERROR_SUCCESS) << s.name;
        // Returning closes k, and that close writes the samples; the parent reads them after this
        // process has exited.
        return;
    }
    if (m == "present" || m == "absent") {
        DWORD v = 0, size = 4;
        // A missing key and a missing value both end up as an error here, so "absent" accepts
        // either, while "present" needs the open and the query to succeed.
        const LONG found =
            RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Batched", 0, KEY_READ, &k.h) == ERROR_SUCCESS
                ? RegQueryValueExA(k.h, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size)
                : ERROR_FILE_NOT_FOUND;
        EXPECT_EQ(found == ERROR_SUCCESS, m == "present");
        return;
    }
    // A writer: waits for the gate to open, then writes values of its own into the shared key.
    char go = 0;
    // Blocks until the parent writes. Each writer takes a single byte, and if the parent dies
    // first the read returns 0, so the child fails instead of hanging.
    ASSERT_EQ(read(std::atoi(std::getenv("ORVIX_REGISTRY_GATE")), &go, 1), 1);
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSharedKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k.h, nullptr),
        ERROR_SUCCESS);
    for (DWORD i = 0; i < kValuesPerWriter; ++i) {
        // The mode serves as a prefix, giving a-0 to a-59 in one child and b-0 to b-59 in the
        // other, so the writers share the key but no value name.
        const std::string name = m + "-" + std::to_string(i);
        ASSERT_EQ(RegSetValueExA(k.h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4),
                  ERROR_SUCCESS);
    }
}

TEST(Registry, ValuesOfEveryTypeWrittenByAnotherProcessReadBackAsWritten) {
    ASSERT_EQ(waitChild(startChild("samples")), 0);

    Key k;
    // Spelled in a different letter case from kChildKey on purpose: the lookup has to ignore case.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\ARDENT DERAD\\orvix nx\\Orvix Control\\dp0000001",
                            0, KEY_READ, &k.h),
              ERROR_SUCCESS);
    for (const Sample& s : samples()) {
        // Large enough for the longest sample, which is 18 bytes.
        BYTE buf[64];
        DWORD type = 0, size = sizeof buf;
        ASSERT_EQ(RegQueryValueExA(k.h, s.name, nullptr, &type, buf, &size), ERROR_SUCCESS) << s.name;
        EXPECT_EQ(type, s.type) << s.name;
        // Building the string from the returned size compares embedded and trailing zeros as well,
        // and shows a size that is off by one.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), s.data) << s.name;
    }
}

TEST(Registry, TwoProcessesWritingOneKeyAtOnceLoseNothing) {
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    // Keeps the write end out of the started programs. If they held it, their read could not see
    // end of file when the parent goes away.
    fcntl(gate[1], F_SETFD, FD_CLOEXEC);
    pid_t a = startChild("a", gate[0]);
    pid_t b = startChild("b", gate[0]);
    // Closed after both children have been started, since each inherits its own copy of the read
    // end at the fork.
    close(gate[0]);
    ASSERT_EQ(write(gate[1], "gg", 2), 2); // both start together
    close(gate[1]);
    ASSERT_EQ(waitChild(a), 0);
    ASSERT_EQ(waitChild(b), 0);

    Key k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedKey, 0, KEY_QUERY_VALUE, &k.h), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // 2 * 60 = 120. A writer that replaced the stored key with its own view, instead of merging
    // its values in, would leave fewer.
    EXPECT_EQ(values, 2u * kValuesPerWriter);
    for (const char* writer : {"a", "b"}) {
        for (DWORD i = 0; i < kValuesPerWriter; ++i) {
            const std::string name = std::string(writer) + "-" + std::to_string(i);
            // Starts from a number that no writer stores, so an output left untouched can't pass
            // for the value 0.
            DWORD v = ~0u, size = 4;
            ASSERT_EQ(
                RegQueryValueExA(k.h, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                ERROR_SUCCESS)
                << name;
            EXPECT_EQ(v, i) << name;
        }
    }
}

// Values set through a handle are written together when it closes (or is flushed); the process
// that set them reads them at once.
TEST(Registry, ValuesSetThroughAHandleReachOtherProcessesWhenItClosesOrFlushes) {
    HKEY h = nullptr, other = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Batched", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &h, nullptr),
              ERROR_SUCCESS);
    const DWORD five = 5;
    ASSERT_EQ(RegSetValueExA(h, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), 4), ERROR_SUCCESS);
    // A second handle in the same process must see v while the first is still open and nothing has
    // been written out.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Batched", 0, KEY_READ, &other), ERROR_SUCCESS);
    DWORD v = 0, size = 4;
    ASSERT_EQ(RegQueryValueExA(other, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(waitChild(startChild("absent")), 0);
    // The close of this handle is enough to write its values, even though the other handle on the
    // same key stays open.
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_EQ(waitChild(startChild("present")), 0);

     // no such path
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Batched", 0, KEY_ALL_ACCESS, &again),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(again, "v"), ERROR_SUCCESS);
    EXPECT_EQ(waitChild(startChild("absent")), 0) << "a delete is written at once";
    ASSERT_EQ(RegSetValueExA(again, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), 4),
              ERROR_SUCCESS);
    // Flushing writes the value while the handle stays open, so the child sees it before the close
    // below.
    EXPECT_EQ(RegFlushKey(again), ERROR_SUCCESS);
    EXPECT_EQ(waitChild(startChild("present")), 0);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(other), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(other), ERROR_INVALID_HANDLE);
}

// A plug-in keeps its preference key open while it saves: a damaged key file is set aside as
// ".key.bad" and the values set through the handle are kept, at every start as at the first.
TEST(Registry, ValuesSetThroughAHandleReplaceADamagedKey) {
    const DWORD one = 1;
    Key k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Damaged", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k.h, "old", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    // This close puts the key file on disk, which the next step needs in order to have something
    // to damage.
    ASSERT_EQ(RegCloseKey(k.h), ERROR_SUCCESS);
    k.h = nullptr;
    // The folders of the key path are in lower case, while the name line in the file keeps the
    // spelling used at creation.
    const std::string dir = testsupport::root() + "/registry/HKEY_CURRENT_USER/software/damaged";
    // The text breaks off inside its value line, without a final newline.
    const std::string cut = "orvix-registry-key 1\nname\tDamaged\nvalue\t4\t01";
    {
        // Without O_CREAT the open fails if the key is not stored at this path, so the test can't
        // go on after damaging the wrong file.
        const int fd = ::open((dir + "/.key").c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0) << dir;
        ASSERT_EQ(::write(fd, cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));
        ::close(fd);
    }
    // The first round meets the damaged file and the second meets what the first one saved. Both
    // must accept the value and read it back.
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Damaged", 0, KEY_ALL_ACCESS, &k.h), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(k.h, "DontShowAgain", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(k.h), ERROR_SUCCESS);
        k.h = nullptr;
        // Reading through a fresh handle after the close shows that the value outlived the handle
        // that set it.
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Damaged", 0, KEY_READ, &k.h), ERROR_SUCCESS);
        DWORD v = 0, size = 4;
        EXPECT_EQ(RegQueryValueExA(k.h, "DontShowAgain", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(v, 1u);
        RegCloseKey(k.h);
        k.h = nullptr;
    }
    char kept[64] = {};
    const int fd = ::open((dir + "/.key.bad").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Both arguments are evaluated before the string copies anything, so read has filled kept by
    // then. The text is 44 bytes and fits in the 64. Still finding it after two rounds shows that
    // the second save did not replace the file set aside.
    EXPECT_EQ(std::string(kept, static_cast<size_t>(::read(fd, kept, sizeof kept))), cut);
    ::close(fd);
}

// Values set through a handle on a full disk: the close that writes them says it could not, and
// the key keeps the value it had.
TEST(Registry, AWriteThatFailsAtCloseIsTheClosesError) {
    // The small disk sits at the registry folder, so filling it affects the stored keys and not
    // the rest of the test root.
    testsupport::SmallDisk disk(testsupport::root() + "/registry", 256 * 1024);
    ASSERT_TRUE(disk.ready());
    const DWORD one = 1, two = 2;
    Key k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Full", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k.h, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    // Stores the value 1 while there is still room, so that there is an old value to survive the
    // failure.
    ASSERT_EQ(RegCloseKey(k.h), ERROR_SUCCESS);
    disk.fill();
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Full", 0, KEY_ALL_ACCESS, &k.h), ERROR_SUCCESS);
    // Setting succeeds on the full disk because the value just waits with the handle; the error
    // can first appear at the close.
    ASSERT_EQ(RegSetValueExA(k.h, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k.h), ERROR_CANTWRITE);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Full", 0, KEY_READ, &k.h), ERROR_SUCCESS);
    DWORD v = 0, size = 4;
    ASSERT_EQ(RegQueryValueExA(k.h, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    // The old value has to be intact, and the 2 that could not be written must not linger in this
    // process either.
    EXPECT_EQ(v, 1u);
}

TEST(Registry, QueryValueSizesAndShortBuffers) {
    Key k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Q", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.h,
                              nullptr),
              ERROR_SUCCESS);
    const std::string text(2000, 't');
    // 2000 letters and the terminating zero make 2001 bytes, more than the 1024-byte buffer used
    // below.
    ASSERT_EQ(RegSetValueExA(k.h, "Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), 2001),
              ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(k.h, "long", nullptr, &type, nullptr, &size), ERROR_SUCCESS); // size only
    EXPECT_EQ(size, 2001u);
    EXPECT_EQ(type, REG_SZ);

    BYTE buf[1024];
    std::memset(buf, 0xAA, sizeof buf);
    size = sizeof buf;
    type = 0;
    // A short buffer still yields the type and the full size, so a caller can allocate 2001 bytes
    // and ask again.
    EXPECT_EQ(RegQueryValueExA(k.h, "Long", nullptr, &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 2001u);
    EXPECT_EQ(type, REG_SZ);

    const DWORD four = 4;
    ASSERT_EQ(RegSetValueExA(k.h, "Four", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&four), 4),
              ERROR_SUCCESS);
    size = 4;
    DWORD out = 0;
    EXPECT_EQ(RegQueryValueExA(k.h, "Four", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(out, 4u);
    size = 3;
    EXPECT_EQ(RegQueryValueExA(k.h, "Four", nullptr, nullptr, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    // Both null: the value exists.
    EXPECT_EQ(RegQueryValueExA(k.h, "Four", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

    size = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(k.h, "Missing", nullptr, &type, buf, &size), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size is refused, because the call could not know how much it may
    // write.
    EXPECT_EQ(RegQueryValueExA(k.h, "Four", nullptr, &type, buf, nullptr), ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExA(k.h, "Four", &reserved, &type, buf, &size), ERROR_INVALID_PARAMETER);
    // A null pointer with a count of 4 promises bytes that aren't there, unlike a null pointer in
    // a query, which asks for the size.
    EXPECT_EQ(RegSetValueExA(k.h, "Bad", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

TEST(Registry, HandlesRightsAndErrors) {
    // Compared after the block below, whose Key objects close their handles on leaving it; a
    // handle leaked by a failed call would show as a higher count.
    const size_t handlesBefore = win32::openHandleCount();
    {
        Key created, again, reader;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Ardent Derad\\Orvix NX", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &created.h, &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, DWORD{REG_CREATED_NEW_KEY});
        EXPECT_NE(created.h, HKEY_CURRENT_USER);
        // Same path in other letter cases, so it must open the existing key instead of making a
        // second one.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\ardent derad\\ORVIX NX", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &again.h, &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, DWORD{REG_OPENED_EXISTING_KEY});

        // A read-only handle reads, and cannot write or create.
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ardent Derad", 0, KEY_READ, &reader.h),
                  ERROR_SUCCESS);
        const DWORD one = 1;
        EXPECT_EQ(RegSetValueExA(reader.h, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
                  ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteValueA(reader.h, "V"), ERROR_ACCESS_DENIED);
        // A non-null start value shows that the failing call itself sets the result to null.
        HKEY h = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(RegCreateKeyExA(reader.h, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_ACCESS_DENIED);
        EXPECT_EQ(h, nullptr);
        Key existing; // opening an existing subkey needs no right on the parent
        EXPECT_EQ(RegCreateKeyExA(reader.h, "Orvix NX", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &existing.h,
                                  nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(existing.h, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
                  ERROR_SUCCESS);
        Key writer;
        // Rights belong to each handle: this one is opened through a read-only parent, may write,
        // and yet may not query.
        ASSERT_EQ(RegOpenKeyExA(reader.h, "orvix nx", 0, KEY_SET_VALUE, &writer.h), ERROR_SUCCESS);
        DWORD size = 4;
        EXPECT_EQ(RegQueryValueExA(writer.h, "V", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);

        h = reinterpret_cast<HKEY>(1);
        // The key exists under HKEY_CURRENT_USER, so finding nothing here shows that the two roots
        // are kept apart.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ardent Derad", 0, KEY_READ, &h),
                  ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(win32::openHandleCount(), handlesBefore);

    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(h, "V", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Closing a predefined root reports success, unlike the second close of an ordinary handle
    // above.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, nullptr, 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST(Registry, EnumeratingKeysAndValues) {
    Key root, sub;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\SERVICES\\ORVIXUSB", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &root.h, nullptr),
              ERROR_SUCCESS);
    // Created out of alphabetical order, so the sorted list expected below has to come from the
    // enumeration.
    for (const char* name : {"WM8776_2", "Parameters", "US366", "WM8776_1"}) {
        Key k;
        ASSERT_EQ(RegCreateKeyExA(root.h, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.h, nullptr),
                  ERROR_SUCCESS);
    }
    char name[32];
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        // The length goes in as the buffer's capacity and comes out as the name's length without
        // its zero, so it must be reset on every pass.
        DWORD length = sizeof name;
        LONG e = RegEnumKeyExA(root.h, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        EXPECT_EQ(length, std::strlen(name));
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Parameters", "US366", "WM8776_1", "WM8776_2"}));
    DWORD length = 10; // "Parameters" needs 11 with its zero
    EXPECT_EQ(RegEnumKeyExA(root.h, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    for (const Sample& s : samples())
        ASSERT_EQ(setSample(root.h, s), ERROR_SUCCESS);
    BYTE data[64];
    // Values come back in the order they were set, whereas subkeys come back sorted.
    for (DWORD i = 0; i < samples().size(); ++i) {
        DWORD nameLength = sizeof name, type = 0, size = sizeof data;
        ASSERT_EQ(RegEnumValueA(root.h, i, name, &nameLength, nullptr, &type, data, &size), ERROR_SUCCESS);
        EXPECT_STREQ(name, samples()[i].name);
        EXPECT_EQ(type, samples()[i].type);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), samples()[i].data);
    }
    DWORD nameLength = sizeof name, size = 2;
    EXPECT_EQ(RegEnumValueA(root.h, 0, name, &nameLength, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, samples()[0].data.size());
    // "Path0" needs 6 characters with its zero, so a short name buffer is reported even though the
    // data would fit.
    nameLength = 3;
    size = sizeof data;
    EXPECT_EQ(RegEnumValueA(root.h, 0, name, &nameLength, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
    nameLength = sizeof name;
    EXPECT_EQ(
        RegEnumValueA(root.h, DWORD(samples().size()), name, &nameLength, nullptr, nullptr, nullptr, nullptr),
        ERROR_NO_MORE_ITEMS);

    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyA(root.h, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                               &maxName, &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 4u);
    // The lengths leave out the terminating zero: 10 is "Parameters". The largest data, 18 bytes,
    // is FLSH.
    EXPECT_EQ(maxSub, 10u);
    EXPECT_EQ(values, samples().size());
    EXPECT_EQ(maxName, std::strlen("IO Configuration"));
    EXPECT_EQ(maxData, 18u);
}

TEST(Registry, DeletingKeysAndValues) {
    Key parent, child, stale;
    // Creating the child also creates the missing parent "Del", which is opened next.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Del\\Child", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &child.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Del", 0, KEY_ALL_ACCESS, &parent.h), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Del"), ERROR_ACCESS_DENIED); // has a subkey
    EXPECT_EQ(RegDeleteKeyA(parent.h, "Missing"), ERROR_FILE_NOT_FOUND);

    const DWORD v = 7;
    ASSERT_EQ(RegSetValueExA(child.h, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(child.h, "missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(child.h, "V"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(child.h, "v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

    // The key is deleted while child.h is still open. The handle remains closable, but using it
    // gives ERROR_KEY_DELETED rather than ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegDeleteKeyA(parent.h, "CHILD"), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(child.h, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegOpenKeyExA(parent.h, "Child", 0, KEY_READ, &stale.h), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegDeleteKeyA(parent.h, ""), ERROR_SUCCESS); // the key itself
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Del", 0, KEY_READ, &stale.h), ERROR_FILE_NOT_FOUND);
    // An empty name means the key of the handle itself, and a predefined root may not be deleted.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
}
