// What a window class names besides its procedure: stock brushes, system cursors and icons. None is
// drawn here, so they are tokens: stock objects and system cursors exist, and icons exist only when
// the module carries an "ICON" resource of that name.
#pragma once

#include "platform/win32/Window.h"

using HGDIOBJ = void*;

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)

inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;

#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)

// Null for an unknown index.
HGDIOBJ GetStockObject(int index);
// System cursors (null instance) exist; a module's own cursors do not.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// A module's icon resource "ICON/<name>" (a number is written in decimal); null without one.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
