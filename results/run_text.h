#pragma once

#include <QString>

struct RunRecord;
struct RunSummary;
struct SuspectRecord;

// A run's record in the words every reader of it shows (the exports, `tarnwick-results show`, the
// History window, the repair ticket): one wording each, so a ticket and a spreadsheet name a line
// alike.

// "port B line 3 (bit 11) stuck low, board under test"; a pair of lines shorted together names
// both ("... with port B line 4 (bit 12) ...").
QString SuspectLineText(const SuspectRecord& line);
// The run's suspect lines in words, "; " between them; "" when it names none.
QString DiagnosisText(const RunRecord& run);
// How the record counts the run (results/run_counting.h): "tested: passed", "counted apart:
// fixture suspect", "no test of the board: refused", ...
QString CountedAsText(const RunSummary& run);
// The released profile the run started under: "0x800C line test version 3, sha256 ab12...";
// "(none)" when the run named none.
QString ProfileText(const RunSummary& run);
// The run's marks: "engineering run", "fixture suspect", both with ", " between, or "".
QString MarksText(const RunSummary& run);
