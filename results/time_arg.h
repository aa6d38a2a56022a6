#pragma once

#include <QString>
#include <optional>

// The arguments of the record's programs that name a time or a verdict, checked where they enter.

// A --since or --until value as an ISO 8601 date or date and time: "2026-12-16",
// "2026-12-16T14:00", "2026-12-16T14:00:05.250", each time optionally with "Z" or an offset
// ("+02:00", "-0500"), and a space in place of the "T" ("2026-12-16 14:00", as SQL tools write
// it). A time without an offset is UTC, like every time in the record. Returns the moment as the
// record writes its times ("2026-12-16T12:00:00.000Z", so that text order is time order), or
// nothing with `error` set to one line that quotes the value.
std::optional<QString> ParseTimeArg(const QString& text, QString& error);

// A --verdict value, any case, as the record spells it ("PASS"), or nothing with `error` set.
std::optional<QString> ParseVerdictArg(const QString& text, QString& error);
