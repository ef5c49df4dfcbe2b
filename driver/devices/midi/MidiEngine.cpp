/*
 * Carries MIDI bytes between queues and a USB pipe pair with requests that keep themselves going:
 * an OUT completion runs the writer for the next packet, and a good IN completion issues another
 * read. The calls build on one another: init sets the host, attachPipes the pipes that configure
 * looks at, configure allocates the blocks and picks the writer, and start picks the parser and
 * sets mStarted, which both directions check. The footswitch mapping and the serial-volume record
 * are loaded by configure and saved by term.
 */
#include "driver/devices/midi/MidiEngine.h"

#include "driver/core/KernelWait.h"
#include "driver/core/Registry.h"
#include "driver/core/Trace.h"
#include "driver/devices/dsp/SerialVolumeControl.h"

#include <cstring>

const char16_t* const MidiEngine::kUs366Key = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\US366";

namespace {
constexpr USBD_STATUS kHalted = static_cast<USBD_STATUS>(0xC0000000u);

bool isOneCableDevice(const DeviceIdentity& id) {
    if (id.vendorId != 0x15E4) return false;
    for (uint16_t p : {0x0071, 0x002C, 0x0079, 0x0026, 0x0075})
        if (id.productId == p) return true;
    return false;
}

// Serial-volume values in the registry, in the order they are written back.
struct SerialVolumeValue {
    const char16_t* name;
    uint32_t SerialVolumeSettings::*field;
    uint32_t fallback;
};
// This one table drives both readSerialVolume and writeRegistry, so a field without an entry here
// is neither loaded nor saved.
constexpr SerialVolumeValue kSerialVolumeValues[] = {
    {u"Port", &SerialVolumeSettings::port, 0},
    {u"MuteLIn", &SerialVolumeSettings::muteLIn, 0},
    {u"MuteRIn", &SerialVolumeSettings::muteRIn, 0},
    {u"VolumeLIn", &SerialVolumeSettings::volumeLIn, 127},
    {u"VolumeRIn", &SerialVolumeSettings::volumeRIn, 127},
    {u"MuteLOut", &SerialVolumeSettings::muteLOut, 0},
    {u"MuteROut", &SerialVolumeSettings::muteROut, 0},
    {u"VolumeLOut", &SerialVolumeSettings::volumeLOut, 127},
    {u"VolumeROut", &SerialVolumeSettings::volumeROut, 127},
};

// The length passed in and the size field inside the record must both match the structure, and the
// type must match too. A caller of getSerialVolumeParameters therefore has to fill in size and
// type before the call.
bool recordFits(const void* record, uint32_t length) {
    if (!record || length != sizeof(SerialVolumeSettings)) return false;
    uint32_t head[2];
    std::memcpy(head, record, sizeof head);
    return head[0] == sizeof(SerialVolumeSettings) && head[1] == kSerialVolumeSettingsType;
}
} // namespace

MidiEngine::MidiEngine() {
    init(nullptr);
}

// Frees memory only: it neither stops the engine nor saves settings, which is the work of term.
// After term it finds only null pointers.
MidiEngine::~MidiEngine() {
    freeRequests();
    delete mSerialVolume;
}

void MidiEngine::init(MidiEngineHost* host) {
    mHost = host;
    mQueues.init();
    mInput.init();
    mInParser = MidiInParser::TwoCable;
    mInLength = 9;
    mOutWriter = MidiOutWriter::TwoCable;
    mInHalted = false;
    KeInitializeEvent(&mIdleEvent, NotificationEvent, FALSE);
    mPending = 0;
    mStarted = false;
    openCplPressTime = 0;
}

void MidiEngine::freeRequests() {
    for (BulkRB*& rb : mOutRequests) {
        // The block is not deleted here because a request may still be using it; clearing the
        // pointer makes a second call harmless.
        if (rb) rb->setDeleteOnRelease(true);
        rb = nullptr;
    }
    for (BulkRB*& rb : mInRequests) {
        if (rb) rb->setDeleteOnRelease(true);
        rb = nullptr;
    }
}

void MidiEngine::term() {
    // Stopping comes first, so the requests are cancelled before their blocks are given up. The
    // registry is written while mSerialVolume still exists.
    detachPipes();
    freeRequests();
    writeRegistry();
    delete mSerialVolume;
    mSerialVolume = nullptr;
}

void MidiEngine::attachPipes(PDEVICE_OBJECT lowerDevice, bool interfacePresent, void* inPipe, void* outPipe) {
    mLowerDevice = lowerDevice;
    mInterfacePresent = interfacePresent;
    mInPipe = interfacePresent ? inPipe : nullptr;
    mOutPipe = interfacePresent ? outPipe : nullptr;
}

void MidiEngine::detachPipes() {
    // Must precede the clearing of mInterfacePresent, because stop returns at once without an
    // interface.
    stop();
    mInterfacePresent = false;
    mInPipe = mOutPipe = nullptr;
}

void MidiEngine::configure(CCHAR irpStackSize, bool highSpeed) {
    if (!mHost) return;
    const DeviceIdentity id = mHost->identity();
    mInHalted = false;
    // Existing blocks are kept, so configuring again allocates only what is missing.
    for (BulkRB*& rb : mOutRequests)
        if (!rb) rb = new BulkRB(this, kRequestBytes, irpStackSize);
    mPattern.loadPattern34();
    mOutWriter = MidiOutWriter::TwoCable;
    // The writer choices run from general to specific and a later one wins: two-cable, one-cable
    // for the listed high-speed devices, USB-MIDI, and last the bulk-streaming rule at the end of
    // the method.
    if (highSpeed && isOneCableDevice(id)) {
        mOutWriter = MidiOutWriter::OneCable;
        mPattern.loadPattern39();
    }
    if (mHost->hasUsbMidiInterface() || (highSpeed && id.is(0x09E8, 0x207F))) mOutWriter = MidiOutWriter::UsbMidi;
    mQueues.controlByte = MidiOutQueues::kInitialControlByte;
    // Without these blocks issueInRequest finds nothing to claim, so other devices never read.
    if (mHost->usesMidiEngine() || mHost->hasUsbMidiInterface())
        for (BulkRB*& rb : mInRequests)
            if (!rb) rb = new BulkRB(this, kRequestBytes, irpStackSize);
    uint32_t mode = registryGetLong(kUs366Key, u"FootSwitchMode", 0);
    uint32_t function = registryGetLong(kUs366Key, u"FootSwitchFunction", 0);
    // Registry values other than 0 and 1 count as 0.
    mInput.footSwitches.FootSwitchMode = mode <= 1 ? static_cast<int32_t>(mode) : 0;
    mInput.footSwitches.FootSwitchFunction = function <= 1 ? static_cast<int32_t>(function) : 0;
    if (!mSerialVolume && id.is(0x1346, 0x100A)) readSerialVolume();
    // The port goes into the low bits under 0xE0: port 3 gives 0xE3. For a bulk-streaming device
    // the value is replaced below.
    if (mSerialVolume) mQueues.controlByte = static_cast<uint8_t>(mSerialVolume->port) | 0xE0;
    if (mHost->isBulkStreamingDevice()) {
        mOutWriter = MidiOutWriter::None;
        mQueues.controlByte = kBulkControlByte;
        mQueues.controlFifo.init();
        // Looks at the pipe stored by attachPipes, which therefore has to run before configure.
        if (mOutPipe) mOutWriter = MidiOutWriter::UsbMidi;
    }
}

void MidiEngine::start() {
    if (!mHost || !mInterfacePresent) return;
    // Only the pipe is reset here; the reads are issued further down, once mStarted is set.
    if (mInHalted) rearmInput(false);
    if (mHost->isBulkStreamingDevice()) mPattern.initForBulk(mHost->currentRate(), mHost->bulkOutFramesPerBlock());
    // The choice depends on the current rate, so a rate change reaches the parser and the read
    // length only at the next start.
    const MidiInParserChoice choice = chooseMidiInParser(mHost->identity(), mHost->hasUsbMidiInterface(),
                                                         mHost->isBulkStreamingDevice(), mHost->currentRate());
    mInParser = choice.parser;
    mInLength = choice.inLength;
    openCplPressTime = 0;
    // A notification event stays signalled after an earlier stop, and the next wait would return
    // at once if it were not cleared.
    KeClearEvent(&mIdleEvent);
    // This unit stands for the start itself. It keeps the count above zero when no request is in
    // flight, so the idle event cannot be set before stop gives the unit up.
    mPending = 1;
    mStarted.store(true, std::memory_order_release);
    // Each call claims one free block, so five calls put up to five reads in flight.
    for (uint32_t i = 0; i < kInRequests; ++i)
        issueInRequest();
    if (!mSerialVolume || mSerialVolume->type != kSerialVolumeSettingsType) return;
    SerialVolumeControl control;
    control.keepWhenNoSink = true;
    // The settings leave through serialVolumeSink and write, which discards bytes while the engine
    // is not started; this part therefore has to follow the setting of mStarted.
    control.queueSettings(*mSerialVolume);
    control.setSink(&MidiEngine::serialVolumeSink, this);
    control.flush();
    control.setSink(nullptr, nullptr);
}

void MidiEngine::stop() {
    if (!mInterfacePresent || !mStarted.load()) return;
    // Cleared before the cancels, so that a completion they cause issues no new read and a writer
    // pass empties the queues instead of sending.
    mStarted.store(false, std::memory_order_release);
    dropPending();
    for (BulkRB* rb : mOutRequests)
        if (rb) rb->cancel();
    for (BulkRB* rb : mInRequests)
        if (rb) rb->cancel();
    // Waiting is possible only at PASSIVE_LEVEL; at a higher IRQL stop returns with requests
    // possibly still in flight. The count is tested first because it may already have reached
    // zero.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL && mPending.load() > 0) KeWaitForEvent(&mIdleEvent, kStopWaitMs, 18);
}

void MidiEngine::dropPending() {
    if (mPending.fetch_sub(1) == 1) KeSetEvent(&mIdleEvent, 0, FALSE);
}

bool MidiEngine::submit(BulkRB* rb, PIRP irp, PIO_COMPLETION_ROUTINE routine) {
    // Counted before the call, because the completion routine can run inside IoCallDriver and give
    // the unit back before it returns.
    mPending.fetch_add(1);
    IoSetCompletionRoutine(irp, routine, rb, TRUE, TRUE, TRUE);
    // A false result only reports the failure. Callers must not release the block for it, since
    // the completion routine does that.
    const NTSTATUS status = IoCallDriver(mLowerDevice, irp);
    // The completion routine runs however the stack ends the request and gives block and unit back.
    return status == STATUS_SUCCESS || status == STATUS_PENDING;
}

// ---- OUT ----------------------------------------------------------------------------------------

void MidiEngine::runWriter() {
    // Set before trying for mWriterBusy, so a call that finds the writer busy leaves its request
    // behind. This also covers an OUT completion that runs inside submit: it returns here instead
    // of nesting, and the outer loop makes another pass.
    mWriterWanted.store(true, std::memory_order_release);
    for (;;) {
        bool idle = false;
        if (!mWriterBusy.compare_exchange_strong(idle, true, std::memory_order_acquire)) return;
        while (mWriterWanted.exchange(false, std::memory_order_acq_rel))
            writeOnce();
        mWriterBusy.store(false, std::memory_order_release);
        // A call that arrived between the last pass and the release is served here.
        if (!mWriterWanted.load(std::memory_order_acquire)) return;
    }
}

void MidiEngine::writeOnce() {
    if (mOutWriter == MidiOutWriter::None) return;
    if (!mStarted.load(std::memory_order_acquire) || (mOutWriter == MidiOutWriter::UsbMidi && !mOutPipe)) {
        // Bytes that cannot be sent are dropped rather than kept, so old MIDI data does not go out
        // after a later start.
        mQueues.empty();
        return;
    }
    // Tested before a block is claimed, so an idle writer does not take one for nothing.
    if (!midiOutPending(mOutWriter, mQueues)) return;
    BulkRB* rb = nullptr;
    for (BulkRB* candidate : mOutRequests)
        if (candidate && candidate->tryLock()) {
            rb = candidate;
            break;
        }
    // Both in flight: the completion of one calls the writer again.
    if (!rb) return;
    uint32_t length = 0;
    switch (mOutWriter) {
    case MidiOutWriter::TwoCable: length = buildTwoCablePacket(mQueues, mPattern, rb->getData()); break;
    case MidiOutWriter::OneCable: length = buildOneCablePacket(mQueues, mPattern, rb->getData()); break;
    case MidiOutWriter::UsbMidi:
        length = buildUsbMidiPacket(mQueues, mHost ? mHost->pipePacketSize(mOutPipe) : 0, rb->getData());
        break;
    case MidiOutWriter::None: break;
    }
    USBD_PIPE_HANDLE handle = mOutPipe && mHost ? mHost->pipeHandle(mOutPipe) : nullptr;
    PIRP irp = length && handle ? rb->prepareWrite(length, handle) : nullptr;
    // Nothing was submitted, so no completion will come: the block has to be released here, and no
    // unit of mPending was taken.
    if (!irp) {
        // A vendor packet taken from the queues without a pipe to carry it is lost, as on a device
        // that does not answer.
        rb->release();
        return;
    }
    if (!submit(rb, irp, &MidiEngine::onOutComplete)) driverTrace("MidiEngine: OUT submit failed\n");
}

NTSTATUS MidiEngine::onOutComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* rb = static_cast<BulkRB*>(context);
    auto* self = static_cast<MidiEngine*>(rb->owner());
    const NTSTATUS status = irp->IoStatus.Status;
    // Cancelling or unplugging ends the chain of packets. After other errors the writer goes on
    // with the next packet; the failed one is not sent again, as its bytes have already left the
    // queues.
    const bool carryOn = !irp->Cancel && status != STATUS_DEVICE_NOT_CONNECTED && status != STATUS_CANCELLED;
    // The engine may be gone (term marked the block): only a live block's owner is touched.
    rb->release();
    if (carryOn) self->runWriter();
    self->dropPending();
    // Keeps the I/O manager from finishing the IRP, which belongs to the block and is used again
    // for later transfers.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS MidiEngine::write(const uint8_t* bytes, uint32_t count) {
    if (count == 0) return STATUS_SUCCESS;
    if (!bytes) return STATUS_INVALID_PARAMETER;
    if (!mStarted.load(std::memory_order_acquire)) return STATUS_SUCCESS;
    uint32_t done = 0;
    // Each pass offers only what the queue has not yet taken: if 100 of 150 bytes fit, the next
    // pass offers the last 50. The pauses add up to at most 200 ms.
    for (int32_t pass = 0; pass < kWritePasses && done < count && mStarted.load(std::memory_order_acquire); ++pass) {
        done += mQueues.controlFifo.write(bytes + done, count - done);
        runWriter();
        if (done < count) KeSleep(kWritePauseMs);
    }
    // Also an error when a stop ends the loop early. Bytes accepted until then were already
    // queued, so repeating the whole call can send them twice.
    return done < count ? STATUS_INVALID_DEVICE_STATE : STATUS_SUCCESS;
}

uint32_t MidiEngine::writePort1(const uint8_t* bytes, uint32_t count) {
    // An engine without a MIDI interface never sends: it takes nothing, so the client keeps its bytes.
    const uint32_t taken = bytes && mInterfacePresent ? mQueues.mcPort1.write(bytes, count) : 0;
    // With the writer None the bytes stay in the queue. With another writer on an engine that is
    // not started, the pass empties the queues, so accepted bytes are lost.
    if (taken && mOutWriter != MidiOutWriter::None) runWriter();
    return taken;
}

uint32_t MidiEngine::writePort2(const uint8_t* bytes, uint32_t count) {
    const uint32_t taken = bytes && mInterfacePresent ? mQueues.mcPort2.write(bytes, count) : 0;
    if (taken && mOutWriter != MidiOutWriter::None) runWriter();
    return taken;
}

// Passes the bytes to write, which may sleep, so it needs PASSIVE_LEVEL.
bool MidiEngine::serialVolumeSink(void* engine, const uint8_t* bytes, uint32_t count) {
    return engine && NT_SUCCESS(static_cast<MidiEngine*>(engine)->write(bytes, count));
}

// ---- IN -----------------------------------------------------------------------------------------

void MidiEngine::issueInRequest() {
    // This check ends the chain of reads after stop, as each good completion calls here again.
    if (!mStarted.load(std::memory_order_acquire)) return;
    BulkRB* rb = nullptr;
    for (BulkRB* candidate : mInRequests)
        if (candidate && candidate->tryLock()) {
            rb = candidate;
            break;
        }
    if (!rb) return;
    USBD_PIPE_HANDLE handle = mInPipe && mHost ? mHost->pipeHandle(mInPipe) : nullptr;
    const uint32_t length = mInLength > 0 ? static_cast<uint32_t>(mInLength) : 0;
    PIRP irp = handle && length ? rb->prepareRead(length, handle) : nullptr;
    if (!irp) {
        rb->release();
        return;
    }
    submit(rb, irp, &MidiEngine::onInComplete);
}

NTSTATUS MidiEngine::onInComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* rb = static_cast<BulkRB*>(context);
    auto* self = static_cast<MidiEngine*>(rb->owner());
    const NTSTATUS status = irp->IoStatus.Status;
    if (self->mInParser == MidiInParser::TwoCable) driverTrace("inACR_M4_M4_C1\n");
    // A halt can fail several reads at once. The exchange comes last in the condition, so the flag
    // is set only for a real halt and only the first such completion tells the host.
    if (irp->PendingReturned && !irp->Cancel && status != STATUS_SUCCESS && rb->urb()->Hdr.Status == kHalted &&
        !self->mInHalted.exchange(true)) {
        if (self->mHost) self->mHost->onMidiInPipeHalted();
    }
    if (!irp->Cancel && status == STATUS_SUCCESS && self->mHost) {
        const uint32_t received = rb->urb()->TransferBufferLength;
        // Limits the reported length to the size of the block's buffer, so the parser never reads
        // past it.
        const uint32_t n = received < kRequestBytes ? received : kRequestBytes;
        // Parsed before the release, because the next read may overwrite the block.
        self->mInput.deliver(self->mInParser, rb->getData(), n, self->mQueues.controlByte, *self->mHost,
                             *self->mHost);
        // Released first, so the next read can take this block again.
        rb->release();
        self->issueInRequest();
    } else {
        // A failed read is not replaced, so one read fewer stays in flight until rearmInput or
        // start issues them again.
        rb->release();
    }
    self->dropPending();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void MidiEngine::rearmInput(bool reissue) {
    if (!mInHalted.load() || !mLowerDevice || !mHost || !mInPipe) {
        mInHalted = false;
        return;
    }
    const NTSTATUS status = mHost->resetPipe(mInPipe);
    // The reads the halt failed may still be in their completion routines on another thread; a
    // block they hold would be skipped and the engine left reading with fewer.
    if (NT_SUCCESS(status) && reissue && KeGetCurrentIrql() == PASSIVE_LEVEL) waitForInBlocks();
    // Cleared before reading again, so a stall of the new reads is reported once more.
    mInHalted = false;
    if (NT_SUCCESS(status) && reissue)
        for (uint32_t i = 0; i < kInRequests; ++i)
            issueInRequest();
}

void MidiEngine::waitForInBlocks() {
    // Gives up silently after 1000 rounds; rearmInput then issues reads only on the blocks that
    // are free.
    for (int32_t waited = 0; waited < kStopWaitMs; ++waited) {
        bool claimed = false;
        for (BulkRB* rb : mInRequests)
            claimed = claimed || (rb && rb->isClaimed());
        if (!claimed) return;
        KeSleep(1);
    }
}

// ---- Settings -----------------------------------------------------------------------------------

uint32_t MidiEngine::footSwitchValue() const {
    return static_cast<uint32_t>(mInput.footSwitches.FootSwitchMode) * 65536u +
           static_cast<uint32_t>(mInput.footSwitches.FootSwitchFunction);
}

void MidiEngine::setFootSwitchValue(uint32_t value) {
    // Only the lowest bit of each half counts: 65537 sets both to 1, while 0x00020000 sets both to
    // 0.
    mInput.footSwitches.FootSwitchMode = static_cast<int32_t>((value >> 16) & 1);
    mInput.footSwitches.FootSwitchFunction = static_cast<int32_t>(value & 1);
}

NTSTATUS MidiEngine::getSerialVolumeParameters(void* record, uint32_t length) const {
    if (!mSerialVolume) return STATUS_INVALID_DEVICE_STATE;
    if (!recordFits(record, length)) return STATUS_INVALID_PARAMETER;
    std::memcpy(record, mSerialVolume, sizeof *mSerialVolume);
    return STATUS_SUCCESS;
}

NTSTATUS MidiEngine::setSerialVolumeParameters(const void* record, uint32_t length) {
    if (!mSerialVolume) return STATUS_INVALID_DEVICE_STATE;
    if (!recordFits(record, length)) return STATUS_INVALID_PARAMETER;
    std::memcpy(mSerialVolume, record, sizeof *mSerialVolume);
    return STATUS_SUCCESS;
}

// An empty path means failure, either because there is no service key or because the result would
// not fit.
void MidiEngine::serialVolumeKey(char16_t* path, uint32_t capacity) const {
    path[0] = 0;
    const char16_t* base = mHost ? mHost->serviceKey() : nullptr;
    if (!base) return;
    static constexpr char16_t kSub[] = u"\\ParametersSerialVolume";
    uint32_t n = 0;
    while (base[n] && n + 1 < capacity) {
        path[n] = base[n];
        ++n;
    }
    // Counts the terminator, so the copy below also ends the string. The suffix takes 24
    // characters; with a capacity of 600 a base of up to 576 fits, and a base cut short by the
    // loop is always rejected.
    const uint32_t sub = sizeof kSub / sizeof kSub[0];
    if (n + sub > capacity) {
        path[0] = 0;
        return;
    }
    std::memcpy(path + n, kSub, sizeof kSub);
}

void MidiEngine::readSerialVolume() {
    mSerialVolume = new SerialVolumeSettings{};
    mSerialVolume->size = sizeof(SerialVolumeSettings);
    mSerialVolume->type = kSerialVolumeSettingsType;
    char16_t key[600];
    serialVolumeKey(key, 600);
    // Without a key path the record still gets usable defaults: mutes and port 0, volumes 127.
    for (const SerialVolumeValue& v : kSerialVolumeValues)
        mSerialVolume->*v.field = key[0] ? registryGetLong(key, v.name, v.fallback) : v.fallback;
}

void MidiEngine::writeRegistry() {
    if (!mHost) return;
    registrySetLong(kUs366Key, u"FootSwitchMode", static_cast<uint32_t>(mInput.footSwitches.FootSwitchMode));
    registrySetLong(kUs366Key, u"FootSwitchFunction", static_cast<uint32_t>(mInput.footSwitches.FootSwitchFunction));
    if (!mSerialVolume || mSerialVolume->type != kSerialVolumeSettingsType) return;
    char16_t key[600];
    serialVolumeKey(key, 600);
    // Without a key path the serial-volume values are not saved, though the footswitch mapping
    // above already is.
    if (!key[0]) return;
    for (const SerialVolumeValue& v : kSerialVolumeValues)
        registrySetLong(key, v.name, mSerialVolume->*v.field);
}
