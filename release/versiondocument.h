#ifndef VERSIONDOCUMENT_H
#define VERSIONDOCUMENT_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

// The version document (ReleaseFormat::versionDocumentPath()): which version
// the update server offers, and how the fleet takes it. updater-publish
// writes it, the version check reads it. Every key but "version" is
// optional; a document made with none of them behaves as it always did.
struct VersionDocument
{
    QString version;                       // empty when missing or not a JSON string

    // Freshness: the publisher raises the sequence with every publication;
    // a kiosk refuses a lower one than it has verified (a replay), and one
    // past its expiry (a freeze). -1 / invalid: not given.
    qint64 sequence = -1;
    QDateTime issued;
    QDateTime expires;

    // Staged rollout: the share of kiosks offered the release grows from
    // startPercent at start to 100 % at start + durationHours; paused holds
    // it at startPercent. A critical release skips the rollout.
    bool rolloutGiven = false;
    QDateTime rolloutStart;
    double rolloutStartPercent = 0;
    double rolloutHours = 0;
    bool rolloutPaused = false;
    bool critical = false;

    QString reportUrl;                     // "report": where outcome counts go; empty: none

    bool wellFormed = true;                // false when an optional key has the wrong type

    static VersionDocument fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    // A document without a usable version (no non-empty "."-component) is a
    // failed check, never an offer.
    bool hasUsableVersion() const;
    // Offered when usable and newer than the installed version
    // (compareVersions > 0).
    bool isNewerThan(const QString &installed) const;

    // The percentage of the fleet offered the release at now (UTC).
    double shareAt(const QDateTime &now) const;
    // A kiosk's place in this release's rollout, in [0, 1): the first 32
    // bits of SHA-256(seed || version) over 2^32. It differs per release, so
    // the same kiosks are not always first.
    static double position(const QByteArray &seed, const QString &version);
    // Whether a kiosk at position is offered the release at now.
    bool offeredTo(double position, const QDateTime &now) const;
};

#endif // VERSIONDOCUMENT_H
