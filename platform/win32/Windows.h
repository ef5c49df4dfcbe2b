// The Win32 surface of the user-mode stand-in in one include.
#pragma once

#include "platform/win32/Debug.h"
#include "platform/win32/Folders.h"
#include "platform/win32/Handles.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Module.h"
#include "platform/win32/Named.h"
#include "platform/win32/Resource.h"
#include "platform/win32/Shell.h"
#include "platform/win32/StockObjects.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"
#include "platform/win32/Types.h"
#include "platform/win32/Window.h"
#if __has_include("platform/win32/Registry.h")
#include "platform/win32/Registry.h"
#endif
#if __has_include("platform/win32/DeviceBroker.h")
#include "platform/win32/DeviceBroker.h"
#endif
