/*
 * Reads and writes the station's settings through one QSettings object that StationSettings owns.
 * Open and OpenFile differ only in which file they choose; the getters then look up a fixed key
 * and supply a default. Whole numbers go through boundedInt, which keeps them in range, while the
 * kept plan values are handed out raw. Setters change the QSettings object, and Sync or the
 * destructor has it written out.
 */
#include "platform/station_settings.h"

#include <QSettings>
#include <algorithm>

namespace {

// These strings are the names in users' existing files, so renaming one makes the stored value
// unreachable and brings back the default.
const char* const ShowKey = "display/show";
const char* const GeometryKey = "display/geometry";
const char* const SerialRequiredKey = "display/serialRequired";
const char* const FixtureStreakKey = "display/fixtureStreak";
const char* const RepairAfterKey = "display/repairAfter";
const char* const OperatorRequiredKey = "operator/required";
const char* const OrderKey = "plan/executeOrder";
const char* const ClockKey = "plan/clockStep";
const char* const IdleLockKey = "engineer/idleLockMinutes";

}  // namespace

std::unique_ptr<StationSettings> StationSettings::Open() {
    return std::make_unique<StationSettings>(std::make_unique<QSettings>(
        QSettings::UserScope, QStringLiteral("Tarnwick"), QStringLiteral("tarnwick")));
}

std::unique_ptr<StationSettings> StationSettings::OpenFile(const QString& path) {
    return std::make_unique<StationSettings>(
        std::make_unique<QSettings>(path, QSettings::IniFormat));
}

// `file` must not be null: the getters and the destructor use it unchecked.
StationSettings::StationSettings(std::unique_ptr<QSettings> file) : file_(std::move(file)) {}

StationSettings::~StationSettings() {
    file_->sync();
}

bool StationSettings::ShowDisplay() const {
    return file_->value(ShowKey, true).toBool();
}

QByteArray StationSettings::DisplayGeometry() const {
    return file_->value(GeometryKey).toByteArray();
}

void StationSettings::SetDisplayGeometry(const QByteArray& geometry) {
    file_->setValue(GeometryKey, geometry);
}

bool StationSettings::SerialRequired() const {
    return file_->value(SerialRequiredKey, false).toBool();
}

int StationSettings::FixtureStreak() const {
    // One failure alone never points at the fixture.
    return boundedInt(FixtureStreakKey, 3, 2, 100);
}

int StationSettings::EngineerIdleLockMinutes() const {
    // The range runs from 0 to 1440, a whole day; a stored 0 passes the clamp unchanged.
    return boundedInt(IdleLockKey, 10, 0, 24 * 60);
}

int StationSettings::RepairAfter() const {
    return boundedInt(RepairAfterKey, 3, 1, 100);
}

bool StationSettings::OperatorRequired() const {
    return file_->value(OperatorRequiredKey, false).toBool();
}

// The contains test lets a caller tell "never kept" from a kept empty text.
QVariant StationSettings::ExecuteOrder() const {
    return file_->contains(OrderKey) ? file_->value(OrderKey) : QVariant();
}

void StationSettings::SetExecuteOrder(const QString& order) {
    file_->setValue(OrderKey, order);
}

// Unlike the numbers read by boundedInt, this one is not checked for type or range, so that is
// left to the caller.
QVariant StationSettings::ClockStep() const {
    return file_->contains(ClockKey) ? file_->value(ClockKey) : QVariant();
}

void StationSettings::SetClockStep(int step) {
    file_->setValue(ClockKey, step);
}

void StationSettings::Sync() {
    file_->sync();
}

// Unreadable and out-of-range values are treated differently. For FixtureStreak (3, from 2 to 100)
// a stored "abc" gives the fallback 3, while 500 gives 100 and 0 gives 2.
int StationSettings::boundedInt(const char* key, int fallback, int lowest, int highest) const {
    bool ok = false;
    const int value = file_->value(key, fallback).toInt(&ok);
    return ok ? std::clamp(value, lowest, highest) : fallback;
}
