#pragma once

#include <QString>
#include <vector>

#include "results/results_query.h"

// Recorded runs as files for other tools. Each returns the whole file's text.

// A JSON array: each run with every column of its row by the column's name (the logs as plain
// text under result_log and detail_log, however the store keeps them), its phases (evidence as
// objects) and diagnosis.
QString RunsAsJson(const std::vector<RunRecord>& runs);
// One line per run, RFC 4180 quoting, logs left out. Columns are only ever added at the end, so
// a sheet that reads them by position keeps reading them; suspect_lines names the lines in words,
// suspect_line_count counts them.
QString RunsAsCsv(const std::vector<RunRecord>& runs);
// JUnit XML: a test suite per run, a test case per phase (a failed phase is a failure, a skipped
// one skipped); a run that recorded no phase (refused, aborted early) is one test case of its own.
// Each suite's properties carry who ran it, its attempt, its profile, its marks and diagnosis.
QString RunsAsJunit(const std::vector<RunRecord>& runs);
