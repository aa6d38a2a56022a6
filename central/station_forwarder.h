#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "central/forwarder.h"

class QSettings;

// The forwarder a station's program runs beside its recorder: the window and tarnwick-run start it
// alike, so a headless station's runs reach the line as the window's do.

// The forwarder for the store at `storePath` when the settings' [central] group names a server;
// none otherwise. Not started: the caller connects to its status first. A warning about the
// settings goes to standard error after `program`'s name.
std::unique_ptr<CentralForwarder> MakeStationForwarder(QSettings& settings,
                                                       const QString& storePath,
                                                       const char* program);

// What was still waiting when WaitUntilForwarded gave up.
struct ForwardWait {
    int pending = 0;  // finished runs of the store not on the server; -1 when it cannot be read
    ForwarderStatus status;
};

// Wakes the forwarder and waits, with the event loop running, until every finished run of the
// store at `storePath` is on the server, `bound` passed or `stop` says to give up. A run counts as
// sent only once the store marks it forwarded, which the forwarder does after the server
// committed it.
ForwardWait WaitUntilForwarded(CentralForwarder& forwarder, const QString& storePath,
                               std::chrono::milliseconds bound, const std::function<bool()>& stop);

// "2 runs not on the line's central store after 30 s (Central: server unreachable since 05:32
// (2 runs waiting)); they wait in PATH for the next program that forwards".
QString PendingRunsText(const ForwardWait& wait, std::chrono::milliseconds bound,
                        const QString& storePath);
