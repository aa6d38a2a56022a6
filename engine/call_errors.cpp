/*
 * Puts a failed device call into words and finds the first one recorded in a list of phases.
 */
#include "engine/call_errors.h"

std::string CallErrorText(const DeviceError& error) {
    if (error.Code == DeviceCallHung) {
        return error.Call + " did not return";
    }
    return "Error " + std::to_string(error.Code) + " in " + error.Call;
}

const DeviceError* FirstCallError(const std::vector<PhaseEnd>& phases, uint32_t board) {
    for (const PhaseEnd& phase : phases) {
        for (const DeviceError& error : phase.Errors) {
            if (board == NoBoard || error.Board == board) {
                // Points into `phases`, so it is valid only while that vector lives unchanged.
                return &error;
            }
        }
    }
    return nullptr;
}
