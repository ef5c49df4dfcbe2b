// The device's client files: creation with the single-instance rule, deletion, the accounting
// requests and the level replies.
#include "driver/core/Trace.h"
#include "driver/stream/HVDevice.h"

#include <cstring>

HVDeviceFile::HVDeviceFile(HVDevice* owner, KeFile* keFile) : mpOwner(owner), mpKeFile(keFile) {
    mBuffer.init();
}

HVDeviceFile::~HVDeviceFile() {
    if (mpKeFile) mpKeFile->mNotify.unregister();
    detach();
    releaseBuffer();
    if (mpKeFile && mpKeFile->mpDeviceFile == this) mpKeFile->mpDeviceFile = nullptr;
}

void HVDeviceFile::releaseBuffer() {
    if (!mBuffer.isMapped()) return;
    if (mpKeFile) mpKeFile->mBS.unregister();
    mBuffer.unmap();
}

HVDeviceFile* HVDevice::createFile(KeFile* keFile, bool singleInstance) {
    if (singleInstance && mSingleInstanceFile) {
        driverTrace("HVDevice::createFile single Instance file already created\n");
        return nullptr;
    }
    if (!mFiles || mFiles->count() >= ObjectList::kCapacity) return nullptr;
    auto* file = new (std::nothrow) HVDeviceFile(this, keFile);
    if (!file) return nullptr;
    if (identity().is(0x0CCD, 0x0014)) selectStreamingAlternates();
    mFiles->add(file);
    if (singleInstance) {
        driverTrace("HVDevice::createFile assign single Instance file\n");
        mSingleInstanceFile = file;
    }
    return file;
}

void HVDevice::deleteFile(HVDeviceFile* file) {
    if (!file) return;
    if (mpDriverSM) {
        auto* input = reinterpret_cast<uint8_t*>(&mpDriverSM->mInput);
        uint64_t owner;
        std::memcpy(&owner, input + kAudioSMInputOwnerFile, sizeof owner);
        if (owner == reinterpret_cast<uintptr_t>(file)) {
            std::memset(input + kAudioSMInputOwnerToken, 0, 8);
            std::memset(input + kAudioSMInputOwnerFile, 0, 8);
        }
    }
    if (mpPreferredOutputFile == file) mpPreferredOutputFile = nullptr;
    const bool single = mSingleInstanceFile == file;
    file->detach();
    mStreamingFiles.remove(file);
    if (mFiles && mFiles->contains(file)) mFiles->removeAndDelete(file);
    if (single) {
        mSingleInstanceFile = nullptr;
        driverTrace("HVDevice::deleteFile release single Instance file\n");
    }
}

bool HVDevice::isDeviceFile(const HVDeviceFile* file) const {
    return mFiles && mFiles->contains(file);
}

uint32_t HVDevice::countFilesOfProcess(const HVDeviceFile* file) const {
    if (!file || !mFiles) return 0;
    uint32_t n = 0;
    for (int32_t i = 0; i < mFiles->count(); ++i) {
        const HVDeviceFile* other = mFiles->at(i);
        n += other != file && other->mProcessId == file->mProcessId;
    }
    return n;
}

uint32_t HVDevice::getFileCount() const {
    return mFiles ? static_cast<uint32_t>(mFiles->count()) : 0;
}

uint32_t HVDevice::getAttachedFileCount() const {
    return static_cast<uint32_t>(mStreamingFiles.count());
}

void HVDevice::detachFilesExcept(HVDeviceFile* file) {
    // Detaching writes the list: no reader may be held around it.
    while (HVDeviceFile* attached = mStreamingFiles.firstOtherThan(file))
        attached->detach();
}

void HVDevice::getLevels(LevelsReply& reply) {
    for (uint32_t i = 0; i < 32; ++i) {
        reply.in[i] = static_cast<uint8_t>(mPeakIn[i] >> 24);
        reply.out[i] = static_cast<uint8_t>(mPeakOut[i] >> 24);
    }
    std::memset(mPeakIn, 0, sizeof mPeakIn);
    std::memset(mPeakOut, 0, sizeof mPeakOut);
}

void HVDevice::onLevelinfoExAttach(int32_t n) {
    if (n > 0) mLevelInfoExCount += n;
}

void HVDevice::onLevelinfoExDetach(int32_t n) {
    if (n <= 0) return;
    mLevelInfoExCount -= n;
    if (mLevelInfoExCount < 0) {
        driverTrace("HVDevice::onLevelinfoExDetach mLevelInfoExCount is %d\n", mLevelInfoExCount);
        mLevelInfoExCount = 0;
    }
}

void HVDevice::getLevelInfoEx(LevelInfoEx& reply) {
    std::memcpy(reply.peakIn, mPeakIn, sizeof mPeakIn);
    std::memcpy(reply.peakOut, mPeakOut, sizeof mPeakOut);
    std::memset(mPeakIn, 0, sizeof mPeakIn);
    std::memset(mPeakOut, 0, sizeof mPeakOut);
}

void HVDevice::getLevelInfoExRecord(uint8_t (&record)[64]) const {
    mUs3xxLevels.copyCompleted(record);
}
