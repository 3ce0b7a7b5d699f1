// The USB driver roles over libftdi1, loaded at run time (POSIX).
#pragma once

#include <memory>

#include "port/usb_driver.h"

namespace quil {

// Only the versioned name: the unversioned one belongs to the development package.
constexpr const char* kFtdiLibrary = "libftdi1.so.2";

// A backend that loads the named library instead of kFtdiLibrary; PlatformUsbDriver uses
// kFtdiLibrary. Tests name a library that does not exist to see the backend without it.
std::unique_ptr<CUsbDriver> MakeFtdiDriver(const char* library);

}  // namespace quil
