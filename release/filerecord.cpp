/*
 * Reads and writes the per-file size and SHA-256 records of the manifest's "files" object. readAll
 * checks entries one by one and stops at the first bad one with its reason. Entries read before
 * such a refusal stay in the hash. toJson writes one record back in the shape readAll reads.
 */
#include "release/filerecord.h"

#include <cmath>

namespace {

// Doubles hold every integer up to here exactly.
const double kMaxExactInteger = 9007199254740992.0;

// Stores why only when the caller passed a reason pointer, and always yields false, so callers can
// return it directly.
bool refuse(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return false;
}

} // namespace

QJsonObject FileRecord::toJson() const
{
    // The size is written as a JSON number, which readAll accepts back for sizes up to 2^53.
    return QJsonObject{{QStringLiteral("size"), size}, {QStringLiteral("sha256"), sha256}};
}

bool FileRecord::isSha256Hex(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        // Only lowercase hex digits pass, so the same hash in uppercase is refused.
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

bool FileRecord::readAll(const QJsonObject &manifest, QHash<QString, FileRecord> *records, QString *reason)
{
    // Cleared first, so a manifest without "files" yields an empty hash rather than the caller's
    // old records.
    records->clear();
    const QJsonValue files = manifest.value(QLatin1String("files"));
    if (files.isUndefined())
        return true;
    if (!files.isObject())
        return refuse(reason, QStringLiteral("\"files\" is not an object"));
    const QJsonObject object = files.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QJsonValue size = entry.value(QLatin1String("size"));
        const QJsonValue sha256 = entry.value(QLatin1String("sha256"));
        // A non-object entry converts to an empty object, whose size and sha256 are undefined, so
        // it also fails the other two tests.
        if (!it.value().isObject() || !size.isDouble() || !sha256.isString())
            return refuse(reason, QStringLiteral("record of %1 incomplete").arg(it.key()));
        const double bytes = size.toDouble();
        // Refuses negative, fractional and over-large sizes, such as -1, 12.5 or 1e20.
        if (bytes < 0 || bytes > kMaxExactInteger || std::floor(bytes) != bytes)
            return refuse(reason, QStringLiteral("record of %1: size is not a byte count").arg(it.key()));
        if (!isSha256Hex(sha256.toString()))
            return refuse(reason, QStringLiteral("record of %1: sha256 is not 64 lowercase hex digits").arg(it.key()));
        FileRecord record;
        record.size = static_cast<qint64>(bytes);
        record.sha256 = sha256.toString();
        records->insert(it.key(), record);
    }
    return true;
}
