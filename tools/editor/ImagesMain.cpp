// Draws the editor's images into a folder. Run by hand after changing one:
//
//     build/sanitize/tools/editor/editor-images resources/orvixcontrol/PNG
#include "tools/editor/EditorImages.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: editor-images OUTPUT_FOLDER\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    std::string error;
    if (!editorimages::writeImages(argv[1], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
