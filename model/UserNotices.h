// Notices for the user from code that has no window of its own (a library store that could not be
// written, say): posted from any thread, shown once by whichever plug-in or program takes them
// first. Each is also written to standard error when posted, so a notice taken by nobody is not
// lost without a trace.
#pragma once

#include <string>
#include <vector>

void postUserNotice(const std::string& text);
// Every notice posted since the last call, oldest first; empty when there is none.
std::vector<std::string> takeUserNotices();
