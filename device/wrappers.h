#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/device_error.h"

#include "device/station_types.h"

// The device operations of the test engine. Each wrapper calls the device library, turns a
// non-zero result code into one line of the result log and `true` ("failed"), and notes a board
// that was unplugged. Window thread only, except BoardName.

// Set when a call on that board returned ERROR_DEVICE_REMOVED; cleared at the start of a run.
extern bool RefDisconnected;
extern bool UutDisconnected;

// "REFERENCE board" for RefIndex, "board under test" for any other index. Any thread.
std::string BoardName(uint32_t index);
void NoteDisconnect(uint32_t index);

bool ConfigureBoard(uint32_t index, uint8_t outputMask, uint32_t outputData, uint8_t tristateMask);
bool WriteBoard(uint32_t index, uint32_t value);
bool ReadBoard(uint32_t index, uint32_t& value);
bool OpenStream(uint32_t index, bool forReading);

// The run's own calls that the station makes directly, without a wrapper, note their failures
// here too, so that every failed call of a phase is in its evidence.
void NoteDeviceError(const char* call, uint32_t index, uint32_t code);
// Every failure noted since the last call, oldest first; the list is emptied. Window thread.
std::vector<DeviceError> TakeDeviceErrors();

// Logs the DISCONNECTION block for the flags that are set and fails the run.
void ReportDisconnection(SequenceResult& result);
