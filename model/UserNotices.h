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
// Every notice posted since the last call, oldest first; empty when there is none. Two or more of
// one group are one notice at the place of the first: "30 bank caches could not be saved: No space
// left on device." and, on the next line, the first of them.
std::vector<std::string> takeUserNotices();

// ---- notices kept for the next start ----
// A process whose last plug-in closed keeps what nobody could be shown; the next start shows it.
// Kept as each notice's bytes and a NUL, at most kMaxKeptNotices notices of at most
// kMaxKeptNoticeBytes bytes each (longer ones are cut), oldest first.
inline constexpr size_t kMaxKeptNotices = 16;
inline constexpr size_t kMaxKeptNoticeBytes = 2048;

// The stored form of `notices`: the newest kMaxKeptNotices, each cut to kMaxKeptNoticeBytes and at
// its first NUL; empty texts are left out.
std::vector<uint8_t> keptNoticesImage(const std::vector<std::string>& notices);
// The notices stored in `bytes`. Reading ends at what does not fit the form (a text without its
// NUL, an empty or overlong text, one past the count): the notices before it are kept.
std::vector<std::string> readKeptNotices(const uint8_t* bytes, size_t size);
