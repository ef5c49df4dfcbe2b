// The device's attached streaming files, shared between the passive paths that attach and detach
// them and the real-time paths (completions, the DPC, the service thread) that read their rings.
//
// A reader/writer spin lock guards the list. Readers (any IRQL up to DISPATCH_LEVEL) share it and
// may nest; a writer holds it alone, only for the few stores of one add or remove, so a real-time
// reader never waits on a slow path. A file a writer removed is out of every reader's hands when
// the removal returns, so it can be deleted then.
#pragma once

#include "driver/core/ObjectList.h"
#include "driver/stream/HVDeviceFile.h"

#include <atomic>

class StreamingFileList : public TypedObjectList<HVDeviceFile> {
public:
    // Holds the list for reading for its scope; may nest inside another reader of the same thread.
    class Reader {
    public:
        explicit Reader(const StreamingFileList& list);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

    private:
        const StreamingFileList& mList;
    };

    // The list's own operations, each under the lock. A writer must not run inside a reader.
    bool add(HVDeviceFile* file);
    HVDeviceFile* remove(HVDeviceFile* file);
    void releaseAll();
    bool contains(const HVDeviceFile* file) const;
    int32_t count() const;
    // The first attached file other than `file`, null when none.
    HVDeviceFile* firstOtherThan(const HVDeviceFile* file) const;

private:
    class Writer;
    // Readers holding the list, or -1 while a writer holds it.
    mutable std::atomic<int32_t> mState{0};
};
