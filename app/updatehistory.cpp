/*
 * Records each finished update run, and each later verdict on an update, as one line of the
 * outcome history file. lineFor, verdict and appendTrial turn a RunResult, a TrialResult or
 * explicit values into a Line. toJson turns the Line into a QJsonObject, and the static append
 * writes it through serializeLine, which puts the keys in a fixed reading order because
 * QJsonObject sorts them. Each write goes through openCappedFile, so a file past the cap is
 * deleted and restarted. A line left without its end by an earlier cut-short write is kept, and
 * the new line starts after a newline.
 */
#include "app/updatehistory.h"

#include "update/updatetrial.h"

#include "app/cappedfile.h"
#include "update/runresult.h"
#include "util/filereplace.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The keys an operator reads first come first; any others follow.
const char *const kKeyOrder[] = {"time", "from", "to", "outcome", "reason", "bytes", "durationMs", "stagingMs"};

// Serializes one JSON value compactly; for example the string 1.0.0 becomes ["1.0.0"], and
// dropping the first and last byte leaves "1.0.0" with its quotes and escapes.
QByteArray compactJson(const QJsonValue &value)
{
    // QJsonDocument writes only objects and arrays: a one-element array, its
    // brackets taken off.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// QJsonObject keeps its keys sorted; a line in reading order is written by hand.
QByteArray serializeLine(const QJsonObject &line)
{
    // Known keys come first, in kKeyOrder order and only when present; a verdict without reason or
    // stagingMs gives time, from, to, outcome, bytes, durationMs.
    QStringList keys;
    for (const char *key : kKeyOrder) {
        if (line.contains(QLatin1String(key)))
            keys << QLatin1String(key);
    }
    // Any other key follows in QJsonObject's sorted order.
    for (const QString &key : line.keys()) {
        if (!keys.contains(key))
            keys << key;
    }
    QByteArray out = "{";
    for (const QString &key : keys) {
        // Before the first pair only the brace is there, so every later pair is preceded by a
        // comma.
        if (out.size() > 1)
            out += ',';
        // The key goes through compactJson too, so it is quoted and escaped like any JSON string.
        out += compactJson(key) + ':' + compactJson(line.value(key));
    }
    out += "}\n";
    return out;
}

QJsonValue versionValue(const QString &version)
{
    // An unknown version is written as JSON null rather than as an empty string.
    return version.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(version);
}

UpdateHistory::Outcome outcomeOf(RunResult::Outcome outcome)
{
    switch (outcome) {
    case RunResult::UpToDate:
        return UpdateHistory::UpToDate;
    case RunResult::CheckFailed:
        return UpdateHistory::CheckFailed;
    case RunResult::Postponed:
        return UpdateHistory::Postponed;
    case RunResult::Updated:
        return UpdateHistory::Updated;
    case RunResult::Failed:
        return UpdateHistory::Failed;
    case RunResult::Abandoned:
        return UpdateHistory::Abandoned;
    }
    // A value outside the enum is recorded as failed.
    return UpdateHistory::Failed;
}

// Both an applied update and one whose entry or commit failed (NotApplied)
// got as far as the end of the staging.
bool filesStaged(const RunResult &result)
{
    // A stagingMs above zero also counts, which covers any other outcome that got past staging.
    return result.outcome == RunResult::Updated || result.failure == RunResult::NotApplied
            || result.stagingMs > 0;
}

} // namespace

QString UpdateHistory::defaultPath()
{
    // Without an application object the directory is unknown, and the resulting empty path makes
    // every append return false.
    if (!QCoreApplication::instance())
        return QString();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("updatehistory.jsonl"));
}

UpdateHistory::UpdateHistory(const QString &path)
    : m_path(path.isEmpty() ? defaultPath() : path)
{
}

QString UpdateHistory::path() const
{
    return m_path;
}

bool UpdateHistory::append(const Line &line) const
{
    return append(m_path, toJson(line));
}

bool UpdateHistory::appendRun(const RunResult &result) const
{
    return append(lineFor(result));
}

bool UpdateHistory::appendTrialPassed(const QString &from, const QString &to, const QString &reason,
                                      qint64 durationMs) const
{
    return append(verdict(TrialPassed, from, to, reason, durationMs));
}

bool UpdateHistory::appendTrial(const TrialResult &result) const
{
    // Passed carries no reason, and RolledBack and Degraded get fixed reasons. Failed, and any
    // value not listed, is written as failed with the trial's own reason.
    switch (result.outcome) {
    case TrialResult::Passed:
        return appendTrialPassed(result.previousVersion, result.version, QString(), result.durationMs);
    case TrialResult::RolledBack:
        return appendRolledBack(result.previousVersion, result.version,
                                QStringLiteral("the new version did not keep running"), result.durationMs);
    case TrialResult::Degraded:
        return appendRolledBack(result.previousVersion, result.version,
                                QStringLiteral("the restored version does not run either"), result.durationMs);
    case TrialResult::Failed:
        break;
    }
    return append(verdict(Failed, result.previousVersion, result.version, result.reason, result.durationMs));
}

bool UpdateHistory::appendRolledBack(const QString &from, const QString &to, const QString &reason,
                                     qint64 durationMs) const
{
    return append(verdict(RolledBack, from, to, reason, durationMs));
}

bool UpdateHistory::appendBlockedOffer(const QString &from, const QString &to, const QString &reason,
                                       qint64 durationMs) const
{
    return append(verdict(BlockedOffer, from, to, reason, durationMs));
}

UpdateHistory::Line UpdateHistory::lineFor(const RunResult &result)
{
    Line line;
    // A run started at 06:23:19.392 UTC that lasted 8120 ms is dated 06:23:27.512; a run without a
    // valid start is dated now.
    line.time = result.startedAt.isValid() ? result.startedAt.addMSecs(result.durationMs)
                                           : QDateTime::currentDateTimeUtc();
    line.from = result.installedVersion;
    line.to = result.offeredVersion;
    // A blocked offer is recorded as blocked-offer whatever the run's own outcome was.
    line.outcome = result.blockedOffer ? BlockedOffer : outcomeOf(result.outcome);
    line.reason = result.reason;
    line.bytes = result.bytesDownloaded;
    line.durationMs = result.durationMs;
    // The value -1 keeps the stagingMs key out for runs that staged no files.
    line.stagingMs = filesStaged(result) ? result.stagingMs : -1;
    return line;
}

UpdateHistory::Line UpdateHistory::verdict(Outcome outcome, const QString &from, const QString &to,
                                           const QString &reason, qint64 durationMs)
{
    // Here bytes stays 0 and stagingMs stays -1, so a verdict line has bytes 0 and no stagingMs
    // key.
    Line line;
    line.time = QDateTime::currentDateTimeUtc();
    line.from = from;
    line.to = to;
    line.outcome = outcome;
    line.reason = reason;
    line.durationMs = durationMs;
    return line;
}

QJsonObject UpdateHistory::toJson(const Line &line)
{
    QJsonObject object;
    // The time is converted to UTC first, so it ends in Z whatever zone line.time carries.
    object.insert(QStringLiteral("time"), line.time.toUTC().toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("from"), versionValue(line.from));
    object.insert(QStringLiteral("to"), versionValue(line.to));
    object.insert(QStringLiteral("outcome"), outcomeName(line.outcome));
    if (!line.reason.isEmpty())
        object.insert(QStringLiteral("reason"), line.reason);
    object.insert(QStringLiteral("bytes"), line.bytes);
    object.insert(QStringLiteral("durationMs"), line.durationMs);
    if (line.stagingMs >= 0)
        object.insert(QStringLiteral("stagingMs"), line.stagingMs);
    return object;
}

QString UpdateHistory::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case UpToDate:
        return QStringLiteral("up-to-date");
    case Postponed:
        return QStringLiteral("postponed");
    case Failed:
        return QStringLiteral("failed");
    case Abandoned:
        return QStringLiteral("abandoned");
    case CheckFailed:
        return QStringLiteral("check-failed");
    case Updated:
        return QStringLiteral("updated");
    case TrialPassed:
        return QStringLiteral("trial-passed");
    case RolledBack:
        return QStringLiteral("rolled-back");
    case BlockedOffer:
        return QStringLiteral("blocked-offer");
    }
    return QStringLiteral("failed");
}

bool UpdateHistory::append(const QString &path, const QJsonObject &line)
{
    if (path.isEmpty())
        return false;
    QByteArray bytes = serializeLine(line);
    QFile file(path);
    // ReadWrite lets the last byte be read back, and Unbuffered passes the line to the system in
    // one write call.
    if (!openCappedFile(&file, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        qWarning() << "history:: cannot open" << path << file.errorString();
        return false;
    }
    // A write cut short (power loss, full disk) leaves a last line without
    // its end; the new line must not be glued to it.
    char last = '\n';
    // An empty file, or a failed seek or read, is treated as ending in a newline.
    if (file.size() > 0 && !(file.seek(file.size() - 1) && file.getChar(&last)))
        last = '\n';
    if (last != '\n')
        bytes.prepend('\n');
    // Append mode writes at the end whatever was read: one write of the whole line.
    const bool written = file.write(bytes) == bytes.size();
    // The file is closed before syncToDisk, which is given the path rather than this handle.
    file.close();
    if (!written) {
        qWarning() << "history:: cannot write" << path;
        return false;
    }
    syncToDisk(path);
    return true;
}
