#ifndef PREFERENCES_H
#define PREFERENCES_H

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

// The installed terminal's version, kept in the user's settings store.
class Preferences : public QObject
{
    Q_OBJECT

public:
    explicit Preferences(QObject *parent = nullptr);
    ~Preferences() override;

    static Preferences *instance();
    static void destroyInstance();

    QString getVersion();
    void setVersion(const QString &version);

    // Releases whose new version did not run and was rolled back: by version
    // and SHA-256 of the manifest, never installed again.
    bool isBlocked(const QString &version, const QString &manifestSha256);
    void block(const QString &version, const QString &manifestSha256);
    bool hasBlocked(const QString &version);

    // The highest sequence of a verified version document (-1: none yet),
    // and the latest issue time seen (invalid: none).
    qint64 verifiedSequence();
    void setVerifiedSequence(qint64 sequence);
    QDateTime latestIssued();
    void setLatestIssued(const QDateTime &issued);
    // 128 random bits drawn once and kept: this kiosk's place in rollouts.
    // Never sent anywhere.
    QByteArray rolloutSeed();
    // The highest sequence of a verified keys.json (-1: none yet).
    qint64 keysSequence();
    void setKeysSequence(qint64 sequence);

    // The server's push-back: no version check before this time (UTC);
    // invalid when none was stored.
    QDateTime notBefore();
    void setNotBefore(const QDateTime &time);

    // Where the outcome of an update on trial is reported, kept for a trial
    // that goes on at a later start; empty: none.
    QString reportUrl();
    void setReportUrl(const QString &url);

private:
    static Preferences *s_instance;
};

#endif // PREFERENCES_H
