// How a second start of the device manager hands an import to the one that runs: the program runs
// once per machine, so a second copy given a patch bank file posts the file's path in a mailbox
// folder and ends; the running one looks into the mailbox on its idle timer and imports each file
// posted, saying the outcome as an import does. A request is one file, written whole and renamed
// into place; the running one takes it by renaming it, so each is taken once, and a request nobody
// took in time is withdrawn, so that no later start imports it unasked.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace controlcenter {

class ImportMailbox {
public:
    // The mailbox of the machine's root: "<named objects>/ImportMailbox".
    ImportMailbox();
    explicit ImportMailbox(std::string folder) : folder_(std::move(folder)) {}

    // The second start: posts `path` (made absolute) and waits on the platform clock, at most
    // `limit`, for the running one to take it. True once taken; false when nobody took it (then it
    // is withdrawn) or it could not be posted.
    bool post(const std::string& path, std::chrono::milliseconds limit) const;
    // The running one: takes every request waiting, oldest first, and hands its path to `import`.
    // A request that is no regular file or holds no absolute path of at most kMostImportPathBytes
    // bytes (not one post made) is taken and dropped unread or unused. The number handed over.
    int collect(const std::function<void(const std::string&)>& import) const;

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

inline constexpr std::chrono::milliseconds kImportHandoffLimit{10000};
inline constexpr size_t kMostImportPathBytes = 16384;

} // namespace controlcenter
