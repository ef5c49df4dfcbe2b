/*
 * Holds constant descriptions of hardware mixers keyed by USB vendor and product id, and hands
 * them out as spans. Arrays of controls come first, and kRows joins them to device lists. Some
 * arrays serve several rows, so an edit to one of them reaches each row that names it. DeviceMixer
 * copies names and units from the matching row and sends its requests to those units. Position
 * matters in a selector group: entry i has mask 1 << i and selector value i + 1.
 */
#include "driver/devices/DeviceMixerTable.h"

namespace {

// As a channel count this gives one record, addressed as channel 0: volume selector 0x0200.
constexpr int16_t M = MixerControlRow::kMaster;

// ---- Controls of each row: name, channels, first channel, volume unit, mute unit ----
constexpr DeviceRow kHpOutLineMicDevices[] = {{0x200C, 0x1007}, {0x200C, 0x1025}};
// The unit columns hold wIndex values, so 0x0400 is unit 4. With two channels from 0, the volumes
// of "HP 1+2" use selectors 0x0201 and 0x0202 there, and its mute uses 0x0100.
constexpr MixerControlRow kHpOut[] = {{"HP 1+2", 2, 0, 0x0400, 0x0400}, {"Out 1+2", 2, 0, 0x0700, 0x0700}};
constexpr MixerControlRow kLineMic[] = {{"Line", 2, 0, 0x0A00, 0x0A00}, {"Mic", 2, 0, 0x0200, 0x0200}};

constexpr DeviceRow kAA11[] = {{0x0A4A, 0xAA11}};
// One channel on each unit: "HP 3+4" starts at channel 1, so its only volume uses selector 0x0202
// on unit 4, while "Out 1+2" uses 0x0201 on unit 7.
constexpr MixerControlRow kAA11Out[] = {{"Out 1+2", 1, 0, 0x0700, 0x0700}, {"HP 3+4", 1, 1, 0x0400, 0x0400}};
constexpr MixerControlRow kIn12[] = {{"In 1+2", 2, 0, 0x0A00, 0x0A00}};

constexpr DeviceRow kHpOutInDevices[] = {{0x0A4A, 0xAA03}, {0x0A4A, 0xAA04}, {0x0A4A, 0xAA05},
                                         {0x0A4A, 0xAA08}, {0x200C, 0x100E}, {0x200C, 0x1014},
                                         {0x200C, 0x1018}, {0x200C, 0x101F}, {0x200C, 0x1039}};

constexpr DeviceRow kAA09[] = {{0x0A4A, 0xAA09}};
constexpr MixerControlRow kOut12[] = {{"Out 1+2", 2, 0, 0x0700, 0x0700}};

constexpr DeviceRow k2AAE[] = {{0x1502, 0x2AAE}};
// The device's row presets input 1, so building the block selects "Line" with mask 0x02, sends 2
// to the selector unit and writes 0 to both of its volumes.
constexpr MixerControlRow k2AAEIn[] = {{"Mic.", M, 0, 0x0A00, 0x0A00}, {"Line", 2, 0, 0x0B00, 0x0B00}};
constexpr MixerControlRow k2AAEOut[] = {{"Phones", 2, 0, 0x0900, 0x0900}};
constexpr MixerControlRow kMicLineMonitor[] = {{"Mic", M, 0, 0x0D00, 0x0D00}, {"Line", 2, 0, 0x0E00, 0x0E00}};

constexpr DeviceRow kAnalogSpdifOptical[] = {
    {0x0948, 0x1105}, {0x0948, 0x1110}, {0x0C7D, 0x000A}, {0x0C7D, 0x000B}};
constexpr MixerControlRow kOutput2at02[] = {{"Output", 2, 0, 0x0200, 0x0200}};
constexpr MixerControlRow kAnalogSpdifOpticalIn[] = {
    {"Analog", 2, 0, 0x0800, 0x0800}, {"S/PDIF", M, 0, 0x0A00, 0}, {"Optical", M, 0, 0x0B00, 0}};

constexpr DeviceRow kArdent6000[] = {{0x133E, 0x6000}};

constexpr DeviceRow k7701[] = {{0x0746, 0x7701}};
// Volume unit 0 beside a mute unit makes a mute-only control.
constexpr MixerControlRow k7701Out[] = {{"Output", M, 0, 0, 0x0200}};

constexpr DeviceRow kMuse[] = {{0x06F8, 0xC000}};
constexpr MixerControlRow kPhonesMaster[] = {{"Phones", M, 0, 0x0900, 0x0900}};
constexpr MixerControlRow kMuseMonitor[] = {{"Mic", M, 0, 0, 0x0D00}, {"Line", 2, 0, 0x0E00, 0x0E00}};
constexpr MixerControlRow kMuseIn[] = {{"Mic", M, 0, 0, 0x0A00}, {"Line", 2, 0, 0x0B00, 0x0B00}};

constexpr DeviceRow k0155[] = {{0x0471, 0x0155}};
// Six channels mean six volume triplets, selectors 0x0201 to 0x0206, hence 18 values to read when
// the block is built.
constexpr MixerControlRow k0155Out[] = {{"Output", 6, 0, 0x0200, 0x0200}};
constexpr MixerControlRow k0155In[] = {{"Input", M, 0, 0, 0x0500}};

constexpr DeviceRow kQuadDevices[] = {{0x0A92, 0x0091}, {0x2573, 0x0008}};
constexpr MixerControlRow kQuadOut[] = {{"Out 1+3 2+4", 2, 0, 0x0700, 0x0700}};
constexpr MixerControlRow kQuadIn[] = {{"In 1+3 2+4", 2, 0, 0x0A00, 0x0A00}};
constexpr MixerControlRow kQuadMonitor[] = {{"In 1+2", 2, 0, 0x0200, 0x0200}, {"In 3+4", 2, 0, 0x0400, 0x0400}};

constexpr DeviceRow k077DA[] = {{0x077D, 0x041A}, {0x077D, 0x07AF}};
constexpr MixerControlRow k077DAOut[] = {{"Output", 2, 0, 0x0100, 0x0100}};
constexpr MixerControlRow k077DAIn[] = {{"Input", M, 0, 0x0600, 0x0600}};

constexpr DeviceRow k17EF[] = {{0x0C45, 0x17EF}};
// Entries without units have no values to read or write and only name the selector's inputs:
// choosing "S/PDIF", mask 0x02, sends just the byte 2 to selector unit 8.
constexpr MixerControlRow k17EFIn[] = {{"Mic", M, 0, 0, 0}, {"S/PDIF", M, 0, 0, 0}};

constexpr DeviceRow k167F[] = {{0x0C45, 0x167F}};
constexpr MixerControlRow kMicLineIn[] = {{"Mic", M, 0, 0x0A00, 0x0A00}, {"Line", 2, 0, 0x0B00, 0x0B00}};
constexpr MixerControlRow kOutputMaster09[] = {{"Output", M, 0, 0x0900, 0x0900}};

constexpr DeviceRow kMicLineSpdifDevices[] = {{0x0C45, 0x17FD}, {0x0A92, 0x00B1}, {0x0CCD, 0x0028}};
constexpr MixerControlRow kMicLineSpdifIn[] = {
    {"Mic", M, 0, 0x0A00, 0x0A00}, {"Line", 2, 0, 0x0B00, 0x0B00}, {"S/PDIF", M, 0, 0, 0x0C00}};

constexpr DeviceRow kMbox[] = {{0x0DBA, 0x1000}};
// These inputs have no units or channels and their row has no selector unit, so choosing one sends
// no mixer request; it asks for a restart instead, through kRestartOnSelection.
constexpr MixerControlRow kMboxIn[] = {{"Analog", 0, 0, 0, 0}, {"S/PDIF (RCA)", 0, 0, 0, 0}};
constexpr const char* kMboxSync[] = {"Analog", "S/PDIF (RCA)"};

constexpr DeviceRow k3040[] = {{0x041E, 0x3040}};
constexpr MixerControlRow kOutMaster02[] = {{"Out", M, 0, 0x0200, 0x0200}};

// This device's row applies only without a 32 kHz 16-bit stereo format; with one, no other row
// takes its place and the device has no mixer.
constexpr DeviceRow k3010[] = {{0x041E, 0x3010}};
constexpr MixerControlRow k3010In[] = {
    {"Mic", M, 0, 0x0A00, 0x0A00}, {"Line", 2, 0, 0x0B00, 0x0B00}, {"Digital", M, 0, 0, 0x0C00}};
constexpr MixerControlRow k3010Out[] = {{"Line", 2, 0, 0x0900, 0x0900}};

constexpr DeviceRow k3020[] = {{0x041E, 0x3020}};
constexpr MixerControlRow k3020Monitor[] = {{"Mix", 8, 0, 0x1200, 0x1200}};
constexpr MixerControlRow k3020In[] = {
    {"Line", M, 0, 0x0C00, 0}, {"Digital", M, 0, 0, 0}, {"Monitor", M, 0, 0x0B00, 0}};
constexpr MixerControlRow k3020Out[] = {
    {"Phones", M, 0, 0, 0x1E00}, {"Speaker", M, 0, 0, 0x1C00}, {"Digital", M, 0, 0, 0x1600}};

constexpr DeviceRow k3000[] = {{0x041E, 0x3000}};
constexpr MixerControlRow k3000Monitor[] = {
    {"Mic", M, 0, 0x0A00, 0x0A00}, {"Line", 2, 0, 0x0800, 0x0800}, {"Digital", M, 0, 0x0600, 0x0600}};
// All three inputs share unit 12, so building the block reads the same unit for each, and
// applyMixerGroup writes the chosen input's values again after setting the selector.
constexpr MixerControlRow k3000In[] = {
    {"Line", M, 0, 0x0C00, 0x0C00}, {"Mic", M, 0, 0x0C00, 0x0C00}, {"Monitor", M, 0, 0x0C00, 0x0C00}};
constexpr MixerControlRow k3000Out[] = {{"Wave", M, 0, 0x0200, 0x0200}, {"Master", 2, 0, 0x1200, 0x1200}};

constexpr DeviceRow kWave09Devices[] = {{0x0582, 0x001A}, {0x0499, 0x100B}};
constexpr MixerControlRow kWave09[] = {{"Wave", 2, 0, 0x0900, 0x0900}};

constexpr DeviceRow kA011[] = {{0x06F1, 0xA011}};
constexpr MixerControlRow kWave02[] = {{"Wave", 2, 0, 0x0200, 0x0200}};

constexpr DeviceRow k0420[] = {{0x077D, 0x0420}};

constexpr DeviceRow k0223[] = {{0x077D, 0x0223}};
constexpr MixerControlRow k0223Out[] = {{"Output", 2, 0, 0x0B00, 0x0B00}};
constexpr MixerControlRow k0223In[] = {{"Input", 2, 0, 0x0900, 0}};

constexpr DeviceRow k0E05[] = {{0x04BB, 0x0E05}};
constexpr MixerControlRow k0E05Out[] = {{"Output", 2, 0, 0x0900, 0x0900}};
constexpr MixerControlRow k0E05In[] = {{"Line", M, 0, 0, 0}, {"Mic", M, 0, 0, 0}, {"Monitor", M, 0, 0, 0}};

constexpr DeviceRow k0014[] = {{0x0CCD, 0x0014}};

constexpr DeviceRow k1004[] = {{0x0499, 0x1004}};
// Volume unit 0 leaves just the mute, though clients still see two channels.
constexpr MixerControlRow k1004Out[] = {{"Wave", 2, 0, 0, 0x0200}};

// Members left out take their defaults: no selector means mode 1, where all controls apply, and
// presetInput stays -1. Designated members must follow the order in which DeviceMixerRow declares
// them. The search takes the first row that matches, so a device id repeated further down would
// have no effect unless a condition skips the earlier row. A selector group with neither
// readSelection nor selection, such as that of 0C45:17EF, starts with selection 0 until a client
// chooses.
const DeviceMixerRow kRows[] = {
    {.devices = kHpOutLineMicDevices, .out = {.controls = kHpOut}, .in = {.controls = kLineMic}},
    {.devices = kAA11, .out = {.controls = kAA11Out}, .in = {.controls = kIn12}},
    {.devices = kHpOutInDevices, .out = {.controls = kHpOut}, .in = {.controls = kIn12}},
    {.devices = kAA09, .out = {.controls = kOut12}, .in = {.controls = kIn12}},
    {.devices = k2AAE,
     .out = {.controls = k2AAEOut},
     .in = {.controls = k2AAEIn, .selector = true, .selectorUnit = 0x0800, .readSelection = true},
     .monitor = {.controls = kMicLineMonitor},
     .presetInput = 1},
    {.devices = kAnalogSpdifOptical,
     .out = {.controls = kOutput2at02},
     .in = {.controls = kAnalogSpdifOpticalIn, .selector = true, .selectorUnit = 0x0C00, .readSelection = true}},
    {.devices = kArdent6000, .switchPresent = true, .asioControlled = 1, .readMonitoringOn = true},
    {.devices = k7701, .out = {.controls = k7701Out}},
    {.devices = kMuse,
     .out = {.controls = kPhonesMaster},
     .in = {.controls = kMuseIn, .selector = true, .selectorUnit = 0x0800, .readSelection = true},
     .monitor = {.controls = kMuseMonitor}},
    {.devices = k0155, .out = {.controls = k0155Out}, .in = {.controls = k0155In}},
    {.devices = kQuadDevices,
     .out = {.controls = kQuadOut},
     .in = {.controls = kQuadIn},
     .monitor = {.controls = kQuadMonitor}},
    {.devices = k077DA, .out = {.controls = k077DAOut}, .in = {.controls = k077DAIn}},
    {.devices = k17EF, .in = {.controls = k17EFIn, .selector = true, .selectorUnit = 0x0800}},
    {.devices = k167F,
     .out = {.controls = kOutputMaster09},
     .in = {.controls = kMicLineIn, .selector = true, .selectorUnit = 0x0800}},
    {.devices = kMicLineSpdifDevices,
     .out = {.controls = kOutputMaster09},
     .in = {.controls = kMicLineSpdifIn, .selector = true, .selectorUnit = 0x0800}},
    {.devices = kMbox,
     .in = {.controls = kMboxIn, .selector = true, .selection = 1},
     .syncNames = kMboxSync,
     .syncSelection = 1},
    {.devices = k3040, .out = {.controls = kOutMaster02}},
    {.devices = k3010,
     .condition = DeviceMixerRow::kWithout32kStereo16,
     .out = {.controls = k3010Out},
     .in = {.controls = k3010In, .selector = true, .selectorUnit = 0x0800, .readSelection = true},
     .monitor = {.controls = kMicLineMonitor}},
    {.devices = k3020,
     .out = {.controls = k3020Out},
     .in = {.controls = k3020In, .selector = true, .selectorUnit = 0x0E00},
     .monitor = {.controls = k3020Monitor}},
    {.devices = k3000,
     .out = {.controls = k3000Out},
     .in = {.controls = k3000In, .selector = true, .selectorUnit = 0x0B00, .readSelection = true},
     .monitor = {.controls = k3000Monitor}},
    {.devices = kWave09Devices, .out = {.controls = kWave09}},
    {.devices = kA011, .out = {.controls = kWave02}},
    {.devices = k0420, .out = {.controls = kOutput2at02}},
    {.devices = k0223, .out = {.controls = k0223Out}, .in = {.controls = k0223In}},
    {.devices = k0E05,
     .out = {.controls = k0E05Out},
     .in = {.controls = k0E05In, .selector = true, .selectorUnit = 0x0B00}},
    {.devices = k0014, .switchPresent = true, .asioControlled = 1, .monitoringOn = 0},
    {.devices = k1004, .out = {.controls = k1004Out}, .switchPresent = true, .asioControlled = 0, .monitoringOn = 1},
};

// After the device come type, request and value, then index and byte for on, then index and byte
// for off. 0499:1004 sets the mute control of unit 6, so on sends 0 and off sends 1. 133E:6000
// sends 1 to index 3 for on and 0 to index 1 for off.
constexpr MonitoringSwitchRow kMonitoringSwitches[] = {
    {{0x0499, 0x1004}, 0x20, 0x01, 0x0100, 0x0600, 0, 0x0600, 1},
    {{0x0CCD, 0x0014}, 0x40, 0x01, 0x0000, 3, 1, 3, 0},
    {{0x133E, 0x6000}, 0x40, 0x01, 0x0000, 3, 1, 1, 0},
};

constexpr DeviceRow kRoutingSwitch[] = {{0x133E, 0x6000}};
// A device listed here needs sync names in the same order as its inputs, as kMboxSync and kMboxIn
// have: the input mask is copied into the sync selection, so a bit must mean the same source in
// both.
constexpr DeviceRow kRestartOnSelection[] = {{0x0DBA, 0x1000}};

} // namespace

namespace DeviceMixerTable {
// The spans here and inside the rows view static arrays, so callers may hold on to them and to row
// pointers.
std::span<const DeviceMixerRow> rows() {
    return kRows;
}
std::span<const MonitoringSwitchRow> monitoringSwitches() {
    return kMonitoringSwitches;
}
DeviceList routingSwitch() {
    return kRoutingSwitch;
}
DeviceList restartOnSelection() {
    return kRestartOnSelection;
}
} // namespace DeviceMixerTable
