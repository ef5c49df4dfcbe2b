#include "driver/core/KeFile.h"

#include "driver/core/Trace.h"
#include "platform/kernel/Ob.h"

#include <cstring>

void KeAPC_Info::unregister() {
    mContext = 0;
    if (mEvent) {
        ObDereferenceObject(mEvent);
        mEvent = nullptr;
    }
    if (mThread) {
        if (mBoost) KeSetPriorityThread(mThread, 0);
        ObDereferenceObject(mThread);
        mThread = nullptr;
    }
}

void KeFile::init() {
    std::memset(&mBS, 0, sizeof mBS);
    std::memset(&mNotify, 0, sizeof mNotify);
    mLevelInfoExReaders = 0;
}

void KeFile::term() {
    mBS.unregister();
    mNotify.unregister();
}

void KeFile::stcNotify(uint32_t bits, uint32_t value) {
    __atomic_fetch_or(&mNotificationBits, bits, __ATOMIC_ACQ_REL);
    __atomic_store_n(&mNotificationValue, value, __ATOMIC_RELEASE);
}

NotificationReply KeFile::takeNotification() {
    NotificationReply reply;
    reply.bits = __atomic_exchange_n(&mNotificationBits, 0u, __ATOMIC_ACQ_REL);
    reply.value = __atomic_exchange_n(&mNotificationValue, 0u, __ATOMIC_ACQ_REL);
    if (reply.bits) driverTrace("KeFile::getNotificationCode returned :%d", static_cast<int>(reply.bits));
    return reply;
}

void KeFile::getNotificationCode(HnIOCTL& request) {
    const NotificationReply reply = takeNotification();
    request.mResult = static_cast<uint64_t>(reply.value) << 32 | reply.bits;
}

NTSTATUS KeFile::registerAPC_BS(const WakeupRegistration*) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS KeFile::registerAPC_Notify(const WakeupRegistration*) {
    return STATUS_NOT_IMPLEMENTED;
}
