// The updater's logs: text files appended line by line, each line ending CR LF, never truncated.
// While a log is open no other program may open it (an exclusive lock on the whole file); a log
// that is locked, or whose folder is missing, is not written.
#pragma once

#include "base/File.h"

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

} // namespace updater_log
