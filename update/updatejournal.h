#ifndef UPDATEJOURNAL_H
#define UPDATEJOURNAL_H

#include <QList>
#include <QString>
#include <QStringList>

// The record of a commit, written to the disk before its first change so
// that a later start can undo or finish it. Names are relative to the
// installation directory, with "/" separators.
class UpdateJournal
{
public:
    enum Operation { Delete, Replace, Add };
    struct Change {
        QString name;
        Operation operation = Replace;
    };

    QString newVersion;
    QString oldVersion;
    bool committed = false;      // the version is stored; only cleaning up is left
    QList<Change> changes;       // in the order they are applied
    QStringList createdDirs;     // parents first

    // A committed update on trial: the backup stays until the new version
    // has kept running for stableSeconds; each start of its terminal uses
    // one attempt, written down before the start.
    bool trial = false;
    int stableSeconds = 0;
    int attemptsLeft = 0;
    QString manifestSha256;      // which release this is, to block it when it fails
    qint64 committedAtMs = 0;    // since the epoch, UTC

    QByteArray toJson() const;
    static bool fromJson(const QByteArray &json, UpdateJournal *journal);

    // Writes through a temporary file in scratchDir (same file system) and a
    // rename, each flushed, so that the journal is either whole or absent.
    // Returns false if it could not.
    bool write(const QString &path, const QString &scratchDir, QString *reason) const;
};

#endif // UPDATEJOURNAL_H
