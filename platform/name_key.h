#pragma once

#include <QString>

// The key under which a person's name is the same name: trimmed, NFKC-normalised and case-folded,
// so "alice", "ALICE" and a full-width "ａｌｉｃｅ" are one person. The accounts match by it, and
// the record's check compares names by it; the name as shown stays as it was typed.
QString NameKey(const QString& name);

// The name as it is kept and shown: trimmed and NFC-normalised, otherwise as typed.
QString NameAsKept(const QString& name);

// Why `name` cannot be a person's name in the record (empty, invisible or control characters,
// longer than `maxLength`), or empty when it can. `who` starts the sentence ("an engineer's name").
QString NameProblem(const QString& name, const QString& who, qsizetype maxLength);
