/*
 * Asks the dynamic loader which file holds VESKOR_ClearFIFO and resolves its path, falling back to
 * the loader's own name when realpath fails.
 */
#include "device/loaded_library.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "device/veskor.h"

std::string LoadedDeviceLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&VESKOR_ClearFIFO), &info) == 0 ||
        info.dli_fname == nullptr) {
        return "(unknown)";
    }
    char canonical[PATH_MAX];
    return realpath(info.dli_fname, canonical) != nullptr ? std::string(canonical)
                                                          : std::string(info.dli_fname);
}
