// Notices for the user from code that has no window of its own (a library store that could not be
// written, say): posted from any thread, shown once by whichever plug-in or program takes them
// first. Each is also written to standard error when posted, so a notice taken by nobody is not
// lost without a trace.
//
// Failures of one kind come in numbers (a unit's 30 bank caches on a full disk): notices posted
// with the same `group` are taken as one notice that counts them, never a box each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// `group` (optional) names what the notice is one of and what went wrong, as it reads after a
// count: "bank caches could not be saved: No space left on device".
void postUserNotice(const std::string& text, const std::string& group = {});
// Every notice posted since the last call, oldest first, each text once; empty when there is none.
// Two or more of one group are one notice at the place of the first: "30 bank caches could not be
// saved: No space left on device." and, on the next line, the first of them.
std::vector<std::string> takeUserNotices();

// ---- notices kept for the next start ----
// A process whose last plug-in closed keeps what nobody could be shown; the next start shows it.
// Kept as each notice's bytes and a NUL, at most kMaxKeptNotices notices of at most
// kMaxKeptNoticeBytes bytes each (longer ones are cut), oldest first, each one once. Kept texts are
// displayable: well-formed UTF-8 without control characters other than line ends.
inline constexpr size_t kMaxKeptNotices = 16;
inline constexpr size_t kMaxKeptNoticeBytes = 2048;
// The largest stored form; a larger value was not written by keptNoticesImage.
inline constexpr size_t kMaxKeptNoticesImageBytes = kMaxKeptNotices * (kMaxKeptNoticeBytes + 1);

// `text` as it may be kept and shown: each line made displayable (control bytes and bytes of no
// well-formed UTF-8 sequence become U+FFFD), then cut to kMaxKeptNoticeBytes at a character's start.
std::string keptNoticeText(const std::string& text);

// The stored form of `notices`: the newest kMaxKeptNotices distinct ones, each as keptNoticeText
// gives it (a text cut at its first NUL first); empty texts are left out.
std::vector<uint8_t> keptNoticesImage(const std::vector<std::string>& notices);

struct KeptNotices {
    std::vector<std::string> notices; // in the order kept, each once
    bool damaged = false;             // the value was not written by keptNoticesImage: nothing is read
};
// The notices stored in `bytes`. A value that is not wholly of the form (a text without its NUL, an
// empty, overlong or undisplayable text, more than kMaxKeptNotices texts, more than
// kMaxKeptNoticesImageBytes bytes) is damaged, and none of it is read: nothing of it can be trusted
// to be a notice.
KeptNotices readKeptNotices(const uint8_t* bytes, size_t size);
