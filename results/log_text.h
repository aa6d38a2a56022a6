#pragma once

#include <QByteArray>
#include <QString>

class QVariant;

// Log text as the stores keep it: the text's UTF-8 compressed with zlib (Qt's qCompress form: its
// length as four big-endian bytes, then the zlib stream). A run's logs are most of what a run
// weighs in a store, and they repeat themselves run after run, so they shrink to a small part of
// their size. Every writer stores logs through CompressLog and every reader gets them back through
// ExpandLog (or StoredLog), so callers only ever see plain text.

QByteArray CompressLog(const QString& text);

// The text CompressLog was given. Bytes that are not such a form (damaged in the store) give a
// one-line note saying so instead of the log, and `ok` (when given) false; nothing is thrown.
QString ExpandLog(const QByteArray& stored, bool* ok = nullptr);

// ExpandLog's text as the UTF-8 bytes that were compressed, not checked as UTF-8 (the damage note
// in UTF-8 for a damaged form): for a reader that hashes the bytes without making a QString.
QByteArray ExpandLogBytes(const QByteArray& stored, bool* ok = nullptr);

// A log from its two columns: the compressed one when it holds a value, else the plain text column,
// where runs recorded before the logs were compressed keep theirs.
QString StoredLog(const QVariant& plain, const QVariant& compressed);
