// A small bus driver and a function driver for the kernel's tests.
#pragma once

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Wdm.h"

#include <string>
#include <vector>

namespace testdrivers {

inline constexpr GUID kTestInterface = {
    0x1c2b3a49, 0x5e6f, 0x4a1b, {0x9c, 0x8d, 0x7e, 0x6f, 0x5a, 0x4b, 0x3c, 0x2d}};
inline constexpr char kBusName[] = "TESTBUS";
inline constexpr char kFunctionName[] = "TESTFN";
inline constexpr char kHardwareId[] = "USB\\VID_1234&PID_5678";

// Reverses the input into the output; Information = bytes written.
inline constexpr ULONG kIoctlReverse = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Input: a ULONG count n; writes n pattern bytes (i & 0xFF) through the MDL; Information = n.
inline constexpr ULONG kIoctlPattern =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
// Pends until the driver's DPC completes it with the ULONG 0xC0FFEE (Information 4).
inline constexpr ULONG kIoctlPend = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Function 0x810 with each buffering method: the driver records what it was given and completes
// with Information 7 without writing anything.
constexpr ULONG inspectCode(ULONG method) {
    return CTL_CODE(FILE_DEVICE_UNKNOWN, 0x810, method, FILE_ANY_ACCESS);
}
struct RequestView {
    void* systemBuffer;
    PMDL mdl;
    void* mdlAddress; // the MDL's virtual address
    void* type3Input;
    void* userBuffer;
    ULONG inputLength;
    ULONG outputLength;
    KPROCESSOR_MODE requestorMode;
};
RequestView lastRequest();

// What the drivers saw, in order ("AddDevice", "START", "CREATE:<name>", ...).
std::vector<std::string> events();
void clearEvents();

// Registers both drivers (the function driver serves kHardwareId).
void registerAll();
void unregisterAll();

// The bus reports a device / its removal.
PDEVICE_OBJECT plug(const std::string& hardwareId, const std::string& serial);
void unplug(PDEVICE_OBJECT pdo);

// A bus-like function driver for kParentId: at start it creates one child PDO with the id
// kHardwareId (so the function driver binds to it) and reports it in its bus relations while
// childReported() is set.
inline constexpr char kParentName[] = "TESTPARENT";
inline constexpr char kParentId[] = "USB\\VID_AAAA&PID_0001";
void registerParent();
void setChildReported(bool reported);
PDEVICE_OBJECT childPdo();

// Queues the function driver's DPC, which completes the request kept by kIoctlPend.
void completePending();

} // namespace testdrivers
