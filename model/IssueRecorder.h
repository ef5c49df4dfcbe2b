// The process-wide issue report and flight recorder, as the synth model reaches them: blocks that
// go into the issue file, and fixed-size events logged from any thread without blocking. They live
// with the plug-in; its creator hands them to the model. The default records nothing.
#pragma once

#include <cstdint>
#include <string>

// A four-character code: the first character in the most significant byte.
constexpr int32_t fourCharCode(const char (&code)[5]) {
    return static_cast<int32_t>((uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
                                (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3])));
}

class CIssueRecorder {
public:
    // Produces a block's data when an issue file is written: the data stays owned by the producer.
    // False when there is nothing to write.
    using BlockHandler = bool (*)(int32_t id, const char* name, void* user, const uint8_t** data,
                                  uint32_t* length);

    // Event ids the synth model logs.
    static constexpr uint32_t kHostParameterEvent = 1032;   // int: host index, float: value
    static constexpr uint32_t kPollEvent = 1125;            // int: 0 at the start, 1 at the end
    static constexpr uint32_t kWarningsEvent = 1126;        // int: 0 at the start, 1 at the end
    static constexpr uint32_t kSyncInformationEvent = 1135; // int: events since the transport started

    virtual ~CIssueRecorder() = default;

    virtual void registerHandlerBlock(int32_t id, const char* name, BlockHandler handler, void* user) {}
    // Removes the first block with the id; nothing when there is none.
    virtual void unregisterIssueBlock(int32_t id) {}
    // Removes the first handler block with the id that was registered with `user`; nothing when
    // there is none (another owner's block under the same id stays).
    virtual void unregisterHandlerBlock(int32_t id, void* user) {}
    // Writes the issue file (the system profile) with every registered block: true with the file's
    // path in `path`; false with the file meant (when known) in `path` and why in `reason`. Nothing
    // records issues here, so nothing is written.
    virtual bool writeIssueFile(std::string* path, std::string* reason) {
        *reason = "no issue recorder is present";
        return false;
    }
    // payload: with flags bit 2, 64 bytes copied as they are; otherwise a text cut to 63 characters.
    virtual void flightRecorderLog(uint32_t id, int32_t intValue, float floatValue, const void* payload,
                                   uint32_t flags) {}
};
