/*
 * Keeps a JSON sidecar at m_path that records which parts of a partly downloaded file are
 * complete, tagged with the URL, file size and validator. write replaces the sidecar whole. read
 * returns the parts only while all three tags still match the caller's URL and size and
 * m_validator. A validator must be set, at construction or through setValidator, before read keeps
 * anything.
 */
#include "net/resumerecord.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>

ResumeRecord::ResumeRecord(const QString &path, const QString &validator)
    : m_path(path)
    , m_validator(validator)
{
}

void ResumeRecord::setValidator(const QString &validator)
{
    m_validator = validator;
}

ResumeRecord::Kept ResumeRecord::read(const QUrl &url, qint64 fileSize, int partCount) const
{
    Kept kept;
    // Without a validator the sidecar cannot be tied to these bytes, so nothing is kept.
    if (m_validator.isEmpty()) {
        kept.reason = QStringLiteral("no validator");
        return kept;
    }
    QFile sidecar(m_path);
    if (!sidecar.open(QIODevice::ReadOnly)) {
        kept.reason = QStringLiteral("cannot open %1: %2").arg(m_path, sidecar.errorString());
        return kept;
    }
    // The size is checked before readAll, so an oversized file is never loaded.
    if (sidecar.size() > kMaxSidecarSize) {
        kept.reason = QStringLiteral("%1 has %2 bytes").arg(m_path).arg(sidecar.size());
        return kept;
    }
    // JSON that does not parse, or is not an object, gives an empty object, and its missing keys
    // then fail the comparison below.
    const QJsonObject state = QJsonDocument::fromJson(sidecar.readAll()).object();
    sidecar.close();
    // The size defaults to -1, so a sidecar without a size never matches a non-negative byte
    // count.
    if (state.value(QStringLiteral("url")).toString() != url.toString()
        || state.value(QStringLiteral("size")).toDouble(-1) != double(fileSize)
        || state.value(QStringLiteral("validator")).toString() != m_validator) {
        kept.reason = QStringLiteral("%1 records other bytes").arg(m_path);
        return kept;
    }
    const QJsonArray parts = state.value(QStringLiteral("parts")).toArray();
    for (const QJsonValue &value : parts) {
        // Non-integer entries become -1 and are skipped, as are numbers at or beyond partCount.
        // Duplicates are kept as recorded.
        const int index = value.toInt(-1);
        if (index >= 0 && index < partCount)
            kept.parts.append(index);
    }
    kept.ok = true;
    return kept;
}

bool ResumeRecord::write(const QUrl &url, qint64 fileSize, const QSet<int> &parts, QString *reason) const
{
    QJsonArray list;
    for (int index : parts)
        list.append(index);
    const QJsonObject state{{QStringLiteral("url"), url.toString()}, {QStringLiteral("size"), double(fileSize)},
                            {QStringLiteral("validator"), m_validator}, {QStringLiteral("parts"), list}};
    // QSaveFile replaces m_path only on commit, so a failed write leaves the previous sidecar in
    // place.
    QSaveFile sidecar(m_path);
    if (sidecar.open(QIODevice::WriteOnly)) {
        sidecar.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
        if (sidecar.commit())
            return true;
    }
    if (reason)
        *reason = QStringLiteral("cannot write %1: %2").arg(m_path, sidecar.errorString());
    return false;
}

void ResumeRecord::remove() const
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}
