/*
 * Exercises the kernel-mode registry calls against a store that user-mode code can read as well.
 * The tests write values with RtlWriteRegistryValue, read them back through query tables, and
 * check the status codes for wrong types, absent names, oversized strings and a raised IRQL. Later
 * tests walk and delete keys through Zw handles and look at the key file on disk to see when a
 * write reaches it. Query tables here have one entry more than they use, because the zeroed last
 * entry ends the table.
 */
#include "KernelFixture.h"
#include "platform/registry/RegistryStore.h"
#include "platform/win32/Registry.h"

#include <fstream>
#include <iterator>

#include <cstring>
#include <string>

namespace {

using RtlRegistry = KernelTest;

const WCHAR* kParameters = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\Parameters";

TEST_F(RtlRegistry, DirectQueriesTakeDefaultsAndStoredValuesAndCheckTypes) {
    ULONG dword = 0x11;
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kParameters, u"FWUPDATER", REG_DWORD, &dword, 4),
              STATUS_SUCCESS);
    ULONGLONG q = 0x1122334455667788ull;
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kParameters, u"Big", REG_QWORD, &q, 8),
              STATUS_SUCCESS);

    ULONG got = 0, missing = 0, def = 7;
    // A direct query for data wider than a ULONG reads the leading LONG of the destination first.
    // A negative number means a plain buffer of that many bytes, so -8 asks for the raw eight
    // bytes with no length or type header.
    struct {
        LONG size;
        UCHAR data[8];
    } big{-8, {}};
    RTL_QUERY_REGISTRY_TABLE t[4] = {};
    t[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"FWUPDATER"), &got, REG_DWORD, &def, 4};
    // Nothing stores this name, so the default supplies the result: four bytes of def, which is 7.
    // The entry before has the same default but finds 0x11 stored.
    t[1] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Absent"), &missing, REG_DWORD, &def, 4};
    t[2] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Big"), &big, REG_QWORD, nullptr, 0};
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, kParameters, t, nullptr,
                                     nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(got, 0x11u);
    EXPECT_EQ(missing, 7u);
    ULONGLONG back;
    // The data lands at the start of the struct, over the size field itself, so the eight bytes
    // span size and the first half of data.
    std::memcpy(&back, &big, 8);
    EXPECT_EQ(back, q);

    RTL_QUERY_REGISTRY_TABLE check[2] = {};
    // With TYPECHECK the expected type sits in the top byte of the default type and the type of
    // the default in the low bits. The stored value is a REG_QWORD while the entry expects
    // REG_DWORD, so the query must fail instead of writing eight bytes over the four of got.
    check[0] = {
        nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK,      const_cast<PWSTR>(u"Big"),
        &got,    (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_DWORD, &def,
        4};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, check, nullptr, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);

    RTL_QUERY_REGISTRY_TABLE required[2] = {};
    // REQUIRED turns a missing value into an error. There is no default to fall back on.
    required[0] = {nullptr,
                   RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED,
                   const_cast<PWSTR>(u"Absent"),
                   &got,
                   REG_NONE,
                   nullptr,
                   0};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, required, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // This call omits RTL_REGISTRY_OPTIONAL, so a missing key is an error even though the table
    // itself is valid.
    EXPECT_EQ(
        RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, u"\\REGISTRY\\Machine\\NoSuchKey", t, nullptr, nullptr),
        STATUS_OBJECT_NAME_NOT_FOUND);
}

// Entry context for readBinary. The destination belongs to the test and must have room for
// expected bytes.
struct BinaryQuery {
    UCHAR* destination;
    ULONG expected;
};

// Checks type and length before copying, so a mismatch leaves the destination untouched. The
// status returned here becomes the result of the whole query.
NTSTATUS readBinary(PWSTR, ULONG type, PVOID data, ULONG length, PVOID, PVOID entry) {
    auto* q = static_cast<BinaryQuery*>(entry);
    if (type != REG_BINARY || length != q->expected) return STATUS_OBJECT_TYPE_MISMATCH;
    std::memcpy(q->destination, data, length);
    return STATUS_SUCCESS;
}

TEST_F(RtlRegistry, DirectStringLongerThanAUnicodeStringCanHoldIsRefused) {
    // 40000 characters and a terminator: more bytes than a UNICODE_STRING's 16-bit lengths count.
    std::u16string text(40000, u'x');
    // The byte count includes the terminator: 40001 characters of two bytes make 80002, above the
    // 65535 a USHORT can hold.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kParameters, u"Long", REG_SZ, text.data(),
                                    static_cast<ULONG>((text.size() + 1) * 2)),
              STATUS_SUCCESS);
    const long before = platform::kernel::outstandingAllocations();
    // A null Buffer asks the query to allocate the string. After a refusal it must still be null,
    // and the allocation count must be back at its earlier value.
    UNICODE_STRING out{0, 0, nullptr};
    RTL_QUERY_REGISTRY_TABLE t[2] = {};
    t[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Long"), &out, REG_NONE, nullptr, 0};
    EXPECT_FALSE(NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, t, nullptr, nullptr)));
    EXPECT_EQ(out.Buffer, nullptr);
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before);
    RtlFreeUnicodeString(&out);
}

TEST_F(RtlRegistry, QueryRoutineSeesTheValueAndItsFailureIsTheResult) {
    UCHAR blob[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kParameters, u"Blob", REG_BINARY, blob, 5),
              STATUS_SUCCESS);
    UCHAR out[5] = {};
    BinaryQuery q{out, 5};
    RTL_QUERY_REGISTRY_TABLE t[2] = {};
    t[0] = {readBinary, 0, const_cast<PWSTR>(u"Blob"), &q, REG_NONE, nullptr, 0};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, t, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(out, blob, 5), 0);
    // The blob still has five bytes, so readBinary now rejects it and its status has to come
    // through unchanged.
    q.expected = 4;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParameters, t, nullptr, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
}

TEST_F(RtlRegistry, ValuesAreSharedWithUserModeAndRefusedAtDispatchLevel) {
    ULONG mode = 2;
    ASSERT_EQ(
        RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kParameters, u"PerformanceMode", REG_DWORD, &mode, 4),
        STATUS_SUCCESS);
    HKEY key;
    // The same key by its user-mode name: HKEY_LOCAL_MACHINE stands for \REGISTRY\Machine, and the
    // trailing backslash must be accepted.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\Parameters\\",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD value = 0, type = 0, size = sizeof value;
    ASSERT_EQ(
        RegQueryValueExA(key, "PerformanceMode", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 2u);

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // An EXPECT, not an ASSERT: a failure must still reach KeLowerIrql, or the thread would stay
    // at DISPATCH_LEVEL.
    EXPECT_EQ(
        RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kParameters, u"PerformanceMode", REG_DWORD, &mode, 4),
        STATUS_INVALID_LEVEL);
    KeLowerIrql(old);
}

TEST_F(RtlRegistry, KeyTreeIsEnumeratedAndDeletedLeavesFirst) {
    ULONG one = 1;
    for (auto* sub :
         {u"\\REGISTRY\\Machine\\Svc\\Parameters\\A", u"\\REGISTRY\\Machine\\Svc\\Parameters\\B\\C"})
        ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, sub, u"V", REG_DWORD, &one, 4),
                  STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\REGISTRY\\Machine\\Svc\\Parameters");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    ASSERT_EQ(ZwOpenKey(&key, KEY_ALL_ACCESS, &oa), STATUS_SUCCESS);
    // Aligned to 8 because KEY_BASIC_INFORMATION begins with a 64-bit time.
    alignas(8) UCHAR buf[64];
    ULONG len = 0;
    ASSERT_EQ(ZwEnumerateKey(key, 1, KeyBasicInformation, buf, sizeof buf, &len), STATUS_SUCCESS);
    auto* info = reinterpret_cast<KEY_BASIC_INFORMATION*>(buf);
    // NameLength counts bytes, so the one-character name B gives 2. The name is not terminated.
    EXPECT_EQ(info->NameLength, 2u);
    EXPECT_EQ(info->Name[0], u'B');
    // The fixed part takes 16 bytes, so 17 leaves room for half of the first character: the header
    // fits and the name does not.
    EXPECT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, buf, 17, &len), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(ZwEnumerateKey(key, 2, KeyBasicInformation, buf, sizeof buf, &len), STATUS_NO_MORE_ENTRIES);
    // The key still has subkeys A and B, so deletion is refused; the check after the close shows
    // that the deepest key survived.
    EXPECT_EQ(ZwDeleteKey(key), STATUS_CANNOT_DELETE);
    ZwClose(key);
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE,
                                  const_cast<PWSTR>(u"\\REGISTRY\\Machine\\Svc\\Parameters\\B\\C")),
              STATUS_SUCCESS);
}

// A driver saving its settings through one key handle writes the key file once, when it closes.
TEST_F(RtlRegistry, ValuesSetThroughAKeyHandleAreWrittenWhenItCloses) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\REGISTRY\\Machine\\Svc\\Grouped");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    namespace reg = platform::registry;
    reg::Store store;
    reg::Key k;
    ASSERT_EQ(store.openKey(reg::Hive::LocalMachine, "Svc\\Grouped", &k), reg::Status::Ok);
    // Parses the key file afresh on each call, so the count reflects the disk and not what the
    // process holds in memory.
    auto valuesOnDisk = [&] {
        std::ifstream f(k.directory() + "/.key", std::ios::binary);
        reg::KeyFile kf;
        EXPECT_TRUE(reg::KeyFile::parse(std::string(std::istreambuf_iterator<char>(f), {}), &kf));
        return kf.values.size();
    };
    for (ULONG i = 0; i < 20; ++i) {
        const std::u16string value = u"V" + std::u16string(1, static_cast<char16_t>(u'a' + i));
        // With RTL_REGISTRY_HANDLE the path argument carries the key handle, hence the cast. Names
        // run from Va to Vt, with values 0 to 19.
        ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PWSTR>(key), value.c_str(),
                                        REG_DWORD, &i, 4),
                  STATUS_SUCCESS);
    }
    EXPECT_EQ(valuesOnDisk(), 0u);
    ULONG got = 0, def = 0;
    RTL_QUERY_REGISTRY_TABLE t[2] = {};
    t[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Vt"), &got, REG_DWORD, &def, 4};
    // Reads by path while the handle is still open. Vt was the last one set, so 19 shows that
    // unwritten values are already visible.
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, name.Buffer, t, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(got, 19u) << "the process reads what it set at once";
    ZwClose(key);
    EXPECT_EQ(valuesOnDisk(), 20u);
}

} // namespace
