/*
 * Gathers the device ids named in the driver's tables into one list and turns that list into
 * hardware id strings. Plain lists go through addList and tables with one device per row through
 * addRows; both end in add, which drops repeats. servedHardwareIds() builds the list anew on each
 * call and keeps its order. A new device table has to be named in servedDevices() to have its
 * devices served.
 */
#include "driver/devices/ServedDevices.h"

#include "driver/devices/DeviceMixerTable.h"
#include "driver/devices/DeviceQuirkTables.h"
#include "driver/devices/DeviceTables.h"

#include <cstdio>

namespace {

// A whole-vendor row already in the list absorbs the products of that vendor that come after it.
void add(std::vector<DeviceRow>& out, const DeviceRow& row) {
    for (const DeviceRow& have : out) {
        if (have.vendorId == row.vendorId && (have.productId == DeviceRow::kAny || have.productId == row.productId))
            return;
    }
    // Only the two ids are copied, so rows that differ just in a further value become one entry.
    out.push_back(DeviceRow{row.vendorId, row.productId});
}

void addList(std::vector<DeviceRow>& out, DeviceList list) {
    for (const DeviceRow& row : list)
        add(out, row);
}

// Row can be any type with a device member that add accepts.
template <class Row> void addRows(std::vector<DeviceRow>& out, std::span<const Row> rows) {
    for (const Row& row : rows)
        add(out, row.device);
}

} // namespace

std::vector<DeviceRow> servedDevices() {
    std::vector<DeviceRow> out;
    using namespace DeviceTables;
    // Devices appear in the result in the order in which these lists first name them.
    for (DeviceList list :
         {DeviceQuirkTables::skipsDigitalRateDetectionList(), DeviceQuirkTables::keepsStreamingDuringRequestsList(),
          DeviceQuirkTables::vendorProtocolList(), DeviceQuirkTables::midiEngineList(),
          DeviceQuirkTables::usbMidiInterfaceList(), DeviceQuirkTables::bulkStreamingList(),
          DeviceQuirkTables::vendorIsocList(), DeviceQuirkTables::dummyDescriptorList(),
          DeviceQuirkTables::audioClassMarkingList(), rateRegister(), configuresNothingOnFailure(), noBulkInPipe(),
          fixedRate48k(), rateNeverAsked(), rateRetriedUntilSet(), elektron(), firmwareScanned(),
          firmwareChannelCounts(), firmwareText(), cpldByte(), digitalOutSelectorTeac(), digitalOutStatus(),
          midiOneBelow(), midiFallback(), inputAlternateOne(), us3xxMixerState(), selectorResetAfterConfiguration(),
          rateAfterConfiguration(), rateEveryStart(), jambox(), levelsAlways(), waitBeforeStart(),
          digitalRateOverride(), reselectOnConfigChange(), rateOnlyChange(), keepsRateApplied(),
          unconfigureBeforeReselect(), rateMailbox(), electrixTraced(), encode16EvenOdd(), encode24TeacPairs(),
          us366(), uh7000(), us1200(), crimson(), encode24Swap(), encode24HML(), hlmMono(), decode24HML(), crumar(),
          us144(), us600(), riaa(), DeviceMixerTable::routingSwitch(), DeviceMixerTable::restartOnSelection()})
        addList(out, list);
    addRows(out, mixerBinaries());
    addRows(out, formatPresets());
    addRows(out, formatRetries());
    addRows(out, fallbackStarts());
    addRows(out, startRequests());
    addRows(out, zeroInputsWithoutDigital());
    addRows(out, DeviceMixerTable::monitoringSwitches());
    // A mixer row holds a list of devices instead of one, so addRows does not fit here.
    for (const DeviceMixerRow& row : DeviceMixerTable::rows())
        addList(out, row.devices);
    return out;
}

std::vector<std::string> servedHardwareIds() {
    std::vector<std::string> ids;
    for (const DeviceRow& row : servedDevices()) {
        // With four-digit ids the longest text has 21 characters plus the terminator.
        char text[40];
        if (row.productId == DeviceRow::kAny)
            std::snprintf(text, sizeof text, "USB\\VID_%04X*", row.vendorId);
        else
            std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", row.vendorId,
                          static_cast<unsigned>(row.productId));
        ids.emplace_back(text);
    }
    return ids;
}
