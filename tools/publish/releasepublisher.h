#ifndef RELEASEPUBLISHER_H
#define RELEASEPUBLISHER_H

#include <QDateTime>
#include <QString>
#include <QStringList>

// The operator's side of a release: keys, and the tree an nginx serves.
// Knows no widgets; the command-line tool only passes its arguments on.
struct VersionDocument;

class ReleasePublisher
{
public:
    struct KeygenResult {
        bool ok = false;
        QString reason;
        QString publicKeyBase64;   // for UPDATER_PUBLIC_KEY
    };

    struct ReleaseOptions {
        QString fromDir;           // the release the kiosks have
        QString toDir;             // the release to publish
        QString version;
        QString server;            // the manifest's "server": URL of the files' folder
        QString outDir;
        QString secretKeyFile;     // empty: documents unsigned
        QString probe;             // a name in toDir; empty: one is generated
        // The trial of the new version on each kiosk ("health"); -1: the
        // updater's defaults. stableSeconds 0 turns the trial off.
        int stableSeconds = -1;
        int attempts = -1;
        // The version document's rollout, freshness and report keys.
        QDateTime rolloutStart;    // invalid: no rollout
        double rolloutPercent = 0;
        double rolloutHours = 0;
        bool critical = false;
        int expiresDays = 0;       // 0: no expiry
        QString reportUrl;
        QString keyId;             // the release key of secretKeyFile; empty: it is the root
    };

    struct KeysOptions {
        QString outDir;
        QString rootKeyFile;       // the root's secret key: it signs keys.json
        QString id;
        QString keyFile;           // add: the release key's secret key (its public half is listed)
        int expiresDays = 0;       // add: days until it expires (negative: already expired); 0: never
        bool revoke = false;       // drop the key: documents it signs are refused from now on
    };
    struct KeysResult {
        bool ok = false;
        QString reason;
        qint64 sequence = 0;
    };

    struct RolloutOptions {
        QString outDir;
        QString secretKeyFile;
        bool pause = false;
        bool resume = false;
        double percent = -1;       // the new startPercent; -1: unchanged
        QString keyId;
    };
    struct RolloutResult {
        bool ok = false;
        QString reason;
        double share = 0;          // of the fleet offered now
        qint64 sequence = 0;
    };

    struct ReleaseResult {
        bool ok = false;
        QString reason;
        QStringList updateList;
        QStringList delList;
        QString testFile;
        int unchanged = 0;
        qint64 downloadBytes = 0;  // update list and probe
        bool signedRelease = false;
        QString summary() const;
    };

    // A new Ed25519 secret key as PKCS#8 PEM, readable by its owner only;
    // an existing file is never replaced.
    static KeygenResult keygen(const QString &secretKeyFile);
    static ReleaseResult release(const ReleaseOptions &options);
    // Pauses, resumes or resets the start of a published rollout: re-signs
    // the version document only, with a raised sequence.
    static RolloutResult rollout(const RolloutOptions &options);
    // Lists a release key in keys.json, or drops it, signed by the root.
    static KeysResult keys(const KeysOptions &options);

    static void stampVersionDocument(VersionDocument *document, const QString &versionPath, int expiresDays);

    // The probe's name when the tool makes one.
    static QString generatedProbeName();
    // Larger files are not secret keys.
    static constexpr qint64 kMaxSecretKeyFile = 16 * 1024;
};

#endif // RELEASEPUBLISHER_H
