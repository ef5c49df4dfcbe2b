// Notices nobody could be shown: failures of the writes that run after the last plug-in of a
// process closed (its bank caches, its preferences, the remote template cache). They are kept in
// the plug-in's preference key as "Unshown Notices" and shown, once, at the next start. When the
// registry cannot keep them (a full disk, its key's file no file) a file "Unshown Notices" in the
// user's application data keeps them; when nothing can be written there either, the file is left
// empty, and the next start says that notices were lost. A file there that can keep nothing (no
// regular file, unreadable, read-only) is told by the next start, once; a link to a regular file
// is written and read through.
#pragma once

namespace PlugInNotices {

inline constexpr const char* kValueName = "Unshown Notices";

// Takes every pending notice and adds it to those kept (the newest kept when there are too many).
// Nothing is written when none is pending.
void keepPending();
// Posts the notices kept in the file, or that notices were lost, and removes the file (a link, or
// a file that cannot be removed, is remembered as shown instead).
void postKeptInFile();
// Posts the kept notices for the next warnings step to show and removes them from the key.
void postKept();

} // namespace PlugInNotices
