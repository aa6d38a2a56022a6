#include "engine/io_threads.h"

void TWriteThread::Execute() { Done.store(true, std::memory_order_release); }

void TReadThread::Execute() { Done.store(true, std::memory_order_release); }

bool ThreadFinished(TIOThread& worker) { return worker.Done.load(std::memory_order_acquire); }
