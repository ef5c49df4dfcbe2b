// The help menu of the plug-in: the entries of "OrvixControl/Help Menu" (a text with "/" between
// submenus, "-" a separator, "-G" a greyed item) whose values are action codes, and what each code
// opens: a document under {documentation}, a web page, or (31) the system profile.
#pragma once

#include <array>
#include <memory>
#include <string>

class CValueList;

// The tutorial videos, in the order they are looked for at start-up.
enum HelpVideo {
    kVideoLive6,
    kVideoLogic7,
    kVideoCubase4,
    kVideoProtools7,
    kVideoInstallation,
    kVideoVC1,
    kVideoVC2,
    kVideoVC3,
    kHelpVideos
};

// "{documentation}/Videos/Orvix_NX_Tutorial_<name>.wmv"
std::string helpVideoPath(int video);
// Whether each video can be opened for reading.
std::array<bool, kHelpVideos> findHelpVideos();

// The list for a model id; the timing profile entry is greyed unless this instance owns the
// sequencer information.
std::unique_ptr<CValueList> buildHelpMenuList(int modelId, const std::array<bool, kHelpVideos>& videos,
                                              bool ownsSequencerInfo);

struct HelpTarget {
    enum Kind { kNothing, kDocument, kWebPage, kSystemProfile } kind = kNothing;
    std::string address; // a document's path still holds its macro
};
HelpTarget helpTargetOf(int action);

inline constexpr int kHelpSystemProfile = 31;
