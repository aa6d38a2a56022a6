#include "platform/name_key.h"

QString NameKey(const QString& name) {
    return name.trimmed().normalized(QString::NormalizationForm_KC).toCaseFolded();
}

QString NameAsKept(const QString& name) {
    return name.trimmed().normalized(QString::NormalizationForm_C);
}

QString NameProblem(const QString& name, const QString& who, qsizetype maxLength) {
    const QString kept = NameAsKept(name);
    if (kept.isEmpty()) {
        return QStringLiteral("%1 is empty").arg(who);
    }
    if (kept.size() > maxLength) {
        return QStringLiteral("%1 has at most %2 characters").arg(who).arg(maxLength);
    }
    // An invisible character would make two names that look alike two people; a replacement
    // character means the name was not text when it arrived.
    for (const QChar c : kept) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
            c.isNonCharacter() || c == QChar::ReplacementCharacter) {
            return QStringLiteral("%1 has an invisible or control character (U+%2)")
                .arg(who, QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0'));
        }
    }
    return QString();
}
