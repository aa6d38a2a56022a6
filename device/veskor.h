/* The board maker's device library, as the station calls it.
 *
 * Twelve functions with the C calling convention, exported by a shared library named VESKOR
 * (libVESKOR.so here). The station links to it by name only, so any implementation with this ABI
 * can stand in: the virtual bench in bench/, or the maker's own library found on the ordinary
 * library search path.
 *
 * Device indexes are 0..31; 0xFFFFFFFF means "no board". Apart from GetDevices and
 * GetDeviceByEEPROMData, every function returns a result code: 0 success, 1617 the board was
 * unplugged, anything else another failure.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VESKOR_API __declspec(dllimport)
#define VESKOR_CALL __cdecl
#else
#define VESKOR_API __attribute__((visibility("default")))
#define VESKOR_CALL
#endif

enum {
    VESKOR_SUCCESS = 0,
    VESKOR_ERROR_DEVICE_REMOVED = 1617,
    VESKOR_NO_DEVICE = 0xFFFFFFFFu,
    /* Direction argument of DIO_StreamOpen. */
    VESKOR_STREAM_READ = 0xFFFFFFFFu,
    VESKOR_STREAM_WRITE = 0u,
};

/* Bit i of the result is set when a board is present at index i. */
VESKOR_API uint32_t VESKOR_CALL GetDevices(void);

/* Index of the board whose EEPROM holds `length` bytes `data` from offset `start`, or 0xFFFFFFFF.
 */
VESKOR_API uint32_t VESKOR_CALL GetDeviceByEEPROMData(uint32_t start, uint32_t length,
                                                      const uint8_t* data);

/* Stores the board's product code in *productCode. Every pointer may be null, in which case that
 * output is not written. nameSize is in/out: the capacity of name on entry, the length of the
 * board's name on return. dioBytes receives the number of 8-bit ports, counters the number of
 * counter channels. */
VESKOR_API uint32_t VESKOR_CALL QueryDeviceInfo(uint32_t deviceIndex, uint32_t* productCode,
                                                uint32_t* nameSize, char* name, uint32_t* dioBytes,
                                                uint32_t* counters);

/* Closes the board's handle, its stream and any transfer pending on it. */
VESKOR_API uint32_t VESKOR_CALL VESKOR_CloseDevice(uint32_t deviceIndex);

/* Empties the board's stream FIFO. */
VESKOR_API uint32_t VESKOR_CALL VESKOR_ClearFIFO(uint32_t deviceIndex, uint32_t timeoutMs);

/* outMask: bit n makes port n (A..D, data bits 8n..8n+7) an output. data: the output latch.
 * tristateMask: bit n tristates port n; 0 lets the outputs drive, 0xFF tristates all. */
VESKOR_API uint32_t VESKOR_CALL DIO_ConfigureEx(uint32_t deviceIndex, const uint8_t* outMask,
                                                const uint32_t* data, const uint8_t* tristateMask);

VESKOR_API uint32_t VESKOR_CALL DIO_WriteAll(uint32_t deviceIndex, const uint32_t* data);

/* Stores the 32 lines as the board's receivers see them. */
VESKOR_API uint32_t VESKOR_CALL DIO_ReadAll(uint32_t deviceIndex, uint32_t* data);

/* direction: VESKOR_STREAM_READ (samples of ports A and B come in) or VESKOR_STREAM_WRITE. */
VESKOR_API uint32_t VESKOR_CALL DIO_StreamOpen(uint32_t deviceIndex, uint32_t direction);

VESKOR_API uint32_t VESKOR_CALL DIO_StreamClose(uint32_t deviceIndex);

/* Moves `words` 16-bit words to or from the open stream. *bytesTransferred receives the bytes
 * moved, two per word, never more than 2 * words; a read may move fewer. */
VESKOR_API uint32_t VESKOR_CALL DIO_StreamFrame(uint32_t deviceIndex, uint32_t words,
                                                uint16_t* buffer, uint32_t* bytesTransferred);

/* Clocks in Hz; 0 means this board supplies no clock. Both pointers may name one variable. */
VESKOR_API uint32_t VESKOR_CALL DIO_StreamSetClocks(uint32_t deviceIndex, double* readClockHz,
                                                    double* writeClockHz);

#ifdef __cplusplus
}
#endif
