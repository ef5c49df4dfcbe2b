// The status banks, the communication display and the connection poller of the synth model. Their
// places in start-up and connection are fixed here; what they do comes with the connection poller
// and the system status.
#include "model/RemoteDevice.h"

void CRemoteDevice::createStatusBanks() {}

void CRemoteDevice::updateCommunicationStatus() {}

void CRemoteDevice::pollConnection() {}
