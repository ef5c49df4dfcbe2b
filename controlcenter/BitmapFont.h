// The framework's bitmap font lives with the view layer, where dialogs draw with it too.
#pragma once

#include "platform/gui/BitmapFont.h"
