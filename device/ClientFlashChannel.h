// The flash operations' requests through a driver client's open unit (the standard vendor request).
#pragma once

#include "device/OrvixClient.h"
#include "device/OrvixDeviceObjectFlash.h"

// Forwards each request to the client it holds by reference, so the client must outlive the
// channel.
class ClientFlashChannel final : public FlashRequestChannel {
public:
    explicit ClientFlashChannel(OrvixClient& client) : mClient(client) {}
    bool vendorRequest(uint8_t direction, uint16_t index, void* data, uint32_t length, uint32_t* answered) override {
        // Any direction other than kDirectionIn is sent with the outgoing request code.
        const uint8_t request = direction == bootloader::kDirectionIn ? bootloader::kRequestIn : bootloader::kRequestOut;
        return oc_vendorRequest(&mClient, direction, bootloader::kTypeVendor, bootloader::kRecipientInterface, request,
                                0, index, data, length, answered);
    }

private:
    OrvixClient& mClient;
};
