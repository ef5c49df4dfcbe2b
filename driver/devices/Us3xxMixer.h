// The TEAC US-3xx mixer and effect state of one device: the live state in force, a scratch state the
// saved one is loaded into, and the gains the output mixer uses, which follow the live target. The
// state reaches the device through two vendor requests (0x4D the mixer block, 0x42 the effect
// block); a changed effect is switched off, loaded while off and switched on with its whole block.
// The saved state is a REG_BINARY of 1,376 bytes under the device settings key.
#pragma once

#include "driver/core/DeviceIdentity.h"
#include "driver/devices/DeviceRequestPort.h"
#include "driver/devices/US3xxMixerState.h"

class Us3xxMixer {
public:
    static constexpr uint8_t kMixerDataRequest = 0x4D;
    static constexpr uint8_t kEffectDataRequest = 0x42;

    // At the device object's construction: defaults (not stereo mix), no output gains.
    void construct();
    // At the first device start: the live and scratch states get their defaults and the live one is
    // marked for initialisation from the device; a saved state of a TEAC device found under
    // `settingsKey` (null: none) is taken and marked to be brought to the device.
    void initForDevice(const DeviceIdentity& id, const char16_t* settingsKey);
    // At configuration of a TEAC device: a loaded state goes to the device as if a client wrote it
    // whole; a state needing initialisation gets the defaults of the mode and the device's effects.
    void bringToDevice(DeviceRequestPort& port, bool stereoMix);
    // The live state (owner and callback slots zero).
    void read(US3xx_UI& block) const;
    // Applies `block` by its change flags and leaves the live state in it.
    void write(DeviceRequestPort& port, US3xx_UI& block);
    // The live state into the registry value of a TEAC device; its change flags become 0.
    void save(const DeviceIdentity& id, const char16_t* settingsKey);
    // The registry value name of the device's saved state, or null.
    static const char16_t* valueName(const DeviceIdentity& id);

    US3xxMixerState live;
    US3xxMixerState scratch;
    GainMatrix8x8 actual; // the gains in use: zero at construction and at every stream start

private:
    void apply(DeviceRequestPort& port, const US3xx_UI& block, bool fromLive);
    void applyEffects(DeviceRequestPort& port, const uint8_t (&effect)[256], int32_t liveDynamics);
    NTSTATUS sendEffect(DeviceRequestPort& port, const uint8_t* data, uint32_t& sent);
    void sendLiveEffect(DeviceRequestPort& port);
};
