#pragma once

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <vector>

#include "family/product_family.h"

// A released test profile: the plan a production run of one product code follows, and the rules
// the operator display applies to its boards. Its content hash is the SHA-256 of its canonical
// JSON (ContentOf, compact, keys sorted), so two stations running the same hash ran the same plan.
struct TestProfile {
    uint32_t ProductCode = 0;
    QString Name;
    int Version = 0;
    std::vector<int> Tests;  // the fast tests in order
    int ClockStep = 1;       // stream clock slider position, steps of 2^20 Hz
    QString SerialPattern;   // a regular expression the whole scanned serial must match; "" any
    // Failed attempts of one serial before it goes to repair; 0 leaves it to the station's
    // setting (display/repairAfter), as the built-in defaults do.
    int RetestLimit = 0;
    // Who released it, when (UTC text) and why; empty for a built-in default.
    QString ReleasedBy;
    QString ReleasedAt;
    QString Reason;
};

// The profile a fresh station runs: every fast test the board can take part in, in order 0..3, at
// clock step 1, any serial, the station's retest limit. Version 1, released by nobody.
TestProfile DefaultProfile(uint32_t productCode);

// The content that identifies the plan: product code, name, version, tests, clock step, serial
// pattern and retest limit (not who released it, when or why).
QJsonObject ContentOf(const TestProfile& profile);
// Reads what ContentOf wrote; false, with `error` set to one line, when a field is missing or
// wrong.
bool ProfileFromContent(const QJsonObject& content, TestProfile& profile, QString& error);
// The canonical JSON of the content and its SHA-256 in lower-case hexadecimal.
QByteArray CanonicalJson(const TestProfile& profile);
QString ContentHash(const TestProfile& profile);

// Why `profile` cannot be released, or "" when it can: a product code of the family, a name, tests
// 0..3 without repeats that the board can take part in, a clock step 1..40, a serial pattern that
// is a valid regular expression, a retest limit 0..99.
QString ProfileProblem(const TestProfile& profile);

// Whether a run with this plan follows the profile: a full run of exactly its tests in its order,
// at its clock step.
bool PlanFollows(const TestProfile& profile, bool singleTest, const std::vector<int>& tests,
                 int clockStep);

// Why `serial` does not fit the profile's pattern, or "" when it does (or there is no pattern).
QString SerialMismatch(const TestProfile& profile, const QString& serial);
