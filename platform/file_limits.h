#pragma once

// A file-size limit (ulimit -f, RLIMIT_FSIZE) is a full disk to the station: a write past it must
// fail with EFBIG, which the store reports as not recorded and the program ends as documented
// (tarnwick-run: the run named and status 75), rather than the kernel's SIGXFSZ ending the
// program at once with nothing said. Called first thing in every program that writes a file.
void TreatFileSizeLimitAsFullDisk();
