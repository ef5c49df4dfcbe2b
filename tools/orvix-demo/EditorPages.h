// The demonstration's editor report: every page of both editors drawn headless into PNG files.
#pragma once

#include <string>

void reportEditorPages(const std::string& outDir);
