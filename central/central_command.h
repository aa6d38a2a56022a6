#pragma once

#include <QStringList>

class QSettings;
class QTextStream;

// The central store's commands of tarnwick-results, after "central" or "--central":
//   migrate                                   create the schema or bring it to the latest version
//   list [--station S] [--serial N] [--verdict V] [--since T] [--limit N]
//   yield [--station S] [--since T]           the line's figures and each station's
//   pareto [--station S] [--since T]          failing phases and suspect lines, counted
// The server is the one in `settings` (group "central"). Returns the exit status: 0 done, 1 the
// server failed, 2 bad arguments or no server configured.
int CentralCommand(const QStringList& args, QSettings& settings, QTextStream& out,
                   QTextStream& err);
