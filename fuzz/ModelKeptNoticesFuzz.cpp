// Reads arbitrary bytes as the notices a process kept for the next start (stored bytes of the
// registry): a value is either wholly read or damaged and not read at all; what is read is
// displayable, within the bounds of the form, each text once; writing it back and reading again
// gives the same notices, and any list of texts is written as a value that reads back undamaged.
#include "fuzz/FuzzCheck.h"
#include "model/UserNotices.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: any read past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const KeptNotices read = readKeptNotices(bytes.data(), bytes.size());
    fuzzing::check(!read.damaged || read.notices.empty());
    fuzzing::check(read.notices.size() <= kMaxKeptNotices);
    for (size_t i = 0; i < read.notices.size(); ++i) {
        const std::string& notice = read.notices[i];
        fuzzing::check(!notice.empty() && notice.size() <= kMaxKeptNoticeBytes);
        fuzzing::check(keptNoticeText(notice) == notice);
        fuzzing::check(std::none_of(notice.begin(), notice.end(),
                                    [](char c) { return (uint8_t(c) < 0x20 && c != '\n') || c == 0x7F; }));
        fuzzing::check(std::find(read.notices.begin(), read.notices.begin() + long(i), notice) ==
                       read.notices.begin() + long(i));
    }
    if (!read.damaged) {
        const std::vector<uint8_t> image = keptNoticesImage(read.notices);
        fuzzing::check(image.size() <= size);
        const KeptNotices again = readKeptNotices(image.data(), image.size());
        fuzzing::check(!again.damaged && again.notices == read.notices);
    }
    // The same bytes as texts to keep, cut at every NUL.
    std::vector<std::string> texts;
    std::string text;
    for (uint8_t b : bytes) {
        if (b == 0) {
            texts.push_back(text);
            text.clear();
        } else {
            text += char(b);
        }
    }
    texts.push_back(text);
    const std::vector<uint8_t> image = keptNoticesImage(texts);
    fuzzing::check(image.size() <= kMaxKeptNoticesImageBytes);
    const KeptNotices kept = readKeptNotices(image.data(), image.size());
    fuzzing::check(!kept.damaged);
    fuzzing::check(keptNoticesImage(kept.notices) == image);
    return 0;
}
