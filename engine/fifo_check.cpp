#include "engine/fifo_check.h"

void CheckFifoSizes(uint32_t /*reader*/, uint32_t /*writer*/) {}
uint32_t ExpectedFifoBytes(uint32_t /*index*/) { return 8192; }
void TCheckFIFOWriteThread::Execute() {}
