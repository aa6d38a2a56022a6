/*
 * Switches one signal's handling for the whole process.
 */
#include "platform/file_limits.h"

#include <csignal>

void TreatFileSizeLimitAsFullDisk() {
    // SIG_IGN survives exec, so started programs inherit it.
    std::signal(SIGXFSZ, SIG_IGN);
}
