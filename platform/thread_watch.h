#pragma once

#include <cstdint>

// What the kernel knows of one thread's scheduling, read from another thread: whether the thread
// is asleep in a wait (as opposed to running, or ready and waiting for a core) and how much CPU
// time it has used. A thread that shows the same CPU time at two looks and is asleep at the
// second has not run at all in between: it has been blocked the whole time, however busy the
// machine was. No value published by the thread itself can tell that, since publishing needs the
// thread to run.
//
// Threads: made on the thread to be watched (OfCallingThread); Read from any thread while the
// watched thread lives.
class ThreadWatch {
  public:
    struct Sample {
        bool known = false;   // false where the kernel does not tell (then the rest means nothing)
        bool asleep = false;  // blocked in a wait, not runnable
        int64_t cpuNs = 0;    // CPU time the thread has used
    };

    static ThreadWatch OfCallingThread();
    Sample Read() const;

  private:
    int tid_ = 0;
    int cpuClock_ = 0;  // a clockid_t
    bool valid_ = false;
};
