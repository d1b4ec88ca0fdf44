#ifndef UPDATERUN_H
#define UPDATERUN_H

#include "net/requtil.h"
#include "release/releasekey.h"
#include "release/updatemanifest.h"
#include "update/runresult.h"

#include <QMap>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class Preferences;
class UpdateTransaction;

// One update run as a job, from the version check to its end: check the
// server's version, offer a newer one, and on the user's accept stop the
// terminal, read and judge the manifest, stage the probe and every file,
// and commit (or put everything back). It knows no windows: whoever shows
// the run connects to its signals and passes the user's answers on. It ends
// with exactly one finished().
class UpdateRun : public QObject
{
    Q_OBJECT

public:
    struct Settings {
        QString server;              // http(s)://host[:port], or a bare host[:port] (http)
        QString installDir;          // absolute, resolved once by the caller
        ReleaseKey releaseKey;       // none: releases are not verified
        Preferences *versions = nullptr;   // where the installed version is kept
    };

    explicit UpdateRun(const Settings &settings, QObject *parent = nullptr);
    ~UpdateRun() override;

    // The version check; offered() or ended() follows. Only the first call
    // does anything. The request is waited for in a nested event loop.
    void start();

    // The user's answers.
    void accept();      // to the offer: stop the terminal and update
    void postpone();    // to the offer: not now; the run finishes at once
    void cancel();      // while files arrive: abandon the run, nothing changes
    void confirm();     // to the end shown by ended(): the run finishes

signals:
    // A newer version is on the server; the run waits for accept() or postpone().
    void offered(const QString &version);
    // The manifest was read: the entries of the run, deletions first.
    void planned(const QStringList &deletions, const QStringList &updates);
    // Entries by index (deletions first, then the update list).
    void entryStarted(int index);
    void entryFinished(const UpdateEntryResult &result);
    void progress(int done, int total);
    // The outcome is known; the run waits for confirm() to finish.
    void ended(const RunResult &result);
    void finished(const RunResult &result);

private slots:
    void versionFileReply();
    void updateFilesReply();

private:
    bool pushedBack();
    void notePushBack(const ReqUtil::Answer &answer);
    void noteReportUrl(const ReqUtil::Answer &answer);
    void requestDocument(ReqUtil **request, const QString &path, void (UpdateRun::*reply)());
    bool documentTrusted(const ReqUtil *request, const QString &path, QString *reason) const;
    void requestUpdateFiles();
    void downloadTestFile();
    void checkTestFile(bool probeArrived);
    void runUpdate();
    bool deleteLocalFile(int index, const QString &name);
    void onEntryFinished(const UpdateEntryResult &result);
    void onStagingFinished();
    void recordEntry(const UpdateEntryResult &result);
    void refuse(RunResult::Failure failure, const QString &reason);
    void end(RunResult::Outcome outcome, RunResult::Failure failure = RunResult::NoFailure,
             const QString &reason = QString());
    void finish(RunResult::Outcome outcome);
    void settleEntries(bool applied);
    bool releaseBlocked(const QString &version);

    enum class Phase { Idle, Checking, Offered, Updating, Ended, Finished };

    Settings m_settings;
    Phase m_phase = Phase::Idle;
    ReqUtil *m_reqUtil = nullptr;            // the version document
    ReqUtil *m_manifestRequest = nullptr;
    UpdateTransaction *m_transaction = nullptr;
    RunResult m_result;

    UpdateManifest m_manifest;
    QString m_manifestSha256;

    QMap<int, RunEntry> m_entries;
    int m_done = 0;
    QElapsedTimer m_clock;                   // since start()
    qint64 m_stagingStartMs = -1;
    bool m_allOk = true;
};

#endif // UPDATERUN_H
