#pragma once

#include <QString>
#include <vector>

#include "results/results_query.h"

// Recorded runs as files for other tools. Each returns the whole file's text.

// A JSON array: each run with its identity, verdict, logs, phases (evidence as objects) and
// diagnosis.
QString RunsAsJson(const std::vector<RunRecord>& runs);
// One line per run, RFC 4180 quoting, logs left out.
QString RunsAsCsv(const std::vector<RunRecord>& runs);
// JUnit XML: a test suite per run, a test case per phase (a failed phase is a failure, a skipped
// one skipped); a run that recorded no phase (refused, aborted early) is one test case of its own.
QString RunsAsJunit(const std::vector<RunRecord>& runs);
