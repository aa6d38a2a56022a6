#include "results/log_text.h"

#include <QVariant>
#include <QtEndian>

namespace {

// A log is at most a few megabytes; a length beyond this in the header is damage, and is not
// allocated.
constexpr quint32 MaxLogBytes = 256u * 1024u * 1024u;

QString damaged() {
    return QStringLiteral("(this log cannot be read back: its stored form is damaged)\n");
}

}  // namespace

QByteArray CompressLog(const QString& text) {
    return qCompress(text.toUtf8(), 9);
}

QByteArray ExpandLogBytes(const QByteArray& stored, bool* ok) {
    if (ok != nullptr) {
        *ok = true;
    }
    if (stored.isEmpty()) {
        return QByteArray();
    }
    if (stored.size() < 4) {
        if (ok != nullptr) {
            *ok = false;
        }
        return damaged().toUtf8();
    }
    const quint32 length = qFromBigEndian<quint32>(stored.constData());
    QByteArray utf8;
    if (length <= MaxLogBytes) {
        utf8 = qUncompress(stored);
    }
    // An empty text compresses to a header of zero and a short stream; anything else that comes
    // back empty, or of another length than its header says, did not expand.
    if (length > MaxLogBytes || quint32(utf8.size()) != length) {
        if (ok != nullptr) {
            *ok = false;
        }
        return damaged().toUtf8();
    }
    return utf8;
}

QString ExpandLog(const QByteArray& stored, bool* ok) {
    const QByteArray utf8 = ExpandLogBytes(stored, ok);
    return stored.isEmpty() ? QString() : QString::fromUtf8(utf8);
}

QString StoredLog(const QVariant& plain, const QVariant& compressed) {
    if (!compressed.isNull()) {
        return ExpandLog(compressed.toByteArray());
    }
    return plain.toString();
}
