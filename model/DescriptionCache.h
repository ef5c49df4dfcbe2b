// The description documents every model of the process reads alike (the synthesizer's, the
// editor's controls, the host automation list), parsed once and then shared. A parsed tree is
// never changed, so any thread may read it; the cache lives as long as the module that holds it,
// so a library unloaded and loaded again parses afresh.
#pragma once

#include "model/DescriptionTree.h"

#include <memory>

class DescriptionCache {
public:
    // The embedded resource "XML/<name>" as a tree, parsed by the first caller; later callers,
    // on any thread, wait for that parse and share its result. Null for a missing resource or
    // one that is not a well-formed document (and it is not parsed again).
    static std::shared_ptr<const DescriptionTree> get(const char* name);

    // Parses the named documents, in order, on a thread of its own (null names are skipped), so
    // that a later get waits only for what is left; once per process, later calls do nothing.
    // Without a thread to spare nothing is read ahead.
    static void readAhead(const char* first, const char* second, const char* third);
    // Waits for that thread, if one was started; at the library's detach and the process's end.
    static void finishReadAhead();
};
