#pragma once

#include <QString>
#include <QStringList>

#include "profiles/test_profile.h"

class QSqlDatabase;

// The line's released profiles. With a central store, a profile is released once, for the line,
// in the central store's `profiles` table by an administrator (tarnwick-admin line-release), and
// every station takes the line's versions into its own store, where its runs read them, so a
// station keeps running its last copy while the server is away.

// The chain, in the central store's audit table, of what the line's administrators did there
// (their releases). Not a role name, so no station's login can ever see it as its own.
extern const QString LineChain;

// Releases `next` on the line's store `line` as the next version of its product code by
// `engineer` because of `reason`, checked as a station's release is (ProfileStore::Release), and
// gives it back as stored. The audit record of the release (old and new content, both hashes,
// reason) goes on the line's chain in the same transaction: both are stored or neither. False,
// with `error` set to one line, when refused; a station's login is refused before it writes.
bool ReleaseForLine(QSqlDatabase& line, const QString& stationRole, const TestProfile& next,
                    const QString& engineer, const QString& reason, TestProfile& released,
                    QString& error);

// What a pull changed at the station, one line each for the station's log.
struct LinePull {
    QStringList Adopted;    // line versions the station keeps now
    QStringList Withdrawn;  // station versions the line does not hold, taken out of force
};

// Makes the released profiles in the station's store `station` those of the line's store `line`:
// every line version the station lacks is kept (ProfileStore::Adopt), and every version of the
// station's own that the line does not hold with the same content (released at the station
// before it followed the line, or the same product code and version with another hash) is
// withdrawn: removed from the store, after an audit record "profile_withdrawn" on `stationName`'s
// chain with its whole content and hash, so that the line's version is the one in force and the
// station's own is never lost. All in one write transaction of the station's store; when the line
// cannot be read or one of its versions has a problem, nothing changes and the station keeps
// running what it has.
bool PullLineProfiles(QSqlDatabase& line, QSqlDatabase& station, const QString& stationName,
                      LinePull& pulled, QString& error);
