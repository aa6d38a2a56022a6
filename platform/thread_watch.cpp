#include "platform/thread_watch.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#ifdef __linux__
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

ThreadWatch ThreadWatch::OfCallingThread() {
    ThreadWatch watch;
#ifdef __linux__
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
        watch.tid_ = static_cast<int>(syscall(SYS_gettid));
        watch.cpuClock_ = static_cast<int>(clock);
        watch.valid_ = watch.tid_ > 0;
    }
#endif
    return watch;
}

ThreadWatch::Sample ThreadWatch::Read() const {
    Sample sample;
#ifdef __linux__
    if (!valid_) {
        return sample;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid_);
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        return sample;
    }
    char text[512] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    // "tid (name) S ...": the name may hold any character, so the state follows the last ')'.
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ' || close[2] == '\0') {
        return sample;
    }
    const char state = close[2];
    // The CPU time after the state: a thread asleep now with the CPU time it had at an earlier
    // look has been asleep since then, for it cannot fall asleep again without running.
    timespec used{};
    if (clock_gettime(static_cast<clockid_t>(cpuClock_), &used) != 0) {
        return sample;
    }
    sample.known = true;
    // S: waiting on an event; D: waiting uninterruptibly, as a driver's transfer may.
    sample.asleep = state == 'S' || state == 'D';
    sample.cpuNs = static_cast<int64_t>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
#endif
    return sample;
}
