/*
 * Turns the JSON evidence of one test phase into two short texts: what was written and read, and
 * which lines are suspect. DescribeEvidence() parses the text once, picks its wording by which key
 * is present, and then adds the failed calls, unplugged boards and bit masks that can go with any
 * kind of evidence. Absent keys read as zero, false or empty, so old or partial evidence still
 * gives a text. Nothing is kept between calls.
 */
#include "history/evidence_text.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "engine/run_events.h"
#include "results/results_query.h"

namespace {

// Gives 0, meaning no lines, when the key is absent, is not a string, is not hexadecimal or needs
// more than 32 bits. The 0x prefix is optional: "0x00000008" and "00000008" both give 8.
uint32_t mask(const QJsonObject& evidence, const char* key) {
    QString text = evidence.value(QLatin1String(key)).toString();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        text = text.mid(2);
    }
    bool ok = false;
    const uint32_t value = text.toUInt(&ok, 16);
    return ok ? value : 0;
}

// Lists the lowest bit first: 0x00000009 gives the names of bits 0 and 3.
QString lines(uint32_t bits) {
    QStringList names;
    for (int bit = 0; bit < 32; ++bit) {
        if ((bits >> bit) & 1u) {
            names << QString::fromStdString(LineName(bit));
        }
    }
    return names.join(QStringLiteral(", "));
}

}  // namespace

EvidenceText DescribeEvidence(const PhaseRecord& phase) {
    EvidenceText text;
    if (phase.Evidence.trimmed().isEmpty()) {
        return text;
    }
    const QJsonDocument document = QJsonDocument::fromJson(phase.Evidence.toUtf8());
    // Broken JSON and a JSON array both end here; blank evidence has already returned two empty
    // texts.
    if (!document.isObject()) {
        text.WrittenAndRead = QStringLiteral("(evidence unreadable)");
        return text;
    }
    const QJsonObject e = document.object();
    QStringList said;
    // The first key found decides the wording, so evidence holding both steps_checked and
    // bytes_written is told as a sweep.
    if (e.contains(QLatin1String("steps_checked"))) {
        if (e.contains(QLatin1String("first_driven"))) {
            said << QStringLiteral("first mismatch: driven %1, received %2")
                        .arg(e.value(QLatin1String("first_driven")).toString(),
                             e.value(QLatin1String("first_received")).toString());
        }
        said << QStringLiteral("the boards disagreed on %1 of %2 steps")
                    .arg(e.value(QLatin1String("mismatches")).toInt())
                    .arg(e.value(QLatin1String("steps_checked")).toInt());
        if (e.value(QLatin1String("config_failed")).toBool()) {
            said << QStringLiteral("a configuration failed");
        }
    } else if (e.contains(QLatin1String("bytes_written"))) {
        // Byte counts are read with toInteger(), which is 64 bits wide; toInt() would give 0 for a
        // count that does not fit an int.
        said << QStringLiteral("board %1 wrote %2 bytes, board %3 read %4 at %5 MHz")
                    .arg(e.value(QLatin1String("writer_index")).toInt())
                    .arg(e.value(QLatin1String("bytes_written")).toInteger())
                    .arg(e.value(QLatin1String("reader_index")).toInt())
                    .arg(e.value(QLatin1String("bytes_read")).toInteger())
                    .arg(e.value(QLatin1String("clock")).toInt());
        said << QStringLiteral("%1 words wrong")
                    .arg(e.value(QLatin1String("mismatch_words")).toInt());
        const QString lockedUp = e.value(QLatin1String("locked_up")).toString();
        if (!lockedUp.isEmpty()) {
            said << QStringLiteral("locked up (%1)").arg(lockedUp);
        }
    } else if (e.contains(QLatin1String("measured_bytes"))) {
        said << QStringLiteral("FIFO measured %1 bytes, expected %2, reference %3")
                    .arg(e.value(QLatin1String("measured_bytes")).toInteger())
                    .arg(e.value(QLatin1String("expected_bytes")).toInteger())
                    .arg(e.value(QLatin1String("reference_bytes")).toInteger());
    }
    const QJsonObject disconnected = e.value(QLatin1String("disconnected")).toObject();
    const qsizetype errors = e.value(QLatin1String("errors")).toArray().size();
    if (errors > 0) {
        said << QStringLiteral("%1 device call(s) failed").arg(errors);
    }
    if (disconnected.value(QLatin1String("board_under_test")).toBool()) {
        said << QStringLiteral("board under test unplugged");
    }
    if (disconnected.value(QLatin1String("reference")).toBool()) {
        said << QStringLiteral("REFERENCE board unplugged");
    }
    text.WrittenAndRead = said.join(QStringLiteral("; "));

    QStringList suspects;
    const struct {
        const char* key;
        const char* name;
    } masks[] = {{"stuck_high", "stuck high"},
                 {"stuck_low", "stuck low"},
                 {"complex", "wrong both ways"},
                 {"both_wrong", "wrong on both boards"}};
    // Each mask is looked up whatever branch was taken above, and a zero mask leaves no entry.
    for (const auto& m : masks) {
        const uint32_t bits = mask(e, m.key);
        if (bits != 0) {
            suspects << QStringLiteral("%1: %2").arg(QLatin1String(m.name), lines(bits));
        }
    }
    text.SuspectLines = suspects.join(QStringLiteral("; "));
    return text;
}

// The trailing Z makes Qt read the text as UTC; a text without a zone would count as local time
// already and not be shifted. The milliseconds are dropped.
QString LocalTimeText(const QString& utc) {
    const QDateTime when = QDateTime::fromString(utc, Qt::ISODateWithMs);
    if (!when.isValid()) {
        return utc;
    }
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
}
