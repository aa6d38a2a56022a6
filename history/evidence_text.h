#pragma once

#include <QString>

struct PhaseRecord;

// One phase's evidence as a quality engineer reads it: what was written and read, and which lines
// its masks name. Built from the evidence the record keeps (JSON); keys it does not know are left
// out, a text that is no JSON object says so.
struct EvidenceText {
    QString WrittenAndRead;  // "driven 00000000, received 00000008; 1 mismatching step"
    QString SuspectLines;    // "stuck high: port A line 3 (bit 3)"; "" when none
};

EvidenceText DescribeEvidence(const PhaseRecord& phase);

// A stored UTC time ("2026-12-16T05:04:31.123Z") as local time with its zone
// ("2026-12-16 06:04:31 CET"); a text that is no time comes back as it was.
QString LocalTimeText(const QString& utc);
