#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/station_types.h"
#include "engine/run_events.h"

// "Error 31 in DIO_StreamFrame", or "DIO_StreamFrame did not return" for a call that hung.
std::string CallErrorText(const DeviceError& error);

// The first failed device call of the phases, on `board` or on any board (NoBoard); null when
// there was none.
const DeviceError* FirstCallError(const std::vector<PhaseEnd>& phases, uint32_t board = NoBoard);
