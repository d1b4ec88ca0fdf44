#ifndef UPDATEHISTORY_H
#define UPDATEHISTORY_H

#include <QDateTime>
#include <QJsonObject>
#include <QString>

struct RunResult;
struct TrialResult;

// The outcome history: "updatehistory.jsonl" beside the executable, one
// compact JSON object per line (UTF-8), a line for every run and for every
// later verdict on an update (its trial passed, it was rolled back, an offer
// was blocked). Only the updater writes it; operators and later features
// read it. Like the log, it starts afresh once past 1 MiB.
//
//   {"time":"2026-12-13T06:23:27.512Z","from":"1.0.0","to":"2.0.0",
//    "outcome":"updated","bytes":5243213,"durationMs":8120,"stagingMs":6874}
class UpdateHistory
{
public:
    enum Outcome {
        UpToDate,
        Postponed,
        Failed,
        Abandoned,
        CheckFailed,
        Updated,
        TrialPassed,
        RolledBack,
        BlockedOffer,
    };

    struct Line {
        QDateTime time;            // when the outcome came; written as UTC
        QString from;              // the installed version; empty: unknown (null)
        QString to;                // the version offered or tried; empty: unknown (null)
        Outcome outcome = Failed;
        QString reason;            // empty: none, and no "reason" key
        qint64 bytes = 0;          // downloaded
        qint64 durationMs = 0;
        qint64 stagingMs = -1;     // negative: no files were staged, no "stagingMs" key
    };

    // "updatehistory.jsonl" beside the executable; empty without an
    // application object.
    static QString defaultPath();

    // Writes to path, or to defaultPath() when path is empty.
    explicit UpdateHistory(const QString &path = QString());
    QString path() const;

    // One line each; false when the file could not be written.
    bool append(const Line &line) const;
    bool appendRun(const RunResult &result) const;
    // Verdicts that come after a run, dated now.
    bool appendTrialPassed(const QString &from, const QString &to, const QString &reason,
                           qint64 durationMs) const;
    // How a trial ended, as the verdict it is.
    bool appendTrial(const TrialResult &result) const;
    bool appendRolledBack(const QString &from, const QString &to, const QString &reason,
                          qint64 durationMs) const;
    bool appendBlockedOffer(const QString &from, const QString &to, const QString &reason,
                            qint64 durationMs) const;

    // The line of a finished run: dated at its start plus its duration.
    static Line lineFor(const RunResult &result);
    static Line verdict(Outcome outcome, const QString &from, const QString &to,
                        const QString &reason, qint64 durationMs);
    static QJsonObject toJson(const Line &line);
    // "up-to-date", "postponed", "failed", "abandoned", "check-failed",
    // "updated", "trial-passed", "rolled-back", "blocked-offer".
    static QString outcomeName(Outcome outcome);

    // Appends line to the file at path as one compact line, in a single
    // write, synced to the disk. A last line cut short by an earlier crash is
    // left as it is and the new line starts on a line of its own. The file
    // is started afresh when past 1 MiB.
    static bool append(const QString &path, const QJsonObject &line);

private:
    QString m_path;
};

#endif // UPDATEHISTORY_H
