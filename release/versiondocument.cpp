/*
 * Reads and writes the version document's JSON, then turns its rollout fields into the share of
 * the fleet offered the release and a kiosk's fixed place in that share. fromJson fills every
 * field it can and gathers type and range faults into the single wellFormed flag rather than
 * stopping at the first one. toJson writes the optional keys only when they are set, so keys
 * absent on reading stay absent on writing. offeredTo joins shareAt with a position computed by
 * position().
 */
#include "release/versiondocument.h"

#include "crypto/sha256hasher.h"
#include "release/versioncompare.h"

#include <QStringList>

#include <cmath>

namespace {

QString versionKey()
{
    return QStringLiteral("version");
}

// RFC 3339 in UTC, as written ("2026-12-13T05:00:00Z"); invalid otherwise.
QDateTime readTime(const QJsonValue &value, bool *ok)
{
    // A missing key leaves ok untouched and gives an invalid time; a present value that is not a
    // string, or not an ISO date, clears ok.
    if (value.isUndefined())
        return QDateTime();
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODate);
    if (!value.isString() || !time.isValid())
        *ok = false;
    return time.toUTC();
}

QString writeTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

bool isNumber(const QJsonValue &value, double low, double high)
{
    return value.isDouble() && value.toDouble() >= low && value.toDouble() <= high;
}

} // namespace

VersionDocument VersionDocument::fromJson(const QJsonObject &object)
{
    VersionDocument document;
    const QJsonValue value = object.value(versionKey());
    if (value.isString())
        document.version = value.toString();

    bool ok = true;
    const QJsonValue sequence = object.value(QStringLiteral("sequence"));
    if (!sequence.isUndefined()) {
        // The value must be a whole number within the bounds; it is stored even when this fails,
        // and wellFormed reports the failure.
        ok = ok && isNumber(sequence, 0, 9007199254740991.0) && sequence.toDouble() == std::floor(sequence.toDouble());
        document.sequence = qint64(sequence.toDouble());
    }
    document.issued = readTime(object.value(QStringLiteral("issued")), &ok);
    document.expires = readTime(object.value(QStringLiteral("expires")), &ok);

    const QJsonValue rollout = object.value(QStringLiteral("rollout"));
    if (!rollout.isUndefined()) {
        const QJsonObject r = rollout.toObject();
        document.rolloutGiven = true;
        ok = ok && rollout.isObject();
        bool startOk = true;
        // A rollout that is not an object reads as an empty object, so its start is missing; a
        // missing or unreadable start makes the document malformed.
        document.rolloutStart = readTime(r.value(QStringLiteral("start")), &startOk);
        ok = ok && startOk && document.rolloutStart.isValid();
        const QJsonValue percent = r.value(QStringLiteral("startPercent"));
        const QJsonValue hours = r.value(QStringLiteral("durationHours"));
        const QJsonValue paused = r.value(QStringLiteral("paused"));
        ok = ok && (percent.isUndefined() || isNumber(percent, 0, 100)) && (hours.isUndefined() || isNumber(hours, 0, 1e6))
                && (paused.isUndefined() || paused.isBool());
        document.rolloutStartPercent = percent.toDouble();
        document.rolloutHours = hours.toDouble();
        document.rolloutPaused = paused.toBool();
    }
    const QJsonValue critical = object.value(QStringLiteral("critical"));
    ok = ok && (critical.isUndefined() || critical.isBool());
    document.critical = critical.toBool();
    const QJsonValue report = object.value(QStringLiteral("report"));
    ok = ok && (report.isUndefined() || report.isString());
    document.reportUrl = report.toString();
    document.wellFormed = ok;
    return document;
}

QJsonObject VersionDocument::toJson() const
{
    QJsonObject object{{versionKey(), version}};
    if (sequence >= 0)
        object.insert(QStringLiteral("sequence"), double(sequence));
    if (issued.isValid())
        object.insert(QStringLiteral("issued"), writeTime(issued));
    if (expires.isValid())
        object.insert(QStringLiteral("expires"), writeTime(expires));
    if (rolloutGiven) {
        object.insert(QStringLiteral("rollout"),
                      QJsonObject{{QStringLiteral("start"), writeTime(rolloutStart)},
                                  {QStringLiteral("startPercent"), rolloutStartPercent},
                                  {QStringLiteral("durationHours"), rolloutHours},
                                  {QStringLiteral("paused"), rolloutPaused}});
    }
    if (critical)
        object.insert(QStringLiteral("critical"), true);
    if (!reportUrl.isEmpty())
        object.insert(QStringLiteral("report"), reportUrl);
    return object;
}

bool VersionDocument::hasUsableVersion() const
{
    // A version made only of dots, such as "..", splits into nothing and is not usable.
    return !version.split(QLatin1Char('.'), Qt::SkipEmptyParts).isEmpty();
}

bool VersionDocument::isNewerThan(const QString &installed) const
{
    // Without a component the text compares as zeros, which a text component
    // such as "-1" would still rank below.
    return hasUsableVersion() && compareVersions(version, installed) > 0;
}

double VersionDocument::shareAt(const QDateTime &now) const
{
    // A critical release, or a document without a rollout, goes to the whole fleet. The start
    // check comes before the pause check, so a paused rollout that has not started yet offers 0.
    if (!rolloutGiven || critical)
        return 100;
    if (now < rolloutStart)
        return 0;
    if (rolloutPaused)
        return rolloutStartPercent;
    const double hours = rolloutStart.msecsTo(now) / 3600000.0;
    // A durationHours of 0 or less finishes the rollout at once. For example, with startPercent 10
    // and durationHours 24, six hours after start gives 10 + 90 × 6 / 24 = 32.5.
    if (rolloutHours <= 0 || hours >= rolloutHours)
        return 100;
    return rolloutStartPercent + (100 - rolloutStartPercent) * hours / rolloutHours;
}

double VersionDocument::position(const QByteArray &seed, const QString &version)
{
    Sha256Hasher hasher;
    hasher.addData(seed);
    hasher.addData(version.toUtf8());
    const QByteArray digest = hasher.result();
    // The first four digest bytes are read big-endian as one 32-bit number; dividing by 2^32 keeps
    // the result below 1.
    const quint32 first = (quint32(quint8(digest.at(0))) << 24) | (quint32(quint8(digest.at(1))) << 16)
            | (quint32(quint8(digest.at(2))) << 8) | quint32(quint8(digest.at(3)));
    return first / 4294967296.0;
}

bool VersionDocument::offeredTo(double position, const QDateTime &now) const
{
    // The comparison is strict. A share of 0 offers no kiosk, and 100 offers every kiosk because
    // position × 100 stays below 100. At 32.5, a kiosk at 0.3 (30) is offered.
    return position * 100 < shareAt(now);
}
