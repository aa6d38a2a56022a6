#pragma once

#include <string>

// The device library file this program actually loaded, as a canonical path ("(unknown)" when the
// loader cannot say). Programs that link the device library hand it to the run record; the
// record's own programs need no device library at all.
std::string LoadedDeviceLibrary();
