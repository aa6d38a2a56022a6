/* Control API of the virtual bench.
 *
 * Used by tests, tools and benchmarks in the same process as the bench library; never by the
 * station. Every function may be called from any thread.
 *
 * Functions that can fail return 0 on success and non-zero on failure; when `error` is not null
 * they write one line saying what was wrong (at most errorSize bytes, always terminated).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESKOR_BENCH_API __attribute__((visibility("default")))

/* Replaces the whole bench with the scenario in `json` (the format of a scenario file): every
 * present board is unplugged (waking its waiters), the new boards are plugged, call counters,
 * counters and the trace start from zero. A malformed scenario changes nothing. */
VESKOR_BENCH_API int VeskorBench_LoadJson(const char* json, char* error, size_t errorSize);

/* As VeskorBench_LoadJson with a built-in preset: "default", "empty", "uut-800C" .. "uut-800F",
 * "usb" (the default pair with a 125 us bus round trip on every call). */
VESKOR_BENCH_API int VeskorBench_LoadPreset(const char* name, char* error, size_t errorSize);

/* As VeskorBench_LoadJson with a scenario file, which is then watched for changes like a file
 * named by VESKOR_BENCH: a thread of the bench looks at it every 100 ms and applies an edit
 * (boards that vanish are unplugged, new ones plugged) whatever calls are being made. */
VESKOR_BENCH_API int VeskorBench_LoadFile(const char* path, char* error, size_t errorSize);

/* Plugs a board into an empty slot. `boardJson` is one entry of a scenario's "boards" array, for
 * example {"index": 3, "pid": "0x800F"}. */
VESKOR_BENCH_API int VeskorBench_Plug(const char* boardJson, char* error, size_t errorSize);

/* Unplugs the board at `index`: it leaves its slot, pending calls on it return 1617, and this
 * returns only after every such call has woken. Returns non-zero when the slot was empty. */
VESKOR_BENCH_API int VeskorBench_Unplug(uint32_t index);

/* Adds one fault, one entry of a scenario's "faults" array, for example
 * {"board": 1, "stuck_high": "0x00000008"}. */
VESKOR_BENCH_API int VeskorBench_AddFault(const char* faultJson, char* error, size_t errorSize);

/* Removes every fault; boards, counters and the trace stay. */
VESKOR_BENCH_API void VeskorBench_ClearFaults(void);

typedef struct VeskorBenchCounters {
    uint64_t wordsSent;         /* stream words the board put on the cable */
    uint64_t wordsReceived;     /* stream words the board took into its FIFO */
    uint64_t writerStalls;      /* times a write transfer on the board had to wait for room */
    uint64_t contentions;       /* word reads or stream words where two boards drove one line */
    uint32_t fifoFillBytes;     /* bytes in the board's FIFO now */
    uint32_t endpointFillBytes; /* bytes in the board's endpoint buffers now */
} VeskorBenchCounters;

/* Returns non-zero when the slot is empty. */
VESKOR_BENCH_API int VeskorBench_GetCounters(uint32_t index, VeskorBenchCounters* out);

/* The call trace: every call of the twelve library functions, in order, one text line each, when
 * tracing is on (it is off after load). Lines have the form
 *
 *   Function(index, arguments) = result
 *
 * with these arguments, integers in unsigned decimal unless shown with 0x, clocks with one
 * decimal:
 *
 *   GetDevices() = 0x00000003                      (the mask, 8 hex digits)
 *   GetDeviceByEEPROMData(0, 4, 01 D0 01 61) = 0   (start, length, the bytes in hex; the index)
 *   QueryDeviceInfo(1) = 0
 *   VESKOR_CloseDevice(1) = 0
 *   VESKOR_ClearFIFO(1, 0) = 0
 *   DIO_ConfigureEx(1, 0x7, 0xFFFFFFFF, 0xFF) = 0  (output mask, data, tristate mask)
 *   DIO_WriteAll(1, 0x01010101) = 0
 *   DIO_ReadAll(1) = 0
 *   DIO_StreamOpen(1, read) = 0                    (read, write, or the raw value in hex)
 *   DIO_StreamClose(1) = 0
 *   DIO_StreamFrame(1, 4096) = 0                   (the words asked for)
 *   DIO_StreamSetClocks(0, 41943040.0, 0.0) = 0    (read clock, write clock)
 *
 * A line is recorded when the call returns; calls on different boards that overlap in time appear
 * in the order they returned. The trace keeps at most the last 1,000,000 lines. */
VESKOR_BENCH_API void VeskorBench_SetTrace(int enabled);
VESKOR_BENCH_API void VeskorBench_ClearTrace(void);
VESKOR_BENCH_API size_t VeskorBench_TraceSize(void);
/* Copies line i (without a line end) into buffer; returns its full length, or 0 when i is out of
 * range. */
VESKOR_BENCH_API size_t VeskorBench_TraceLine(size_t i, char* buffer, size_t bufferSize);

/* Number of calls on the board at `index` that are inside a stream transfer right now (blocked or
 * moving data), or 0 when the slot is empty. Lets a test wait until a transfer is really pending.
 */
VESKOR_BENCH_API uint32_t VeskorBench_PendingTransfers(uint32_t index);

#ifdef __cplusplus
}
#endif
