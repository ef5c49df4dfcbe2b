// Reads arbitrary bytes as the notices a process kept for the next start (stored bytes of the
// registry): what is read stays within the bounds of the form, and writing it back and reading
// again gives the same notices.
#include "fuzz/FuzzCheck.h"
#include "model/UserNotices.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: any read past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const std::vector<std::string> notices = readKeptNotices(bytes.data(), bytes.size());
    fuzzing::check(notices.size() <= kMaxKeptNotices);
    size_t used = 0;
    for (const std::string& notice : notices) {
        fuzzing::check(!notice.empty() && notice.size() <= kMaxKeptNoticeBytes);
        fuzzing::check(notice.find('\0') == std::string::npos);
        used += notice.size() + 1;
    }
    fuzzing::check(used <= size);
    const std::vector<uint8_t> image = keptNoticesImage(notices);
    fuzzing::check(image.size() == used);
    fuzzing::check(used == 0 || std::memcmp(image.data(), bytes.data(), used) == 0);
    fuzzing::check(readKeptNotices(image.data(), image.size()) == notices);
    return 0;
}
