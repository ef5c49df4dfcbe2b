// Everything a driver includes: the kernel stand-in's calls under their DDK names.
#pragma once

#include "platform/kernel/DebugLog.h"
#include "platform/kernel/Io.h"
#include "platform/kernel/Ke.h"
#include "platform/kernel/Mm.h"
#include "platform/kernel/NtTypes.h"
#include "platform/kernel/Ob.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Rtl.h"
