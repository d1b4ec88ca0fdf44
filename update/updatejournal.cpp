/*
 * Turns the journal into compact JSON and back, and writes it to the disk. The JSON holds both
 * versions, a state of "committed" or "applying", the changes as name and op pairs, the created
 * folders and, only on trial, a trial object. fromJson() rejects the whole journal for an unknown
 * op or an empty name, and fills the caller's journal only on success. write() goes through
 * journal.new in the scratch folder, each step flushed, so that a crash leaves the earlier journal
 * or the new one whole.
 */
#include "update/updatejournal.h"

#include "util/filereplace.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Replace falls through to the last return, so any value outside the enum is written as "replace".
const char *operationName(UpdateJournal::Operation operation)
{
    switch (operation) {
    case UpdateJournal::Delete:
        return "delete";
    case UpdateJournal::Add:
        return "add";
    case UpdateJournal::Replace:
        break;
    }
    return "replace";
}

} // namespace

QByteArray UpdateJournal::toJson() const
{
    QJsonArray list;
    for (const Change &change : changes)
        list.append(QJsonObject{{QStringLiteral("name"), change.name},
                                {QStringLiteral("op"), QLatin1String(operationName(change.operation))}});
    QJsonObject object{{QStringLiteral("newversion"), newVersion},
                       {QStringLiteral("oldversion"), oldVersion},
                       {QStringLiteral("state"), committed ? QStringLiteral("committed") : QStringLiteral("applying")},
                       {QStringLiteral("changes"), list},
                       {QStringLiteral("createddirs"), QJsonArray::fromStringList(createdDirs)}};
    // Without a trial the key is absent, which fromJson() reads as no trial.
    if (trial) {
        object.insert(QStringLiteral("trial"),
                      QJsonObject{{QStringLiteral("stableSeconds"), stableSeconds},
                                  {QStringLiteral("attemptsLeft"), attemptsLeft},
                                  {QStringLiteral("manifestSha256"), manifestSha256},
                                  {QStringLiteral("committedAt"), double(committedAtMs)}});
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool UpdateJournal::fromJson(const QByteArray &json, UpdateJournal *journal)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // On a parse error or a non-object document the caller's journal is left unchanged.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    UpdateJournal result;
    result.newVersion = object.value(QStringLiteral("newversion")).toString();
    result.oldVersion = object.value(QStringLiteral("oldversion")).toString();
    // Any state other than "committed", a missing one included, reads as still applying.
    result.committed = object.value(QStringLiteral("state")).toString() == QLatin1String("committed");
    const QJsonArray list = object.value(QStringLiteral("changes")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject entry = value.toObject();
        Change change;
        change.name = entry.value(QStringLiteral("name")).toString();
        const QString op = entry.value(QStringLiteral("op")).toString();
        // An unknown op fails the whole read, so recovery reports the journal unreadable instead
        // of undoing only part of it.
        if (op == QLatin1String("delete"))
            change.operation = Delete;
        else if (op == QLatin1String("add"))
            change.operation = Add;
        else if (op == QLatin1String("replace"))
            change.operation = Replace;
        else
            return false;
        if (change.name.isEmpty())
            return false;
        result.changes.append(change);
    }
    const QJsonArray dirs = object.value(QStringLiteral("createddirs")).toArray();
    // Folder names are not checked here; a non-string entry becomes an empty string.
    for (const QJsonValue &value : dirs)
        result.createdDirs.append(value.toString());
    const QJsonObject trial = object.value(QStringLiteral("trial")).toObject();
    if (!trial.isEmpty()) {
        result.trial = true;
        // A trial read back lasts at least one second; attempts left cannot go below zero.
        result.stableSeconds = qMax(1, trial.value(QStringLiteral("stableSeconds")).toInt());
        result.attemptsLeft = qMax(0, trial.value(QStringLiteral("attemptsLeft")).toInt());
        result.manifestSha256 = trial.value(QStringLiteral("manifestSha256")).toString();
        result.committedAtMs = qint64(trial.value(QStringLiteral("committedAt")).toDouble());
    }
    *journal = result;
    return true;
}

bool UpdateJournal::write(const QString &path, const QString &scratchDir, QString *reason) const
{
    // The scratch folder lies on the same file system as the journal, so the rename stays within
    // one file system; a leftover journal.new is removed first.
    const QString scratch = scratchDir + QStringLiteral("/journal.new");
    QFile::remove(scratch);
    QFile file(scratch);
    const QByteArray json = toJson();
    // A short write counts as a failure and removes the scratch file.
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.flush()) {
        if (reason)
            *reason = QStringLiteral("cannot write %1: %2").arg(scratch, file.errorString());
        file.remove();
        return false;
    }
    file.close();
    // The bytes are flushed before the rename so that the renamed file is whole; the folder is
    // flushed afterwards so that the rename itself lasts, and that result is ignored.
    if (!syncToDisk(scratch) || !replaceFile(scratch, path, reason)) {
        QFile::remove(scratch);
        return false;
    }
    syncToDisk(QFileInfo(path).absolutePath());
    return true;
}
