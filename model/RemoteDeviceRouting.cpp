// MIDI through the synth model. So far a message asked for the device goes to the attached one;
// the channel filter, section locks, the librarian's intake, the incoming ring and the deferral of
// messages made inside the host's processing call come with the routing itself.
#include "model/RemoteDevice.h"

#include "model/DeviceObjectInterface.h"

void CRemoteDevice::routeMidi(const uint8_t* data, int length, bool toDevice, int time, int port) {
    if (!data || length <= 0) return;
    if (toDevice && deviceObject && deferParameterMessage(data, length, port))
        deviceObject->push(data, static_cast<uint32_t>(length), time, 2);
}

bool CRemoteDevice::deferParameterMessage(const uint8_t*, int, int) {
    return true;
}

void CRemoteDevice::applyIncomingMidi() {}
