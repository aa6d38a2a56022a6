// What History shows of a phase's stored evidence: words and line names, never the raw JSON; and
// stored UTC times in local time with their zone.
#include <gtest/gtest.h>

#include <QDateTime>

#include "history/evidence_text.h"
#include "results/results_query.h"

namespace {

// One stored evidence text and the two strings expected from it. An empty expected string means
// that nothing may be shown in that place.
struct EvidenceCase {
    const char* name;
    const char* evidence;
    const char* writtenAndRead;
    const char* suspects;
};

const EvidenceCase Cases[] = {
    {"Sweep",
     R"({"mismatches": 3, "steps_checked": 64, "first_driven": "0x00000000",
         "first_received": "0x00000008", "stuck_high": "0x00000008", "stuck_low": "0x00000000",
         "complex": "0x00000000", "both_wrong": "0x00030000", "errors": []})",
     "first mismatch: driven 0x00000000, received 0x00000008; the boards disagreed on 3 of 64 "
     "steps",
     "stuck high: port A line 3 (bit 3); wrong on both boards: port C line 0 (bit 16), port C "
     "line 1 (bit 17)"},
    {"StreamLockedUpAndUnplugged",
     R"({"writer_index": 1, "reader_index": 0, "clock": 8, "bytes_written": 4096,
         "bytes_read": 0, "mismatch_words": 0, "locked_up": "read", "stuck_high": "0x0000",
         "errors": [{"call": "read", "board": 0, "code": 1617}],
         "disconnected": {"reference": false, "board_under_test": true}})",
     "board 1 wrote 4096 bytes, board 0 read 0 at 8 MHz; 0 words wrong; locked up (read); 1 "
     "device call(s) failed; board under test unplugged",
     ""},
    {"Fifo", R"({"measured_bytes": 4096, "expected_bytes": 8192, "reference_bytes": 8192})",
     "FIFO measured 4096 bytes, expected 8192, reference 8192", ""},
    {"NotJson", "{oops", "(evidence unreadable)", ""},
    {"Nothing", "", "", ""},
};

class EvidenceTextTest : public ::testing::TestWithParam<EvidenceCase> {};

// Only Evidence is set on the record, so both texts have to come from that field alone.
TEST_P(EvidenceTextTest, SaysWhatWasWrittenAndReadAndNamesTheLines) {
    PhaseRecord phase;
    phase.Evidence = QString::fromUtf8(GetParam().evidence);
    const EvidenceText text = DescribeEvidence(phase);
    EXPECT_EQ(text.WrittenAndRead.toStdString(), GetParam().writtenAndRead);
    EXPECT_EQ(text.SuspectLines.toStdString(), GetParam().suspects);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Phases, EvidenceTextTest, ::testing::ValuesIn(Cases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(LocalTimeText, ShowsLocalTimeWithItsZone) {
    const QString utc = QStringLiteral("2026-12-16T05:04:31.123Z");
    // The expected text is worked out in the time zone of the machine that runs the test, so the
    // check holds in any zone. The format also drops the 123 milliseconds.
    const QDateTime local = QDateTime::fromString(utc, Qt::ISODateWithMs).toLocalTime();
    EXPECT_EQ(LocalTimeText(utc), local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) +
                                      local.timeZoneAbbreviation());
    // Text that does not parse as a time comes back unchanged, so the stored value stays visible.
    EXPECT_EQ(LocalTimeText(QStringLiteral("not a time")), QStringLiteral("not a time"));
}

}  // namespace
