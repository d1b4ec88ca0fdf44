#ifndef UPDATEMANIFEST_H
#define UPDATEMANIFEST_H

#include "release/filerecord.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// How a manifest fared when read or judged: ok, or the reason why not.
struct ManifestReadResult
{
    bool ok = false;
    bool wellTyped = false;                // every key present has its JSON type
    QString reason;
};

// The update manifest (ReleaseFormat::manifestPath()): the files of a release
// and where they lie. updater-publish writes it, the update run reads it.
class UpdateManifest
{
public:
    QString newVersion, server, testFile;
    QJsonArray delList, updateList;        // as given; an entry that is not a text is kept (its name reads as empty)
    QHash<QString, FileRecord> records;    // the optional "files" object
    // The optional "health" object: how long the new version's terminal must
    // keep running, and within how many starts, before the update is final.
    // stableSeconds 0 makes it final at once.
    static constexpr int kDefaultStableSeconds = 90;
    static constexpr int kDefaultAttempts = 3;
    int stableSeconds = kDefaultStableSeconds;
    int attempts = kDefaultAttempts;
    bool healthGiven = false;              // written back only when it was given

    // Replaces *manifest with what object says; a missing key reads as empty.
    // wellTyped false when a key has another JSON type ("a key has the wrong
    // type"): such a manifest cannot be trusted to describe a complete
    // update. ok false also when "files" is malformed (FileRecord::readAll's
    // reason), and then no record is kept. Keys that are present and well
    // typed are filled in even when the result is not ok.
    static ManifestReadResult read(const QJsonObject &object, UpdateManifest *manifest);
    // What updater-publish writes; "files" only when there are records.
    QJsonObject toJson() const;

    QStringList deletions() const;         // delList entries as names
    QStringList updates() const;           // updateList entries as names
    // The updater appends each name to the text of "server".
    QUrl fileUrl(const QString &name) const;

    // A signed manifest vouches for every byte it installs, and only for the
    // version that was offered: newversion must equal offeredVersion, every
    // updatelist entry must be a text, and the probe and every listed file
    // must have a record. Judges no types beyond that (wellTyped is true).
    ManifestReadResult checkSigned(const QString &offeredVersion) const;

    bool operator==(const UpdateManifest &other) const;
    bool operator!=(const UpdateManifest &other) const { return !(*this == other); }
};

#endif // UPDATEMANIFEST_H
