/*
 * Looks up Windows special folders and puts one of them in place of a macro in a configured path.
 * expandPathMacros depends on librarianSpecialFolder returning an empty string on failure.
 */
#include "librarian/PathMacros.h"

#include "platform/win32/Folders.h"

#include <algorithm>

std::string librarianSpecialFolder(LibrarianFolder folder) {
    int csidl = 0;
    switch (folder) {
    case LibrarianFolder::UserAppData:
        csidl = CSIDL_APPDATA;
        break;
    case LibrarianFolder::CommonAppData:
        csidl = CSIDL_COMMON_APPDATA;
        break;
    case LibrarianFolder::UserDocuments:
        csidl = CSIDL_PERSONAL;
        break;
    case LibrarianFolder::CommonDocuments:
        csidl = CSIDL_COMMON_DOCUMENTS;
        break;
    case LibrarianFolder::ProgramFiles:
        csidl = CSIDL_PROGRAM_FILES;
        break;
    }
    // SHGetFolderPathA expects a buffer of MAX_PATH characters. Any result but S_OK, S_FALSE
    // included, counts as no folder.
    char path[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
    return path;
}

std::string expandPathMacros(const std::string& text) {
    std::string documentation = librarianSpecialFolder(LibrarianFolder::ProgramFiles);
    // Appended only to a folder that was found; otherwise the value must stay empty for the test
    // in the loop below.
    if (!documentation.empty()) documentation += "\\Ardent Derad\\Orvix NX\\Documentation";
    // The order of this table decides, not the position in the text: in
    // "{mydocuments}/{user_appdata}" only {user_appdata} is replaced.
    const std::pair<const char*, std::string> macros[] = {
        {"{userpatches}", librarianSpecialFolder(LibrarianFolder::UserAppData)},
        {"{common_appdata}", librarianSpecialFolder(LibrarianFolder::CommonAppData)},
        {"{user_appdata}", librarianSpecialFolder(LibrarianFolder::UserAppData)},
        {"{patches}", librarianSpecialFolder(LibrarianFolder::CommonAppData)},
        {"{mydocuments}", librarianSpecialFolder(LibrarianFolder::UserDocuments)},
        {"{commondocuments}", librarianSpecialFolder(LibrarianFolder::CommonDocuments)},
        {"{documentation}", documentation},
    };
    std::string out = text;
    for (auto& [macro, folder] : macros) {
        size_t at = out.find(macro);
        if (at == std::string::npos) continue;
        // Replaced by nothing, the rest would name a folder at the file system's root; left as
        // text, the path is plainly unusable.
        if (folder.empty()) break;
        out.replace(at, std::char_traits<char>::length(macro), folder);
        break;
    }
    // Runs even when no macro was replaced, and also converts the separators of the inserted
    // folder.
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}
