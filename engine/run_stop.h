#pragma once

// The stop request of a run: a run that sees it (between its phases, between its fast tests, in a
// fast test's watchdog, after each word call of a sweep) stops there, leaves the boards tristated
// as a run's end does and ends as interrupted, neither passed nor failed. It stays set until
// cleared; a run started while it is set stops at its first check. Any thread, and safe in a
// signal handler (one lock-free store). The window never sets it.
void RequestRunStop();
void ClearRunStopRequest();
bool RunStopRequested();
