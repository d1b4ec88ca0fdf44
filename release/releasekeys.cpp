/*
 * Parses and writes the keys document, and splits and builds signature-file text. fromJson never
 * fails outright. It collects every entry and lowers wellFormed on any flaw, so callers must check
 * that flag before using the list.
 */
#include "release/releasekeys.h"

#include <QJsonArray>

ReleaseKeys ReleaseKeys::fromJson(const QJsonObject &object)
{
    ReleaseKeys keys;
    const QJsonValue sequence = object.value(QStringLiteral("sequence"));
    // sequence must be a non-negative number and keys must be an array. A fractional sequence such
    // as 3.7 passes here and is truncated to 3 below.
    keys.wellFormed = sequence.isDouble() && sequence.toDouble() >= 0 && object.value(QStringLiteral("keys")).isArray();
    keys.sequence = qint64(sequence.toDouble());
    const QJsonArray list = object.value(QStringLiteral("keys")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject entry = value.toObject();
        Entry key;
        key.id = entry.value(QStringLiteral("id")).toString();
        key.key = entry.value(QStringLiteral("key")).toString();
        const QJsonValue expires = entry.value(QStringLiteral("expires"));
        // An absent expires gives an invalid date, which means the key never expires. A present
        // value that is not an ISO 8601 string also gives an invalid date, but it lowers
        // wellFormed.
        key.expires = QDateTime::fromString(expires.toString(), Qt::ISODate).toUTC();
        // Ids may not contain a space, because a signature file separates the id from the
        // signature with one.
        if (key.id.isEmpty() || key.id.contains(QLatin1Char(' ')) || key.key.isEmpty()
            || (!expires.isUndefined() && !key.expires.isValid()))
            keys.wellFormed = false;
        // Flawed entries are still appended, and duplicate ids are kept. find returns the first
        // match.
        keys.keys << key;
    }
    return keys;
}

QJsonObject ReleaseKeys::toJson() const
{
    QJsonArray list;
    for (const Entry &key : keys) {
        QJsonObject entry{{QStringLiteral("id"), key.id}, {QStringLiteral("key"), key.key}};
        if (key.expires.isValid())
            entry.insert(QStringLiteral("expires"), key.expires.toUTC().toString(Qt::ISODate));
        list << entry;
    }
    return QJsonObject{{QStringLiteral("sequence"), double(sequence)}, {QStringLiteral("keys"), list}};
}

const ReleaseKeys::Entry *ReleaseKeys::find(const QString &id) const
{
    for (const Entry &key : keys) {
        if (key.id == id)
            return &key;
    }
    return nullptr;
}

bool ReleaseKeys::splitSignature(const QByteArray &text, QString *id, QByteArray *signature)
{
    // simplified trims and collapses whitespace, so "id  sig\n" gives exactly two fields. An empty
    // text gives one empty field, which is refused.
    const QList<QByteArray> fields = text.simplified().split(' ');
    if (fields.size() == 1 && !fields.first().isEmpty()) {
        id->clear();
        *signature = fields.first();
        return true;
    }
    if (fields.size() == 2) {
        *id = QString::fromUtf8(fields.first());
        *signature = fields.last();
        return true;
    }
    return false;
}

QByteArray ReleaseKeys::signatureText(const QString &id, const QByteArray &signatureBase64)
{
    // The inverse of splitSignature: "sig\n" for the root key, "id sig\n" for a listed key.
    return (id.isEmpty() ? QByteArray() : id.toUtf8() + ' ') + signatureBase64 + '\n';
}
