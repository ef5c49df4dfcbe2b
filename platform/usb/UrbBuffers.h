// Where a URB's data lives: its TransferBuffer, or the system address of its MDL when only that is
// given. The kernel stand-in installs the MDL mapping; without it an MDL-only URB has no buffer.
#pragma once

#include "platform/usb/Urb.h"

namespace platform::usb {

using MdlResolver = void* (*)(MDL* mdl);
void setMdlResolver(MdlResolver resolver);
void* transferBuffer(void* buffer, MDL* mdl);

}  // namespace platform::usb
