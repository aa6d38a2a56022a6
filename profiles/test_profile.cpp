/*
 * Writes a test profile as JSON, reads it back, hashes it, and holds profiles, runs and serials to
 * their rules. ContentOf fixes which fields count as content; CanonicalJson turns them into text
 * and ContentHash hashes that text, so a change to any other field leaves the hash as it was.
 * ProfileFromContent goes the other way and judges presence and type, while ProfileProblem judges
 * the values, so a profile that was read without error can still be refused there. The functions
 * keep no state between calls.
 */
#include "profiles/test_profile.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int LowestClockStep = 1;
constexpr int HighestClockStep = 40;
constexpr int HighestRetestLimit = 99;

}  // namespace

TestProfile DefaultProfile(uint32_t productCode) {
    TestProfile profile;
    profile.ProductCode = productCode;
    profile.Name =
        QStringLiteral("default ") + QString::fromStdString(ProductCodeText(productCode));
    profile.Version = 1;
    profile.Tests = DefaultTests(productCode);
    return profile;
}

QJsonObject ContentOf(const TestProfile& profile) {
    QJsonArray tests;
    for (int n : profile.Tests) {
        tests.append(n);
    }
    return QJsonObject{
        {QStringLiteral("product_code"), static_cast<qint64>(profile.ProductCode)},
        {QStringLiteral("name"), profile.Name},
        {QStringLiteral("version"), profile.Version},
        {QStringLiteral("tests"), tests},
        {QStringLiteral("clock_step"), profile.ClockStep},
        {QStringLiteral("serial_pattern"), profile.SerialPattern},
        {QStringLiteral("retest_limit"), profile.RetestLimit},
    };
}

bool ProfileFromContent(const QJsonObject& content, TestProfile& profile, QString& error) {
    // Absent keys are looked for first so that the error can name the key; the type checks below
    // would call an absent name just a wrong type.
    for (const char* key : {"product_code", "name", "version", "tests", "clock_step",
                            "serial_pattern", "retest_limit"}) {
        if (!content.contains(QLatin1String(key))) {
            error = QStringLiteral("the profile has no %1").arg(QLatin1String(key));
            return false;
        }
    }
    // toArray and toString turn a wrong type into an empty value, so without this check "tests": 3
    // would read as a profile with no tests.
    if (!content.value(QStringLiteral("tests")).isArray() ||
        !content.value(QStringLiteral("name")).isString() ||
        !content.value(QStringLiteral("serial_pattern")).isString()) {
        error = QStringLiteral("the profile's tests, name or serial pattern has the wrong type");
        return false;
    }
    // A number that is no whole number is refused as it is, never rounded or read as 0 or -1:
    // "clock step 1.5" is a mistake to name, not clock step 0.
    const auto whole = [&error](const QJsonValue& value, const QString& what, int& into) {
        const double number = value.toDouble(std::nan(""));
        // The range is tested before the cast, because converting a double outside int's range is
        // undefined. 2.0 passes as 2; 1.5 differs from its floor, 1, and is refused, as is
        // 3000000000.
        if (!value.isDouble() || std::isnan(number) || number != std::floor(number) ||
            number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
            // QJsonDocument takes an array or an object, so the value goes in as a one-element
            // array and the brackets are cut off: ["1"] is shown as "1".
            error = QStringLiteral("the profile's %1 must be a whole number, not %2")
                        .arg(what, QString::fromUtf8(QJsonDocument(QJsonArray{value})
                                                         .toJson(QJsonDocument::Compact)
                                                         .chopped(1)
                                                         .mid(1)));
            return false;
        }
        into = static_cast<int>(number);
        return true;
    };
    // Collected here and copied to `profile` at the very end, so a failure leaves the caller's
    // profile as it was.
    TestProfile read;
    const QJsonValue code = content.value(QStringLiteral("product_code"));
    // The code has its own check because the lambda stops at 2147483647, while a uint32_t reaches
    // 4294967295. A double holds all of these whole numbers exactly.
    const double codeNumber = code.toDouble(-1);
    if (!code.isDouble() || codeNumber != std::floor(codeNumber) || codeNumber < 0 ||
        codeNumber > std::numeric_limits<uint32_t>::max()) {
        error = QStringLiteral("the profile's product code must be a whole number");
        return false;
    }
    read.ProductCode = static_cast<uint32_t>(codeNumber);
    read.Name = content.value(QStringLiteral("name")).toString();
    if (!whole(content.value(QStringLiteral("version")), QStringLiteral("version"), read.Version)) {
        return false;
    }
    for (const auto& test : content.value(QStringLiteral("tests")).toArray()) {
        int n = 0;
        if (!whole(test, QStringLiteral("test"), n)) {
            return false;
        }
        read.Tests.push_back(n);
    }
    if (!whole(content.value(QStringLiteral("clock_step")), QStringLiteral("clock step"),
               read.ClockStep) ||
        !whole(content.value(QStringLiteral("retest_limit")), QStringLiteral("retest limit"),
               read.RetestLimit)) {
        return false;
    }
    read.SerialPattern = content.value(QStringLiteral("serial_pattern")).toString();
    profile = read;
    return true;
}

QByteArray CanonicalJson(const TestProfile& profile) {
    // QJsonObject keeps its keys sorted, so the compact text is one text for one content.
    return QJsonDocument(ContentOf(profile)).toJson(QJsonDocument::Compact);
}

QString ContentHash(const TestProfile& profile) {
    return QString::fromLatin1(
        QCryptographicHash::hash(CanonicalJson(profile), QCryptographicHash::Sha256).toHex());
}

QString ProfileProblem(const TestProfile& profile) {
    if (!InFamily(profile.ProductCode)) {
        return QStringLiteral("product code %1 is not a board under test's")
            .arg(QString::fromStdString(ProductCodeText(profile.ProductCode)));
    }
    if (profile.Name.trimmed().isEmpty()) {
        return QStringLiteral("the profile has no name");
    }
    std::vector<int> seen;
    for (int n : profile.Tests) {
        if (FindFastTest(n) == nullptr) {
            return QStringLiteral("test %1 does not exist").arg(n);
        }
        // For tests 0, 2, 0 the third entry finds the first in `seen`. A number is added after its
        // own checks, or it would count as its own repeat.
        if (std::find(seen.begin(), seen.end(), n) != seen.end()) {
            return QStringLiteral("test %1 is listed twice").arg(n);
        }
        if (!ProductCanRunTest(profile.ProductCode, n)) {
            return QStringLiteral("test %1 cannot run on a %2 board")
                .arg(n)
                .arg(QString::fromStdString(ProductCodeText(profile.ProductCode)));
        }
        seen.push_back(n);
    }
    if (profile.ClockStep < LowestClockStep || profile.ClockStep > HighestClockStep) {
        return QStringLiteral("clock step %1 is outside %2..%3")
            .arg(profile.ClockStep)
            .arg(LowestClockStep)
            .arg(HighestClockStep);
    }
    const QRegularExpression pattern(profile.SerialPattern);
    if (!pattern.isValid()) {
        return QStringLiteral("the serial pattern is no regular expression: ") +
               pattern.errorString();
    }
    if (profile.RetestLimit < 0 || profile.RetestLimit > HighestRetestLimit) {
        return QStringLiteral("retest limit %1 is outside 0..%2")
            .arg(profile.RetestLimit)
            .arg(HighestRetestLimit);
    }
    return QString();
}

bool PlanFollows(const TestProfile& profile, bool singleTest, const std::vector<int>& tests,
                 int clockStep) {
    // Vectors compare by length and order, so 1, 0 does not follow 0, 1. A single-test run never
    // follows, even when the profile lists just that test.
    return !singleTest && tests == profile.Tests && clockStep == profile.ClockStep;
}

QString SerialMismatch(const TestProfile& profile, const QString& serial) {
    // Must come first: anchored, an empty pattern would match an empty serial and refuse the rest.
    if (profile.SerialPattern.isEmpty()) {
        return QString();
    }
    // Anchoring wraps the pattern as a group, so A|B is held to the whole serial on both sides. A
    // pattern that does not compile refuses the serial instead of letting it through.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(profile.SerialPattern));
    if (!pattern.isValid() || !pattern.match(serial).hasMatch()) {
        return QStringLiteral("%1 is not a serial of this product (%2)").arg(serial, profile.Name);
    }
    return QString();
}
