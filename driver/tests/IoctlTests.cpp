// Worked requests of the private I/O-control interface: replies, vendor requests, stream
// configuration, notifications, level readers, the generic request and the property commands.
#include "DriverFixture.h"

#include <cstring>
#include <sys/mman.h>

namespace drivertest {
namespace {

// Starts each test with one simulated unit plugged in and `main` open on the bare interface path.
// Tests compare the driver's replies with the state of `unit` or of the driver's own device
// object. A test may close `main` through close(), which also takes it off the teardown list.
class Ioctl : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        unit = makeUnit();
        plug(unit);
        main = open();
        ASSERT_NE(main, INVALID_HANDLE_VALUE);
    }
    // Sends one property command with `word` at the start of a zeroed payload, the same record
    // serving as input and output, and returns it as the driver left it. Information is checked
    // here for all callers: the whole record on success, 0 on failure, so a caller that passes no
    // `status` still gets that check.
    PropertyCommand command(HANDLE h, uint32_t code, uint32_t word = 0, NTSTATUS* status = nullptr,
                            uint32_t function = HVIOCTL_EPT_COMMAND) {
        PropertyCommand c{};
        c.command = code;
        std::memcpy(c.payload, &word, sizeof word);
        const Outcome o = request(h, function, &c, sizeof c, &c, sizeof c);
        if (status) *status = o.status;
        EXPECT_EQ(o.information, NT_SUCCESS(o.status) ? sizeof c : 0u) << code;
        return c;
    }
    // Offsets count from the start of the record, where the command code takes bytes 0 to 3.
    // Offset 4 is therefore the first payload word and 12 the third; an offset below 4 would read
    // before the payload.
    static uint32_t wordAt(const PropertyCommand& c, uint32_t offset) {
        uint32_t v;
        std::memcpy(&v, c.payload + offset - 4, sizeof v);
        return v;
    }

    std::shared_ptr<sim::Synthesizer> unit;
    HANDLE main = INVALID_HANDLE_VALUE;
};

TEST_F(Ioctl, RepliesFitTheCallersBuffer) {
    uint32_t version = 0;
    EXPECT_EQ(request(main, HVIOCTL_GET_INTERFACE_VERSION, &version, 4), (Outcome{STATUS_SUCCESS, 4}));
    EXPECT_EQ(version, 2096600u);
    uint32_t driver = 0;
    EXPECT_EQ(request(main, HVIOCTL_GET_DRIVER_VERSION, &driver, 4), (Outcome{STATUS_SUCCESS, 4}));
    EXPECT_EQ(driver, 0x02094200u);
    // A short buffer gets a cut, terminated string.
    char product[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(request(main, HVIOCTL_GET_PRODUCT_STRING, product, sizeof product),
              (Outcome{STATUS_SUCCESS, 4}));
    // The explicit length keeps the terminator in the comparison: four bytes of room hold three
    // characters and a zero.
    EXPECT_EQ(std::string(product, 4), std::string("Orv\0", 4));
    uint8_t descriptor[16] = {};
    EXPECT_EQ(request(main, HVIOCTL_GET_DEVICE_DESCRIPTOR, descriptor, sizeof descriptor),
              (Outcome{STATUS_SUCCESS, 16}));
    EXPECT_EQ(descriptor[6] | descriptor[7] << 8, 0x133E);
    EXPECT_EQ(descriptor[8] | descriptor[9] << 8, 0x0815);
    auto dump = std::make_unique<DeviceDescriptorInfo>();
    EXPECT_EQ(request(main, HVIOCTL_GET_DESCRIPTOR_DUMP, dump.get(), sizeof *dump),
              (Outcome{STATUS_SUCCESS, sizeof *dump}));
    EXPECT_EQ(dump->configurationCount, 1);
    EXPECT_EQ(dump->configurations[0].interfaceCount, 5);
}

TEST_F(Ioctl, VendorRequestsCarryTheirDataBothWays) {
    // The unit's read status: one byte answered into 64 bytes of room.
    std::vector<uint8_t> in(8 + 64, 0);
    // A USB setup packet: 0xC1 means device to host, vendor, interface, and the last two bytes are
    // the data length, low byte first (64, 0). The reply keeps these 8 bytes in front of the data,
    // which is why one answered byte gives an Information of 9.
    const uint8_t header[8] = {0xC1, sim::kRequestIn, 0, 0, sim::kIndexReadStatus, 0, 64, 0};
    std::memcpy(in.data(), header, sizeof header);
    EXPECT_EQ(request(main, HVIOCTL_STD_VENDOR_REQUEST, in.data(), static_cast<uint32_t>(in.size()),
                      in.data(), static_cast<uint32_t>(in.size())),
              (Outcome{STATUS_SUCCESS, 8 + 1}));
    // Host to device: the control value lands in the unit.
    uint8_t out[9] = {0x41, sim::kRequestOut, 0, 0, sim::kIndexControlValue, 0, 1, 0, 0x5A};
    // 0x41 is 0xC1 without the direction bit. Nothing comes back for data sent to the unit, so
    // Information is 0, without even the header counted.
    EXPECT_EQ(request(main, HVIOCTL_STD_VENDOR_REQUEST, out, sizeof out, out, sizeof out),
              (Outcome{STATUS_SUCCESS, 0}));
    EXPECT_EQ(unit->controlValue(), 0x5A);
    // A standard request is not this interface's.
    uint8_t standard[8 + 18] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    // 0x80 with request 6 asks the device for a descriptor. Its type bits (5 and 6) are zero,
    // meaning standard, where 0xC1 and 0x41 carry the vendor type.
    EXPECT_EQ(request(main, HVIOCTL_STD_VENDOR_REQUEST, standard, sizeof standard, standard, sizeof standard),
              (Outcome{STATUS_INVALID_PARAMETER, 0}));
    // The data length goes into the 16-bit setup field: 65,535 bytes at most.
    for (const auto& [data, status] : {std::pair<uint32_t, NTSTATUS>{65535, STATUS_SUCCESS},
                                       std::pair<uint32_t, NTSTATUS>{65536, STATUS_INVALID_PARAMETER_3}}) {
        // The header asks for 0xFFFF bytes in both rounds, so the buffer's size alone decides:
        // 65,543 bytes leave 65,535 for data and pass, 65,544 leave 65,536 and are refused.
        std::vector<uint8_t> big(8 + data, 0);
        const uint8_t status16[8] = {0xC1, sim::kRequestIn, 0, 0, sim::kIndexStatusBlock, 0, 0xFF, 0xFF};
        std::memcpy(big.data(), status16, sizeof status16);
        EXPECT_EQ(request(main, HVIOCTL_STD_VENDOR_REQUEST, big.data(), static_cast<uint32_t>(big.size()),
                          big.data(), static_cast<uint32_t>(big.size()))
                      .status,
                  status)
            << data;
    }
}

TEST_F(Ioctl, StreamConfigurationChangesReselectOrAreRefused) {
    CurrentConfig config{48000, 6, 2, 16, 16, 0};
    // This overload of request() passes the record as the output buffer and no input at all; the
    // driver reads the record from there.
    EXPECT_EQ(request(main, HVIOCTL_SET_CURRENT_CONFIG, &config, sizeof config),
              (Outcome{STATUS_SUCCESS, 0}));
    // Asks the simulated unit itself, while the settings read below show what the driver has
    // recorded; a change must reach both.
    EXPECT_EQ(unit->sampleRate(), 48000u) << "the configuration was selected again and the rate sent";
    DeviceSettingsHeader settings{};
    request(main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings);
    EXPECT_EQ(settings.config.rate, 48000);
    // Four output channels of 18 bits have no byte width: refused, nothing changes.
    CurrentConfig odd{44100, 6, 4, 16, 18, 0};
    EXPECT_EQ(request(main, HVIOCTL_SET_CURRENT_CONFIG, &odd, sizeof odd),
              (Outcome{STATUS_INVALID_PARAMETER, 0}));
    // The refused record asked for 44,100, so a rate still at 48,000 shows that its good fields
    // were not taken over either.
    request(main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings);
    EXPECT_EQ(settings.config.rate, 48000);
    // Command 9 carries {rate, in, in bits, out, out bits} and takes the same refusal.
    PropertyCommand c{};
    c.command = 9;
    // The same refused format in the command's own order: here each channel count is followed by
    // its width, whereas CurrentConfig puts both counts (6, 4) before both widths (16, 18).
    const uint32_t words[5] = {44100, 6, 16, 4, 18};
    std::memcpy(c.payload, words, sizeof words);
    EXPECT_EQ(request(main, HVIOCTL_EPT_COMMAND, &c, sizeof c, &c, sizeof c),
              (Outcome{STATUS_INVALID_PARAMETER, 0}));
}

TEST_F(Ioctl, NotificationsCollectUntilRead) {
    NTSTATUS status;
    PropertyCommand c = command(main, 14, 2, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(wordAt(c, 4), 2u);
    command(main, 14, 2); // unchanged: no notification
    NotificationReply reply{};
    EXPECT_EQ(request(main, HVIOCTL_GET_NOTIFICATION, &reply, sizeof reply), (Outcome{STATUS_SUCCESS, 8}));
    EXPECT_EQ(reply.bits, kNotifyPerformanceMode);
    EXPECT_EQ(reply.value, 2u);
    // Reading takes the pending bits away, so a second read succeeds at once with none set instead
    // of waiting for a change. It also shows that the repeated command above queued nothing.
    EXPECT_EQ(request(main, HVIOCTL_GET_NOTIFICATION, &reply, sizeof reply), (Outcome{STATUS_SUCCESS, 8}));
    EXPECT_EQ(reply.bits, 0u);
    // The generic request's kind 2 reads the same pair; a control file is told too.
    HANDLE control = open("\\CONTROL");
    // `control` is already open when the mode changes. `main` reads its notification first and
    // `control` still finds its own below, so the pending bits are held per file.
    command(main, 14, 4);
    HnIOCTL generic{24, kHnIoctlGetNotification, 0, 0, 0};
    EXPECT_EQ(request(main, HVIOCTL_GENERIC_REQUEST, &generic, sizeof generic),
              (Outcome{STATUS_SUCCESS, 24}));
    // The value fills the upper 32 bits and the notification bits the lower: mode 4 gives
    // 0x400000000 with the bit added.
    EXPECT_EQ(generic.mResult, uint64_t{4} << 32 | kNotifyPerformanceMode);
    EXPECT_EQ(request(control, HVIOCTL_GET_NOTIFICATION, &reply, sizeof reply), (Outcome{STATUS_SUCCESS, 8}));
    EXPECT_EQ(reply.bits, kNotifyPerformanceMode);
    // The mapping of the block is checked first.
    HnIOCTL map{24, kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize - 1, 77};
    // One byte less than the mapped size is enough for a refusal.
    EXPECT_EQ(request(main, HVIOCTL_GENERIC_REQUEST, &map, sizeof map),
              (Outcome{STATUS_INVALID_PARAMETER, 0}));
    // A wrong size inside a full 24-byte buffer is an error, while the 23-byte buffer further down
    // succeeds with Information 0: the buffer's length is judged apart from the record's size
    // field.
    HnIOCTL wrongSize{23, kHnIoctlGetNotification, 0, 0, 0};
    EXPECT_EQ(request(main, HVIOCTL_GENERIC_REQUEST, &wrongSize, sizeof wrongSize),
              (Outcome{STATUS_INVALID_PARAMETER, 0}));
    EXPECT_EQ(request(main, HVIOCTL_GENERIC_REQUEST, &generic, sizeof generic - 1),
              (Outcome{STATUS_SUCCESS, 0}))
        << "a 23-byte buffer holds no record: quiet";
}

TEST_F(Ioctl, LevelReadersDetachOnlyWhatTheyAttached) {
    HANDLE other = open("\\CONTROL");
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // The reader count is taken from the driver's device object, since the requests used here do
    // not report it.
    HVDevice* device = functionDevice()->mpDevice;
    EXPECT_EQ(request(main, HVIOCTL_LEVELINFOEX_ATTACH, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
    EXPECT_EQ(device->levelInfoExCount(), 1);
    // The other file attached nothing: its detaches change nothing.
    request(other, HVIOCTL_LEVELINFOEX_DETACH, nullptr, 0);
    request(other, HVIOCTL_LEVELINFOEX_DETACH, nullptr, 0);
    EXPECT_EQ(device->levelInfoExCount(), 1);
    // This file holds no attachment, so its close must leave the count at 1, just as its two
    // detaches did.
    close(other);
    EXPECT_EQ(device->levelInfoExCount(), 1);
    // Closing a file detaches its readers.
    request(main, HVIOCTL_LEVELINFOEX_ATTACH, nullptr, 0);
    EXPECT_EQ(device->levelInfoExCount(), 2);
    close(main);
    // `main` attached twice, so its close has to take back both, from 2 to 0, and not just one per
    // file.
    EXPECT_EQ(device->levelInfoExCount(), 0);
    LevelsReply levels;
    // Filled with a pattern first, so that the zeros read below must have been written by the
    // request.
    std::memset(&levels, 0xEE, sizeof levels);
    HANDLE again = open();
    EXPECT_EQ(request(again, HVIOCTL_GET_LEVELS, &levels, sizeof levels), (Outcome{STATUS_SUCCESS, 64}));
    EXPECT_EQ(levels.in[0], 0);
    EXPECT_EQ(levels.out[31], 0);
}

TEST_F(Ioctl, PropertyCommands) {
    struct Case {
        uint32_t code;
        uint32_t word;
        NTSTATUS status;
        const char* text; // expected text from byte 4, or null
        // Wider than the word it is compared with, so that -1 can mean "not checked" while any
        // 32-bit value, 0xFFFFFFFF included, could still be expected.
        int64_t answer;   // expected word at 4, or -1
    };
    // The rows run in order on one handle and one device, so a row that changes a setting can
    // affect those after it. Several commands appear with accepted and refused words side by side:
    // 11 takes 3 and refuses 4, 12 takes 3 and refuses 0 and 5, 15 takes 2 and refuses 3. The last
    // row expects 12 in the upper half and 0 in the lower, that is 786,432.
    const Case cases[] = {
        {4711, 0, STATUS_SUCCESS, nullptr, -1},
        {46, 0, STATUS_INVALID_PARAMETER, nullptr, -1},
        {4710, 0, STATUS_INVALID_PARAMETER, nullptr, -1},
        {4712, 0, STATUS_INVALID_PARAMETER, nullptr, -1},
        {31, 0, STATUS_INVALID_PARAMETER, nullptr, -1}, // file commands are not device commands
        {6, 0, STATUS_SUCCESS, nullptr, 0},             // no supported formats
        {7, 0, STATUS_INVALID_PARAMETER, nullptr, -1},
        {7, 32, STATUS_INVALID_PARAMETER, nullptr, -1},
        {10, 0, STATUS_SUCCESS, nullptr, 4},
        {11, 3, STATUS_SUCCESS, nullptr, 4},
        {11, 4, STATUS_INVALID_PARAMETER, nullptr, -1},
        {12, 3, STATUS_SUCCESS, "256 samples", -1},
        {12, 0, STATUS_INVALID_PARAMETER, nullptr, -1},
        {12, 5, STATUS_INVALID_PARAMETER, nullptr, -1},
        {13, 0, STATUS_SUCCESS, nullptr, 3},
        {14, 7, STATUS_SUCCESS, nullptr, 3}, // out of range: unchanged, the mode in force answered
        {15, 2, STATUS_SUCCESS, nullptr, 0},
        {15, 3, STATUS_INVALID_PARAMETER, nullptr, -1},
        {18, 0, STATUS_SUCCESS, nullptr, 1}, // no digital input measured
        {19, 0, STATUS_SUCCESS, "Orvix", -1},
        {20, 0, STATUS_SUCCESS, "Orvix NX", -1},
        {21, 0, STATUS_SUCCESS, nullptr, 1},
        {23, 0, STATUS_SUCCESS, nullptr, 0x02094200},
        {24, 0, STATUS_SUCCESS, nullptr, 0},
        {34, 0, STATUS_INVALID_DEVICE_STATE, nullptr, -1}, // no interrupt IN pipe
        {35, 0, STATUS_SUCCESS, nullptr, -1},
        {38, 0, STATUS_INVALID_PARAMETER, nullptr, -1}, // no codec
        {39, 0, STATUS_INVALID_PARAMETER, nullptr, -1},
        {41, 0, STATUS_SUCCESS, nullptr, 0},            // no panel value
        {44, 0, STATUS_SUCCESS, nullptr, 0 | 12 << 16}, // UH7K_WVALUE missing loads as 0
    };
    for (const Case& c : cases) {
        NTSTATUS status;
        // command() also checks Information, so a refused row must report 0 bytes besides its
        // status.
        const PropertyCommand answer = command(main, c.code, c.word, &status);
        EXPECT_EQ(status, c.status) << c.code << "/" << c.word;
        if (c.text) {
            EXPECT_STREQ(reinterpret_cast<const char*>(answer.payload), c.text) << c.code;
        }
        if (c.answer >= 0) {
            EXPECT_EQ(wordAt(answer, 4), static_cast<uint32_t>(c.answer)) << c.code << "/" << c.word;
        }
    }
    // The channel maps: an entry selects a source channel of 32, nothing larger is kept.
    PropertyCommand set{};
    set.command = 37;
    // The last word is the source channel. Sources run from 0 to 31, so 0 is kept here and 32, the
    // first value past the end, is refused below.
    const uint32_t entry[3] = {0, 1, 0};
    std::memcpy(set.payload, entry, sizeof entry);
    EXPECT_EQ(request(main, HVIOCTL_EPT_COMMAND, &set, sizeof set, &set, sizeof set).status, STATUS_SUCCESS);
    const uint32_t tooLarge[3] = {0, 1, 32};
    std::memcpy(set.payload, tooLarge, sizeof tooLarge);
    EXPECT_EQ(request(main, HVIOCTL_EPT_COMMAND, &set, sizeof set, &set, sizeof set).status,
              STATUS_INVALID_PARAMETER);
    PropertyCommand get{};
    get.command = 36;
    const uint32_t which[2] = {0, 33}; // channel modulo 32
    std::memcpy(get.payload, which, sizeof which);
    request(main, HVIOCTL_EPT_COMMAND, &get, sizeof get, &get, sizeof get);
    // Channel 33 modulo 32 is 1, the entry written above. Offset 12 is the third payload word, 8
    // bytes in, and still holds the accepted 0 and not the refused 32.
    EXPECT_EQ(wordAt(get, 12), 0u);
}

TEST_F(Ioctl, FileCommandsConcernTheCallersOwnFile) {
    HANDLE a = open("\\IO_SINGLE_INSTANCE");
    HANDLE b = open("\\IO_ASIO");
    NTSTATUS status;
    command(main, 30, 0, &status, HVIOCTL_EPT_FILE_COMMAND);
    EXPECT_EQ(status, STATUS_NO_SUCH_FILE) << "the main handle has no streaming file";
    // Command 33 with 1 makes the calling file the preferred one, and 32 asks whether the caller
    // is it; hence 1 for `a` here and 0 for `b` on the next line.
    EXPECT_EQ(wordAt(command(a, 33, 1, &status, HVIOCTL_EPT_FILE_COMMAND), 4), 1u);
    EXPECT_EQ(wordAt(command(b, 32, 0, &status, HVIOCTL_EPT_FILE_COMMAND), 4), 0u);
    command(b, 33, 0, &status, HVIOCTL_EPT_FILE_COMMAND); // clears the preferred file whoever set it
    EXPECT_EQ(wordAt(command(a, 32, 0, &status, HVIOCTL_EPT_FILE_COMMAND), 4), 0u);
    // The input owner: a token makes the caller the owner; a zero token from anyone clears it.
    PropertyCommand own{};
    own.command = 31;
    const uint64_t token = 0x1122334455667788;
    // The token is 64 bits wide and command() carries just 32, so this record is built by hand.
    std::memcpy(own.payload, &token, sizeof token);
    request(a, HVIOCTL_EPT_FILE_COMMAND, &own, sizeof own, &own, sizeof own);
    EXPECT_EQ(wordAt(own, 4), 1u);
    // The answer depends on who asks: 1 for the owner `a`, 0 for `b` at the same moment.
    EXPECT_EQ(wordAt(command(a, 30, 0, &status, HVIOCTL_EPT_FILE_COMMAND), 4), 1u);
    EXPECT_EQ(wordAt(command(b, 30, 0, &status, HVIOCTL_EPT_FILE_COMMAND), 4), 0u);
    // command() zeroes the payload, so a zero word makes all eight token bytes zero. `b` thereby
    // clears an owner that it is not itself.
    command(b, 31, 0, &status, HVIOCTL_EPT_FILE_COMMAND);
    EXPECT_EQ(wordAt(command(a, 30, 0, &status, HVIOCTL_EPT_FILE_COMMAND), 4), 0u);
    command(main, 0, 0, &status, HVIOCTL_EPT_FILE_COMMAND);
    EXPECT_EQ(status, STATUS_NO_SUCH_FILE);
    // A file that closes stops being the preferred one.
    command(a, 33, 1, &status, HVIOCTL_EPT_FILE_COMMAND);
    close(a);
    // The device refers to the preferred file by pointer, which must not outlive the file. The
    // handle is gone, so the pointer is looked at directly.
    EXPECT_EQ(functionDevice()->mpDevice->mpPreferredOutputFile.load(), nullptr);
}

TEST_F(Ioctl, CountsOfFilesAndProcesses) {
    HANDLE a = open("\\IO_SINGLE_INSTANCE");
    HANDLE b = open("\\IO_ASIO");
    // Both files are given the same made-up id, so they count as one process whatever process runs
    // the test.
    for (HANDLE h : {a, b}) {
        const uint32_t pid = 4711;
        EXPECT_EQ(request(h, HVIOCTL_SET_CLIENT_PROCESS_ID, const_cast<uint32_t*>(&pid), 4),
                  (Outcome{STATUS_SUCCESS, 0}));
    }
    uint32_t n = 0;
    EXPECT_EQ(request(a, HVIOCTL_COUNT_PROCESS_CLIENTS, &n, 4), (Outcome{STATUS_SUCCESS, 4}));
    // The caller is left out of its own count: two files share the id, less `a` itself, leaves 1.
    EXPECT_EQ(n, 1u) << "the other file of the same process";
    EXPECT_EQ(request(main, HVIOCTL_COUNT_PROCESS_CLIENTS, &n, 4), (Outcome{STATUS_SUCCESS, 4}));
    EXPECT_EQ(n, 0u) << "no streaming file of its own";
    EXPECT_EQ(request(main, HVIOCTL_GET_CLIENT_COUNT, &n, 4), (Outcome{STATUS_SUCCESS, 4}));
    // Three handles are open, but `main` is not a streaming file and is not counted.
    EXPECT_EQ(n, 2u);
    const uint32_t pid = 1;
    EXPECT_EQ(request(main, HVIOCTL_SET_CLIENT_PROCESS_ID, const_cast<uint32_t*>(&pid), 4),
              (Outcome{STATUS_INVALID_PARAMETER, 0}));
}

TEST_F(Ioctl, RecordsAreReadFromTheCallersOwnBuffer) {
    // A req-out record that cannot be read fails the request, whatever the system buffer holds.
    PDEVICE_OBJECT fdo = functionDeviceObject();
    TestFile file(u"\\IO_ASIO");
    // Sent straight to the device object because the I/O manager would probe the output buffer
    // first and answer the access violation itself, before the driver saw the request.
    ASSERT_EQ(sendDirect(fdo, IRP_MJ_CREATE, &file.file), STATUS_SUCCESS);
    void* unmapped = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A readable, zeroed system buffer stands ready. If the driver took the record from it instead
    // of from the user buffer, the access violation expected below would not appear.
    uint8_t system[24] = {};
    // Starts at a value the request must replace, so that the 0 checked below comes from the
    // completion.
    ULONG_PTR information = 99;
    EXPECT_EQ(sendDirect(fdo, IRP_MJ_DEVICE_CONTROL, &file.file, HVIOCTL_SET_CURRENT_CONFIG, system, 24,
                         unmapped, &information),
              STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(information, 0u);
    EXPECT_EQ(sendDirect(fdo, IRP_MJ_DEVICE_CONTROL, &file.file, HVIOCTL_SET_CLIENT_PROCESS_ID, system, 4,
                         unmapped),
              STATUS_ACCESS_VIOLATION);
    munmap(unmapped, 4096);
    // No handle stands behind this file object, so the test itself has to send the close that
    // pairs with its create.
    EXPECT_EQ(sendDirect(fdo, IRP_MJ_CLOSE, &file.file), STATUS_SUCCESS);
}

TEST_F(Ioctl, StreamControlServesOnlyARingItCouldLock) {
    // A client's ring must lie in its own writable memory, whole: any other address is refused
    // before the driver writes the ring's header, and the file stays detached and usable.
    HANDLE asio = open("\\IO_ASIO");
    ASSERT_NE(asio, INVALID_HANDLE_VALUE);
    constexpr size_t kPage = 4096;
    // Rounds the ring's size up to whole pages, as mappings are made of pages: a size of 4,097
    // would give 8,192.
    constexpr size_t kRingBytes = (sizeof(ClientAudioBuffer) + kPage - 1) / kPage * kPage;
    // Maps one page more than the ring needs; giving it back leaves a hole right behind the ring,
    // where a neighbouring mapping might otherwise have made the overrunning address below valid.
    auto* good = static_cast<char*>(
        mmap(nullptr, kRingBytes + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(good, MAP_FAILED);
    munmap(good + kRingBytes, kPage); // nothing after the ring's mapping
    auto* readOnly = static_cast<char*>(mmap(nullptr, kRingBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    auto* none = static_cast<char*>(mmap(nullptr, kRingBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(readOnly, MAP_FAILED);
    ASSERT_NE(none, MAP_FAILED);
    // Sends the address with `start` 1 to attach a ring; `start` 0 with address 0 detaches.
    // Answers the status alone.
    const auto attach = [&](uint64_t address, uint32_t start = 1) {
        StreamControlRequest r{start, 0, address};
        return request(asio, HVIOCTL_STREAM_CONTROL, &r, sizeof r).status;
    };
    // The row past the mapping's end starts 8 bytes after the last place where a ring fits, so
    // just its final 8 bytes are unmapped and a check of the first page would miss it. The
    // wrapping row starts 4,096 bytes below 2^64, so the end of a ring larger than that overflows
    // to a low address.
    struct Case {
        const char* what;
        uint64_t address;
    } hostile[] = {
        {"a sanitizer's shadow (found by fuzzing)", 0x340003E0300},
        {"no access", reinterpret_cast<uintptr_t>(none)},
        {"read-only", reinterpret_cast<uintptr_t>(readOnly)},
        {"past its mapping's end", reinterpret_cast<uintptr_t>(good) + kRingBytes - sizeof(ClientAudioBuffer) + 8},
        {"kernel space", 0xFFFF800000000000},
        {"wrapping", 0xFFFFFFFFFFFFF000},
    };
    for (const Case& c : hostile) {
        EXPECT_EQ(attach(c.address), STATUS_INSUFFICIENT_RESOURCES) << c.what;
        // Refused cleanly: the same file attaches a sound ring next, and the driver initialises it.
        auto* ring = reinterpret_cast<ClientAudioBuffer*>(good + kRingBytes - sizeof(ClientAudioBuffer));
        // The same memory serves in each round, so the field is cleared first; 0xFFFFFFFF
        // afterwards must come from this attach. The ring ends exactly on the mapping's last byte,
        // the closest valid neighbour of the overrunning case.
        ring->triggerBase = 0;
        EXPECT_EQ(attach(reinterpret_cast<uintptr_t>(ring)), STATUS_SUCCESS) << c.what;
        EXPECT_EQ(ring->triggerBase, 0xFFFFFFFFu) << c.what;
        // Detaches again, so that the next bad address meets a file without a ring, as the first
        // one did.
        EXPECT_EQ(attach(0, 0), STATUS_SUCCESS) << c.what;
    }
    // A bad ring in place of an attached one leaves the file detached, the old ring untouched.
    auto* ring = reinterpret_cast<ClientAudioBuffer*>(good);
    ASSERT_EQ(attach(reinterpret_cast<uintptr_t>(ring)), STATUS_SUCCESS);
    EXPECT_EQ(attach(0x340003E0300), STATUS_INSUFFICIENT_RESOURCES);
    // Written after the refusal that detached the ring. A second refused attach must leave the 7
    // alone, whereas a successful attach would have set the field to 0xFFFFFFFF.
    ring->triggerBase = 7;
    EXPECT_EQ(attach(0x340003E0300), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ring->triggerBase, 7u);
    // Closed before the mappings go, so that no open file is left that could refer to them.
    close(asio);
    munmap(good, kRingBytes);
    munmap(readOnly, kRingBytes);
    munmap(none, kRingBytes);
}

TEST_F(Ioctl, ResetCyclesThePortIntoAFreshDevice) {
    // Kept for comparison alone; the device behind it may be gone once the port has cycled, so it
    // is not dereferenced.
    HVKernelDevice* before = functionDevice();
    EXPECT_EQ(request(main, HVIOCTL_RESET_DEVICE, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
    close(main);
    // The new device comes up as virtual time moves. Until then there may be none, still the old
    // one, or a new one that is not ready, so the condition rules out all three, with null tested
    // before the call to isReady().
    ASSERT_TRUE(runUntil([&] {
        HVKernelDevice* now = functionDevice();
        return now && now != before && now->isReady();
    }));
    // A configuration value of 1 on the unit shows that the fresh device was configured again, not
    // merely found.
    EXPECT_EQ(unit->configurationValue(), 1);
}

TEST_F(Ioctl, ReconfigureReadsTheDescriptorsAgainOnce) {
    EXPECT_EQ(request(main, HVIOCTL_RECONFIGURE_DEVICE, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
    EXPECT_TRUE(traced("Configuration Done for descriptor update"));
    EXPECT_TRUE(functionDevice()->mpDevice->isHalted());
    EXPECT_EQ(functionDevice()->mpDevice->mUSB.count(), 1) << "a fresh tree, not a second copy";
    // The halted device refuses new files, although `main`, opened before, stays open until
    // teardown. A refused open adds nothing to the handle list.
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
}

} // namespace
} // namespace drivertest
