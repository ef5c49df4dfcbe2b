// The updater's logs: text files appended line by line, each line ending CR LF, never truncated.
// While a log is open no other program may open it (an exclusive lock on the whole file); a log
// that is locked, or whose folder is missing, is not written.
//
// A log is opened as every file of ours is written (platform/files/SafeWrite.h): a link to a
// regular file is followed, anything else in its place (a FIFO, a socket, a folder, a link loop)
// is refused at once and left. What could not be written, but for a missing folder, is counted, so
// that the program can tell its user which log lost lines and why.
#pragma once

#include "base/File.h"

#include <cstdint>
#include <string>
#include <vector>

namespace updater_log {

// Opens (creating) `path` after expanding its folder macro, for appending, with read and write
// permission for the user; false when the path does not expand, the file cannot be opened or
// another holder has it.
bool openForAppend(Ardent::IO::File& file, const std::string& path);
// Writes every line followed by CR LF when the file is open ("z=%d" and the error number on
// standard error for a line that cannot be written; the next is still tried); empties `lines`.
void writeLines(Ardent::IO::File& file, std::vector<std::string>& lines);
// Keeps letters, digits, '-' and '_'; anything else becomes '_', so the text can sit in a file name.
std::string fileNameSafe(const std::string& text);

// The logs of this process that lost lines since it started: how many failures, and the last
// one's file and reason ("it is not a regular file", "No space left on device").
struct Failures {
    uint64_t count = 0;
    std::string lastFile;
    std::string lastReason;
};
Failures failures();

} // namespace updater_log
