/*
 * Keeps the live mixer and effect state in step with the device, the registry and client records.
 * initForDevice loads a saved state and leaves a mark in the change flags; bringToDevice acts on
 * that mark once the device can take requests. Client writes and a loaded state share apply, which
 * takes its orders from the flags in the record. Effect changes go out in stages, and the live
 * effect block follows what was sent, so that the next comparison starts from there.
 */
#include "driver/devices/Us3xxMixer.h"

#include "driver/core/Registry.h"
#include "driver/core/Trace.h"
#include "driver/devices/DeviceTables.h"

#include <cstring>

namespace {

// The dynamics effects that replace one another without the off stage.
bool limiterOrLowCut(int32_t type) {
    return type == 0x06000000 || type == 0x07000000 || type == 0x08000000;
}

} // namespace

const char16_t* Us3xxMixer::valueName(const DeviceIdentity& id) {
    const auto* row = findRow(DeviceTables::mixerBinaries(), id);
    return row ? row->valueName : nullptr;
}

void Us3xxMixer::construct() {
    live.init(nullptr, nullptr, false);
    actual.clear();
}

void Us3xxMixer::initForDevice(const DeviceIdentity& id, const char16_t* settingsKey) {
    live.init(nullptr, nullptr, false);
    scratch.init(nullptr, nullptr, false);
    // Set after init and kept on the early returns below, so without a saved state bringToDevice
    // takes the initialisation path.
    live.changeFlags = static_cast<int32_t>(kUs3xxNeedsInit);
    const auto* row = findRow(DeviceTables::mixerBinaries(), id);
    if (!row) return;
    driverTrace("%s", row->trace);
    US3xx_UI saved;
    if (!settingsKey || !registryReadBinary(settingsKey, row->valueName, &saved, sizeof saved)) return;
    scratch.read(saved);
    driverTrace("...success id:%08X\n", static_cast<unsigned>(scratch.changeFlags));
    // Only values, gains and the two device blocks are taken: change flags, the update mark and the
    // output gains stay the driver's.
    live.assign(scratch);
    // Replaces the initialisation mark, so bringToDevice sends the loaded state and does not read
    // the effects from the device.
    live.changeFlags = static_cast<int32_t>(kUs3xxApplyAtConfiguration);
}

void Us3xxMixer::bringToDevice(DeviceRequestPort& port, bool stereoMix) {
    const auto flags = static_cast<uint32_t>(live.changeFlags);
    if (flags & kUs3xxApplyAtConfiguration) {
        // The flags must be set before the record is written, because apply reads them from the
        // record and clears the live ones.
        live.changeFlags = kUs3xxChangeValues | kUs3xxChangePremixer | kUs3xxChangeMixerData | kUs3xxChangeEffects;
        US3xx_UI block;
        live.write(block);
        apply(port, block, true);
    } else if (flags & kUs3xxNeedsInit) {
        driverTrace("US3XX_NEED_INIT\n");
        live.init(nullptr, nullptr, stereoMix);
        // Uses the copy of the flags taken at entry, with both start-up marks removed, so a later
        // configuration does not initialise again.
        live.changeFlags = static_cast<int32_t>(flags & ~kUs3xxNeedsInit & ~kUs3xxApplyAtConfiguration);
        uint8_t effect[256] = {};
        uint32_t length = sizeof effect;
        // Read into a local buffer so that a failed or short answer leaves the default effect
        // block untouched.
        if (NT_SUCCESS(port.controlRequest(DeviceRequestPort::kIn, DeviceRequestPort::kVendor,
                                           DeviceRequestPort::kToDevice, kEffectDataRequest, 0, 0, effect, length,
                                           false, 2)) &&
            length == sizeof effect)
            std::memcpy(live.effectData, effect, sizeof effect);
    }
}

void Us3xxMixer::read(US3xx_UI& block) const {
    live.write(block);
}

// The block is both input and answer: after apply it is overwritten with the live state, so the
// caller sees the gains as limited.
void Us3xxMixer::write(DeviceRequestPort& port, US3xx_UI& block) {
    apply(port, block, false);
    live.write(block);
}

void Us3xxMixer::save(const DeviceIdentity& id, const char16_t* settingsKey) {
    const char16_t* name = valueName(id);
    if (!name) return;
    if (settingsKey) {
        US3xx_UI block;
        live.write(block);
        registryWriteBinary(settingsKey, name, &block, sizeof block);
    }
    // Cleared after the record is written, and also when there is no settings key. A device
    // without a value name returns earlier and keeps its flags.
    live.changeFlags = 0;
}

// `sent` goes in as the requested length and comes back as the transferred one, which callers
// compare with 256. The pause follows a failed request too, keeping successive stages apart.
NTSTATUS Us3xxMixer::sendEffect(DeviceRequestPort& port, const uint8_t* data, uint32_t& sent) {
    uint8_t bytes[256];
    std::memcpy(bytes, data, sizeof bytes);
    sent = sizeof bytes;
    const NTSTATUS status = port.controlRequest(DeviceRequestPort::kOut, DeviceRequestPort::kVendor,
                                                DeviceRequestPort::kToDevice, kEffectDataRequest, 0, 0, bytes, sent,
                                                false, 2);
    port.pause(2);
    return status;
}

void Us3xxMixer::sendLiveEffect(DeviceRequestPort& port) {
    uint32_t sent = 0;
    sendEffect(port, live.effectData, sent);
}

// Changing the send type from 2 to 3 with the same dynamics sends three blocks: the old one with
// send 0, the new one with send 0, then the new one whole. From 0 to 3 the first is dropped. If
// both types match, as when bringToDevice passes the live state back, just the final block goes
// out.
void Us3xxMixer::applyEffects(DeviceRequestPort& port, const uint8_t (&effect)[256], int32_t liveDynamics) {
    const int32_t sendType = effectWord(effect, US3xxMixerState::kSendEffectType);
    const int32_t dynamics = effectWord(effect, US3xxMixerState::kDynamicsEffectType);
    // Loads the new parameters with the send effect off. The old dynamics type is put back over
    // the copied one, otherwise the comparison below would find no dynamics change and skip its
    // stages.
    auto takeWhileOff = [&] {
        std::memcpy(live.effectData, effect, sizeof effect);
        live.setSendEffectType(0);
        live.setDynamicsEffectType(liveDynamics);
    };
    if (sendType != live.sendEffectType()) {
        if (sendType == 0) {
            driverTrace("send effect off\n");
            live.setSendEffectType(0);
            sendLiveEffect(port);
        } else if (live.sendEffectType() != 0) {
            driverTrace("send effect changed...\n");
            live.setSendEffectType(0);
            sendLiveEffect(port);
            takeWhileOff();
            sendLiveEffect(port);
        } else {
            driverTrace("send effect on...\n");
            takeWhileOff();
            sendLiveEffect(port);
        }
    }
    const int32_t liveType = live.dynamicsEffectType();
    if (dynamics != liveType) {
        if (dynamics == 0) {
            driverTrace("dyn effect off\n");
            live.setDynamicsEffectType(0);
            // The send effect may already be at its new type here; this block switches off the
            // dynamics alone.
            sendLiveEffect(port);
        } else if (liveType != 0 && limiterOrLowCut(dynamics) && limiterOrLowCut(liveType)) {
            driverTrace("dyn effect switched within limiter / lowcut\n");
            driverTrace("dyn effect changed...but on-off stage is skipped\n");
        } else {
            if (liveType != 0) {
                driverTrace("dyn effect changed...\n");
                live.setDynamicsEffectType(0);
                sendLiveEffect(port);
            } else {
                driverTrace("dyn effect on...\n");
            }
            // The new parameters, send type included, are loaded while the dynamics type is 0; the
            // final block then switches it on.
            std::memcpy(live.effectData, effect, sizeof effect);
            live.setDynamicsEffectType(0);
            sendLiveEffect(port);
        }
    }
    uint32_t sent = 0;
    // The live block takes the new bytes after a complete transfer. Otherwise it keeps the last
    // stage, so a later write compares with that and runs the stages still needed.
    if (NT_SUCCESS(sendEffect(port, effect, sent)) && sent == sizeof effect)
        std::memcpy(live.effectData, effect, sizeof effect);
}

void Us3xxMixer::apply(DeviceRequestPort& port, const US3xx_UI& block, bool fromLive) {
    const auto flags = static_cast<uint32_t>(block.changeFlags);
    live.changeFlags = 0;
    // Taken before the stages, which overwrite the type in the live block.
    const int32_t liveDynamics = live.dynamicsEffectType();
    // Skipped for a record made from the live state, whose values are already in place.
    if ((flags & kUs3xxChangeValues) && !fromLive) live.copyValues(block);
    if (flags & kUs3xxChangePremixer) {
        driverTrace("HVDevice::us3xxMixerEff_WRITE modified premixer\n");
        live.takePremixer(block);
    }
    if (flags & kUs3xxChangeMixerData) {
        driverTrace("HVDevice::us3xxMixerEff_WRITE modified mixer data\n");
        std::memcpy(live.mixerData, block.mixerData, sizeof live.mixerData);
        uint8_t bytes[64];
        std::memcpy(bytes, live.mixerData, sizeof bytes);
        uint32_t length = sizeof bytes;
        port.controlRequest(DeviceRequestPort::kOut, DeviceRequestPort::kVendor, DeviceRequestPort::kToDevice,
                            kMixerDataRequest, 0, 0, bytes, length, false, 2);
    }
    if (flags & kUs3xxChangeEffects) applyEffects(port, block.effectData, liveDynamics);
}
