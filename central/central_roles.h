#pragma once

#include <QString>

class QSqlDatabase;
struct CentralSettings;

// Least privilege on the line's store, set up by `central migrate` (run by the store's owner):
//
// - the stations' role (central/station_role, NOLOGIN): each station logs in as a role of its
//   own named as the station (its results/station), member of this role, with a password or
//   certificate its administrator gives it (never here). It may insert its own station's runs,
//   phases, suspect lines and audit records, read them back, and update a run of its own only
//   while the run is not final, or to chain it again after a change the station recorded
//   (a "record.superseded" audit record for the run's old link on the server); nothing else:
//   no other station's rows, no delete, no other table but the schema's version.
// - the readers' role (central/reader_role, NOLOGIN): reads every table; the line's queries and
//   pages log in as a member of it.
//
// Rows are kept apart by row-level security policies, and a final run by a trigger, as
// PostgreSQL recommends. Creating the roles needs CREATEROLE; running it again changes nothing.
bool GrantCentralRoles(QSqlDatabase& db, const CentralSettings& settings, QString& error);

// Gives `login` (the line page's login, line/user) the readers' role. The login must already
// exist (its password is its administrator's business, never set here), be a role name as
// IsRoleName takes them, and not be the login running this (the store's owner can write).
bool GrantReaderLogin(QSqlDatabase& db, const CentralSettings& settings, const QString& login,
                      QString& error);
