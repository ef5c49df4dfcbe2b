// Every I/O-control function 0-65 on every file kind, with exact, short, long and zero output lengths,
// null and unmapped output buffers, a req-out record passed only as input and req-in requests with
// unequal lengths: each answers the status and Information of the interface's table.
#include "DriverFixture.h"

#include <cstring>
#include <sys/mman.h>

namespace drivertest {
namespace {

enum class Buf { None, Out, ReqOut, ReqIn };
// Which open files a function serves.
enum class Files { Any, SharedMemory, Streaming, WithContext };
// Length rules besides an exact length.
constexpr int32_t kAnyLength = 0;
constexpr int32_t kPositive = -1;
constexpr int32_t kAtLeastHeader = -8;
// Information on success besides a number.
constexpr int32_t kLength = -1;
constexpr int32_t kComputed = -2;

struct Row {
    uint32_t function;
    Buf buffer;
    int32_t length;
    Files files;
    NTSTATUS refused; // STATUS_SUCCESS: quiet
    NTSTATUS result;  // what the work answers for the synthesizer
    int32_t information;
};

constexpr NTSTATUS kQuiet = STATUS_SUCCESS;
constexpr NTSTATUS kParam = STATUS_INVALID_PARAMETER;
constexpr NTSTATUS kParam3 = STATUS_INVALID_PARAMETER_3;

// The interface's table for the synthesizer. Functions 7 (a port cycle) and the undefined ones are
// handled apart; 37 and 40 (halt, reconfigure) run last because they change the device for good.
const Row kRows[] = {
    {0, Buf::Out, kAnyLength, Files::Any, kParam3, STATUS_SUCCESS, kComputed},
    {1, Buf::Out, kAnyLength, Files::Any, kParam3, STATUS_SUCCESS, kComputed},
    {2, Buf::ReqIn, kAtLeastHeader, Files::Any, kParam3, STATUS_SUCCESS, kComputed},
    {3, Buf::Out, 98584, Files::Any, kParam3, STATUS_SUCCESS, kLength},
    {4, Buf::ReqOut, 24, Files::SharedMemory, kQuiet, STATUS_SUCCESS, 24},
    {5, Buf::Out, 76, Files::Any, kParam3, STATUS_SUCCESS, kLength},
    {6, Buf::None, kAnyLength, Files::Any, kQuiet, STATUS_SUCCESS, 0},
    {9, Buf::ReqOut, 24, Files::Any, kQuiet, STATUS_SUCCESS, 0},
    {10, Buf::Out, 1376, Files::Any, kParam, STATUS_SUCCESS, 1376},
    {11, Buf::ReqIn, 1376, Files::Any, kParam, STATUS_SUCCESS, 1376},
    {12, Buf::ReqOut, 16, Files::Streaming, kParam, STATUS_SUCCESS, 0},
    {14, Buf::Out, 8, Files::WithContext, kParam, STATUS_SUCCESS, 8},
    {19, Buf::Out, 4, Files::Any, kQuiet, STATUS_SUCCESS, 4},
    {25, Buf::ReqOut, 3844, Files::Any, kQuiet, STATUS_SUCCESS, 0},
    {26, Buf::Out, 3844, Files::Any, kQuiet, STATUS_SUCCESS, 3844},
    {28, Buf::Out, 4, Files::Any, kQuiet, STATUS_SUCCESS, 4},
    {31, Buf::Out, 4, Files::Any, kQuiet, STATUS_SUCCESS, 4},
    {32, Buf::Out, 4, Files::Any, kQuiet, STATUS_SUCCESS, 4},
    {33, Buf::ReqOut, kPositive, Files::Any, kQuiet, STATUS_DEVICE_BUSY, 0}, // no reader attached
    {34, Buf::ReqOut, kPositive, Files::Any, kQuiet, kParam, 0},             // not a 32,800-byte ring
    {35, Buf::None, kAnyLength, Files::Any, kQuiet, STATUS_INVALID_DEVICE_STATE, 0},
    {36, Buf::None, kAnyLength, Files::Any, kQuiet, STATUS_SUCCESS, 0},
    {38, Buf::Out, 16, Files::Any, kQuiet, STATUS_SUCCESS, 16},
    {39, Buf::Out, 4, Files::Any, kQuiet, STATUS_SUCCESS, 4},
    {41, Buf::Out, 4, Files::Any, kQuiet, STATUS_SUCCESS, 4},
    {42, Buf::Out, 8, Files::Any, kQuiet, STATUS_SUCCESS, 8},
    {43, Buf::None, kAnyLength, Files::Any, kQuiet, STATUS_SUCCESS, 0},
    {44, Buf::ReqOut, 4, Files::Streaming, kParam, STATUS_SUCCESS, 0},
    {45, Buf::Out, 4, Files::Any, kParam, STATUS_SUCCESS, 4},
    {46, Buf::Out, 4, Files::Any, kParam, STATUS_SUCCESS, 4},
    {47, Buf::Out, 8, Files::Any, kParam, STATUS_SUCCESS, 8},
    // The synthesizer's MIDI engine never starts (nothing to write) and has no serial-volume record.
    {48, Buf::ReqOut, kPositive, Files::Any, kParam, STATUS_SUCCESS, 0},
    {49, Buf::ReqOut, kPositive, Files::Any, kParam, STATUS_INVALID_DEVICE_STATE, 0},
    {50, Buf::Out, kPositive, Files::Any, kParam, STATUS_INVALID_DEVICE_STATE, 0},
    {51, Buf::Out, 64, Files::Any, kParam, STATUS_SUCCESS, 64},
    {52, Buf::ReqIn, 260, Files::Any, kQuiet, STATUS_SUCCESS, 260},
    {53, Buf::ReqIn, 260, Files::Any, kQuiet, STATUS_SUCCESS, kComputed},
    {55, Buf::None, kAnyLength, Files::Any, kQuiet, STATUS_INVALID_DEVICE_STATE, 0}, // no reader attached
    {56, Buf::None, kAnyLength, Files::Any, kQuiet, STATUS_SUCCESS, 0},
    {57, Buf::ReqOut, 24, Files::WithContext, kParam, STATUS_SUCCESS, 0}, // all zero: unregisters
    {58, Buf::ReqOut, 24, Files::WithContext, kParam, STATUS_SUCCESS, 0},
    {59, Buf::None, kAnyLength, Files::WithContext, kQuiet, STATUS_SUCCESS, 0},
    {60, Buf::None, kAnyLength, Files::WithContext, kQuiet, STATUS_SUCCESS, 0},
    {61, Buf::Out, 256, Files::Any, kParam, STATUS_SUCCESS, 256},
    {62, Buf::Out, 320, Files::Any, kParam, STATUS_SUCCESS, 320},
    {63, Buf::ReqOut, 4100, Files::Any, kParam, STATUS_UNSUCCESSFUL, 0}, // no user flash
    {64, Buf::ReqOut, 4100, Files::Any, kParam, STATUS_UNSUCCESSFUL, 0},
    {37, Buf::None, kAnyLength, Files::Any, kQuiet, STATUS_SUCCESS, 0},
    {40, Buf::None, kAnyLength, Files::Any, kQuiet, STATUS_SUCCESS, 0},
};

constexpr uint32_t kUndefined[] = {8, 13, 15, 16, 17, 18, 20, 21, 22, 23, 24, 27, 29, 30, 54, 65};

enum class Variant { Exact, Short, Long, Zero, Null, Unmapped, RecordAsInput, UnequalLengths };
const char* nameOf(Variant v) {
    switch (v) {
    case Variant::Exact:
        return "exact";
    case Variant::Short:
        return "short";
    case Variant::Long:
        return "long";
    case Variant::Zero:
        return "zero";
    case Variant::Null:
        return "null";
    case Variant::Unmapped:
        return "unmapped";
    case Variant::RecordAsInput:
        return "record as input";
    case Variant::UnequalLengths:
        return "unequal lengths";
    }
    return "";
}

// File kinds 1-5, in DriverFileKind order.
const char* const kSuffixes[] = {"", "\\IO_ASIO", "\\IO_SINGLE_INSTANCE", "\\CONTROL", "\\FW_UPDATE"};

uint32_t exactLength(const Row& r) {
    switch (r.length) {
    case kAnyLength:
        return 64;
    case kPositive:
        return 16;
    case kAtLeastHeader:
        return 8 + 16;
    default:
        return static_cast<uint32_t>(r.length);
    }
}
uint32_t shortLength(const Row& r) {
    switch (r.length) {
    case kAnyLength:
    case kPositive:
        return 1;
    case kAtLeastHeader:
        return 7;
    default:
        return static_cast<uint32_t>(r.length) - 1;
    }
}
uint32_t longLength(const Row& r) {
    switch (r.length) {
    case kAnyLength:
    case kPositive:
        return 200;
    case kAtLeastHeader:
        return 8 + 17;
    default:
        return static_cast<uint32_t>(r.length) + 1;
    }
}
bool lengthFits(const Row& r, uint32_t L) {
    switch (r.length) {
    case kAnyLength:
        return true;
    case kPositive:
        return L > 0;
    case kAtLeastHeader:
        return L >= 8;
    default:
        return L == static_cast<uint32_t>(r.length);
    }
}
bool fileFits(Files files, int kind) {
    switch (files) {
    case Files::Any:
    case Files::WithContext:
        return true; // every open kind has a file context
    case Files::SharedMemory:
        return kind == kFileKindSharedMemory;
    case Files::Streaming:
        return kind == kFileKindAsio || kind == kFileKindSingleInstance;
    }
    return false;
}

class IoctlConformance : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        plug(makeUnit());
        for (const char* suffix : kSuffixes) {
            files_.push_back(open(suffix));
            ASSERT_NE(files_.back(), INVALID_HANDLE_VALUE) << suffix;
        }
        unmapped_ = mmap(nullptr, kUnmappedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(unmapped_, MAP_FAILED);
    }
    void TearDown() override {
        munmap(unmapped_, kUnmappedBytes);
        DriverTest::TearDown();
    }

    // The record a request carries when it is well formed.
    void fillRecord(const Row& r, std::vector<uint8_t>& b) {
        std::fill(b.begin(), b.end(), 0);
        auto put = [&](const void* data, size_t n) { std::memcpy(b.data(), data, std::min(n, b.size())); };
        switch (r.function) {
        case 2: { // the unit's status block: vendor IN to the interface
            const uint8_t header[8] = {0xC1, sim::kRequestIn, 0, 0, sim::kIndexStatusBlock, 0, 16, 0};
            put(header, sizeof header);
            break;
        }
        case 4: {
            const HnIOCTL request{24, kHnIoctlGetNotification, 0, 0, 0};
            put(&request, sizeof request);
            break;
        }
        case 9: { // the configuration in force: nothing to change
            const CurrentConfig config{44100, 6, 2, 16, 16, 0};
            put(&config, sizeof config);
            break;
        }
        case 44: {
            const uint32_t pid = 4711;
            put(&pid, sizeof pid);
            break;
        }
        default:
            break; // zeros: command 0, detach, unregister, an empty mixer...
        }
    }

    // What the table says for the request as the driver sees it (L and whether a system buffer exists).
    Outcome expected(const Row& r, int kind, uint32_t L, bool systemBuffer, uint32_t inputLength) {
        const bool fits = lengthFits(r, L) && (r.buffer == Buf::None || systemBuffer);
        if (r.function == 0 || r.function == 1) {
            if (!systemBuffer) return {r.refused, 0};
            const std::string text = r.function == 0 ? "Orvix" : "Orvix NX";
            return {STATUS_SUCCESS, std::min<uint32_t>(L, static_cast<uint32_t>(text.size()) + 1)};
        }
        if (r.function == 2) {
            if (!fits || L - 8 > 0xFFFF) return {r.refused, 0};
            // The unit answers at most its 16 status bytes, into the data the buffer leaves; with a
            // request shorter than the header passed in, the rest of the system buffer reads as zeros.
            const uint32_t data = L - 8;
            (void)inputLength;
            return {STATUS_SUCCESS, 8 + std::min<uint32_t>(data, 16)};
        }
        if (!fits || !fileFits(r.files, kind)) return {r.refused, 0};
        if (r.function == 53) {
            return fileFits(Files::Streaming, kind) ? Outcome{STATUS_SUCCESS, 260}
                                                    : Outcome{STATUS_NO_SUCH_FILE, 0};
        }
        if (!NT_SUCCESS(r.result)) return {r.result, 0};
        return {r.result, r.information == kLength ? L : static_cast<ULONG_PTR>(r.information)};
    }

    struct Call {
        Outcome got;
        Outcome want;
    };
    Call run(const Row& r, int kind, Variant v) {
        HANDLE h = files_[kind - 1];
        const uint32_t exact = exactLength(r);
        std::vector<uint8_t> record(exact + 8);
        fillRecord(r, record);
        std::vector<uint8_t> out(std::max(longLength(r), exact + 4) + 8);
        void* input = nullptr;
        uint32_t inputLength = 0;
        void* output = out.data();
        uint32_t outputLength = exact;
        std::memcpy(out.data(), record.data(), std::min(record.size(), out.size()));
        switch (v) {
        case Variant::Exact:
            break;
        case Variant::Short:
            outputLength = shortLength(r);
            break;
        case Variant::Long:
            outputLength = longLength(r);
            break;
        case Variant::Zero:
            outputLength = 0;
            break;
        case Variant::Null:
            output = nullptr;
            break;
        case Variant::Unmapped:
            output = unmapped_;
            break;
        case Variant::RecordAsInput:
            input = record.data(), inputLength = exact;
            output = nullptr, outputLength = 0;
            break;
        case Variant::UnequalLengths:
            input = record.data(), inputLength = exact;
            outputLength = exact + 4;
            break;
        }
        if (r.buffer == Buf::ReqIn && (v == Variant::Exact || v == Variant::Short || v == Variant::Long)) {
            input = out.data(); // one buffer both ways
            inputLength = outputLength;
        }
        Call call;
        call.got = r.function == 40
                       ? request(h, hvIoctlCode(r.function), input, inputLength, output, outputLength)
                       : requestAtOnce(h, hvIoctlCode(r.function), input, inputLength, output, outputLength);
        const uint32_t L = output ? outputLength : 0;
        if (output == unmapped_ && outputLength) {
            call.want = {STATUS_ACCESS_VIOLATION, 0}; // the I/O manager probes the output first
        } else {
            call.want = expected(r, kind, L, L > 0 || inputLength > 0, inputLength);
        }
        return call;
    }

    // A request that completes without waiting on virtual time, sent from the test's own thread.
    static Outcome requestAtOnce(HANDLE h, uint32_t code, void* input, uint32_t inputLength, void* output,
                                 uint32_t outputLength) {
        OVERLAPPED overlapped{};
        DeviceIoControl(h, code, input, inputLength, output, outputLength, nullptr, &overlapped);
        return Outcome{static_cast<NTSTATUS>(static_cast<ULONG>(overlapped.Internal)),
                       overlapped.InternalHigh};
    }

    static constexpr size_t kUnmappedBytes = 128 * 1024;
    std::vector<HANDLE> files_;
    void* unmapped_ = nullptr;
};

TEST_F(IoctlConformance, EveryFunctionOnEveryFileKindAnswersAsTheTableSays) {
    std::vector<Variant> variants = {Variant::Exact, Variant::Short, Variant::Long,
                                     Variant::Zero,  Variant::Null,  Variant::Unmapped};
    for (const Row& r : kRows) {
        std::vector<Variant> these = variants;
        if (r.buffer == Buf::ReqOut) these.push_back(Variant::RecordAsInput);
        if (r.buffer == Buf::ReqIn) these.push_back(Variant::UnequalLengths);
        for (int kind = 1; kind <= 5; ++kind) {
            for (Variant v : these) {
                const Call c = run(r, kind, v);
                EXPECT_EQ(c.got.status, c.want.status)
                    << "function " << r.function << " kind " << kind << " " << nameOf(v);
                EXPECT_EQ(c.got.information, c.want.information)
                    << "function " << r.function << " kind " << kind << " " << nameOf(v);
            }
        }
    }
    const Row undefined{0, Buf::None, kAnyLength, Files::Any, kParam, kParam, 0};
    for (uint32_t function : kUndefined) {
        Row r = undefined;
        r.function = function;
        for (int kind = 1; kind <= 5; ++kind) {
            for (Variant v : variants) {
                const Call c = run(r, kind, v);
                EXPECT_EQ(c.got, c.want) << "function " << function << " kind " << kind << " " << nameOf(v);
            }
        }
    }
    // Codes of another device type, method or access, and codes past the last function.
    for (uint32_t code : {0x220001u, 0x220002u, 0x220003u, 0x224000u, 0x230000u, 0x220104u, 0x22FFFCu}) {
        uint8_t buffer[16] = {};
        EXPECT_EQ(request(files_[0], code, buffer, sizeof buffer), (Outcome{kParam, 0})) << std::hex << code;
    }
}

} // namespace
} // namespace drivertest
