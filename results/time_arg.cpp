/*
 * Turns the text of a time or verdict argument into the record's own spelling, or refuses it with
 * a one-line error. A time is split by a pattern, range-checked by Qt's date and time types and
 * shifted to UTC by its offset. Both functions write `error` only when they refuse, so a caller
 * has to test the returned optional, not the error text.
 */
#include "results/time_arg.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

std::optional<QString> ParseTimeArg(const QString& text, QString& error) {
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)"
        R"((Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const QRegularExpressionMatch match = form.match(text);
    const auto refuse = [&] {
        error = QStringLiteral(
                    "'%1' is not an ISO 8601 date or time (2026-12-16, 2026-12-16T14:00, "
                    "2026-12-16T14:00+02:00 or 2026-12-16T12:00Z)")
                    .arg(text);
        return std::nullopt;
    };
    if (!match.hasMatch()) {
        return refuse();
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    QTime time(0, 0);
    if (match.hasCaptured(4)) {
        // Digits past the millisecond are below what the record keeps.
        const QString fraction = (match.captured(7) + QStringLiteral("000")).left(3);
        // The padding makes ".5" into "5000", cut to "500", so it counts as 500 ms and not 5; a
        // missing fraction becomes "000".
        time = QTime(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.hasCaptured(6) ? match.captured(6).toInt() : 0, fraction.toInt());
    }
    int offsetSeconds = 0;
    const QString offset = match.captured(8);
    if (!offset.isEmpty() && offset != QLatin1String("Z")) {
        const QString digits = offset.mid(1).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
        if (hours > 23 || minutes > 59) {
            return refuse();
        }
        offsetSeconds =
            (hours * 3600 + minutes * 60) * (offset.front() == QLatin1Char('-') ? -1 : 1);
    }
    // The pattern checks the number of digits but not their range, so 2026-02-30 or 25:00 gets
    // this far and is refused here.
    if (!date.isValid() || !time.isValid()) {
        return refuse();
    }
    // The offset is subtracted because local time is UTC plus offset: 14:00+02:00 becomes 12:00Z,
    // and 20:00-05:00 becomes 01:00Z on the next day.
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    return utc.toString(Qt::ISODateWithMs);
}

std::optional<QString> ParseVerdictArg(const QString& text, QString& error) {
    static const QStringList verdicts = {
        QStringLiteral("PASS"),    QStringLiteral("FAIL"),        QStringLiteral("REFUSED"),
        QStringLiteral("ABORTED"), QStringLiteral("INTERRUPTED"), QStringLiteral("STATION_FAULT"),
        QStringLiteral("RUNNING")};
    const QString upper = text.toUpper();
    if (!verdicts.contains(upper)) {
        error = QStringLiteral("'%1' is not a verdict (%2)")
                    .arg(text, verdicts.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    return upper;
}
