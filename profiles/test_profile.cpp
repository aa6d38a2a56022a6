#include "profiles/test_profile.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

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
    for (const char* key : {"product_code", "name", "version", "tests", "clock_step",
                            "serial_pattern", "retest_limit"}) {
        if (!content.contains(QLatin1String(key))) {
            error = QStringLiteral("the profile has no %1").arg(QLatin1String(key));
            return false;
        }
    }
    if (!content.value(QStringLiteral("tests")).isArray() ||
        !content.value(QStringLiteral("name")).isString() ||
        !content.value(QStringLiteral("serial_pattern")).isString()) {
        error = QStringLiteral("the profile's tests, name or serial pattern has the wrong type");
        return false;
    }
    TestProfile read;
    read.ProductCode =
        static_cast<uint32_t>(content.value(QStringLiteral("product_code")).toInteger());
    read.Name = content.value(QStringLiteral("name")).toString();
    read.Version = content.value(QStringLiteral("version")).toInt();
    for (const auto& test : content.value(QStringLiteral("tests")).toArray()) {
        read.Tests.push_back(test.toInt(-1));
    }
    read.ClockStep = content.value(QStringLiteral("clock_step")).toInt();
    read.SerialPattern = content.value(QStringLiteral("serial_pattern")).toString();
    read.RetestLimit = content.value(QStringLiteral("retest_limit")).toInt();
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
    return !singleTest && tests == profile.Tests && clockStep == profile.ClockStep;
}

QString SerialMismatch(const TestProfile& profile, const QString& serial) {
    if (profile.SerialPattern.isEmpty()) {
        return QString();
    }
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(profile.SerialPattern));
    if (!pattern.isValid() || !pattern.match(serial).hasMatch()) {
        return QStringLiteral("%1 is not a serial of this product (%2)").arg(serial, profile.Name);
    }
    return QString();
}
