#include "update/updaterun.h"

#include "net/requtil.h"
#include "net/serverquirks.h"
#include "crypto/sha256hasher.h"
#include "release/releaseformat.h"
#include "release/versiondocument.h"
#include "settings/preferences.h"
#include "update/signaturefetch.h"
#include "update/updatetransaction.h"
#include "util/terminalguard.h"
#include "util/terminalprocess.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// How long the run waits for the terminal's stop before touching files.
const int kTerminalStopWaitMs = 10000;
// The longest pause a server's Retry-After can impose.
const qint64 kMaxPushBackSecs = 24 * 3600;
} // namespace

UpdateRun::UpdateRun(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    qRegisterMetaType<RunResult>();
    qRegisterMetaType<UpdateEntryResult>();
}

UpdateRun::~UpdateRun()
{
    delete m_manifestRequest;
    delete m_reqUtil;
}

void UpdateRun::start()
{
    if (m_phase != Phase::Idle)
        return;
    m_phase = Phase::Checking;
    m_clock.start();
    m_result.startedAt = QDateTime::currentDateTimeUtc();
    m_result.installedVersion = m_settings.versions->getVersion();
    // What an earlier run learnt of the servers may no longer hold.
    ServerQuirks::shared().clear();
    if (!m_settings.releaseKey.isSet())
        qInfo() << "releases are not verified: no public key was compiled in";
    if (pushedBack())
        return;
    requestDocument(&m_reqUtil, ReleaseFormat::versionDocumentPath(), &UpdateRun::versionFileReply);
}

// The request is kept in *request before it is sent: its reply slot, which
// runs inside get()'s nested loop, reads it there.
void UpdateRun::requestDocument(ReqUtil **request, const QString &path, void (UpdateRun::*reply)())
{
    *request = new ReqUtil(this);
    // Ahead of the reply slot, which may end the run.
    if (path == ReleaseFormat::versionDocumentPath()) {
        connect(*request, &ReqUtil::reqFinished, this, &UpdateRun::notePushBack);
        connect(*request, &ReqUtil::reqFinished, this, &UpdateRun::noteReportUrl);
    }
    connect(*request, &ReqUtil::reqFinished, this, reply);
    (*request)->get(ReleaseFormat::documentUrl(m_settings.server, path));
}

// A server that asked for a pause is not asked again before its time; the
// terminal starts at once, as after any check.
bool UpdateRun::pushedBack()
{
    const QDateTime until = m_settings.versions->notBefore();
    if (!until.isValid() || until <= QDateTime::currentDateTimeUtc())
        return false;
    qInfo() << "pushedBack:: until" << until.toString(Qt::ISODate);
    m_result.pushedBack = true;
    end(RunResult::UpToDate);
    return true;
}

// Only an overloaded server's answer (429, 503) with a Retry-After counts.
void UpdateRun::notePushBack(const ReqUtil::Answer &answer)
{
    if ((answer.status != 429 && answer.status != 503) || !answer.retryAfter.isValid())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (answer.retryAfter <= now)
        return;
    const QDateTime until = qMin(answer.retryAfter, now.addSecs(kMaxPushBackSecs));
    qInfo() << "pushBack:: status" << answer.status << "no check until" << until.toString(Qt::ISODate);
    m_settings.versions->setNotBefore(until);
}

// Read from the document's bytes beside the version check; only ends that
// follow a trusted document (an update tried) are ever reported to it.
void UpdateRun::noteReportUrl(const ReqUtil::Answer &answer)
{
    if (!answer.ok)
        return;
    const QJsonValue report = QJsonDocument::fromJson(m_reqUtil->body()).object().value(QStringLiteral("report"));
    const QUrl url(report.toString(), QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        m_result.reportUrl = url;
    else if (!report.isUndefined())
        qWarning() << "report:: not an http(s) URL, nothing reported:" << report;
}

// Without a key every document is taken as it is.
bool UpdateRun::documentTrusted(const ReqUtil *request, const QString &path, QString *reason) const
{
    if (!m_settings.releaseKey.isSet())
        return true;
    return fetchSignatureAndVerify(m_settings.releaseKey, ReleaseFormat::documentUrl(m_settings.server, path),
                                   request->body(), reason, m_settings.versions);
}

void UpdateRun::versionFileReply()
{
    const bool hasError = m_reqUtil->hasError();
    qDebug() << "hasError::" << hasError;
    if (hasError) {
        end(RunResult::CheckFailed, RunResult::NoFailure, QStringLiteral("the version document could not be fetched"));
        return;
    }

    QString reason;
    if (!documentTrusted(m_reqUtil, ReleaseFormat::versionDocumentPath(), &reason)) {
        qWarning() << "versionRejected::" << reason;
        end(RunResult::CheckFailed, RunResult::NoFailure, reason);
        return;
    }

    const VersionDocument document = VersionDocument::fromJson(m_reqUtil->getJsonObject());
    qDebug() << " remoteVersion:" << document.version;

    const QString localVersion = m_settings.versions->getVersion();
    qDebug() << " localVersion:" << localVersion;

    if (!document.hasUsableVersion()) {
        end(RunResult::CheckFailed, RunResult::NoFailure, QStringLiteral("no usable version"));
        return;
    }
    // A kiosk whose clock lags behind takes the latest verified issue time.
    QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime latestIssued = m_settings.versions->latestIssued();
    if (latestIssued.isValid() && latestIssued > now)
        now = latestIssued;
    if (document.issued.isValid() && document.issued > now)
        now = document.issued;
    const QString stale = !document.wellFormed ? QStringLiteral("a key of the version document has the wrong type")
            : document.sequence >= 0 && document.sequence < m_settings.versions->verifiedSequence()
            ? QStringLiteral("sequence %1 is below %2, verified before: a replay").arg(document.sequence).arg(m_settings.versions->verifiedSequence())
            : document.expires.isValid() && now > document.expires
            ? QStringLiteral("expired at %1").arg(document.expires.toString(Qt::ISODate))
            : QString();
    if (!stale.isEmpty()) {
        qWarning() << "versionRejected::" << stale;
        end(RunResult::CheckFailed, RunResult::NoFailure, stale);
        return;
    }
    // Every check of the document has passed: only now does it count.
    if (document.sequence >= 0)
        m_settings.versions->setVerifiedSequence(document.sequence);
    if (document.issued.isValid() && (!latestIssued.isValid() || document.issued > latestIssued))
        m_settings.versions->setLatestIssued(document.issued);
    m_result.offeredVersion = document.version;
    if (document.isNewerThan(localVersion)) {
        const double position = VersionDocument::position(m_settings.versions->rolloutSeed(), document.version);
        m_result.rolloutDecile = qMin(9, int(position * 10));
        if (!document.offeredTo(position, now)) {
            qInfo() << "rolloutWait::" << document.version << "offered to" << document.shareAt(now)
                    << "% of the fleet; this kiosk's place" << position * 100;
            m_result.outsideRollout = true;
            end(RunResult::UpToDate);
            return;
        }
    }
    if (document.isNewerThan(localVersion) && releaseBlocked(document.version)) {
        qWarning() << "blockedOffer::" << document.version << "was rolled back here once; not installed again";
        m_result.blockedOffer = true;
        end(RunResult::UpToDate);
        return;
    }
    if (document.isNewerThan(localVersion)) {
        m_phase = Phase::Offered;
        emit offered(document.version);
    } else {
        end(RunResult::UpToDate);
    }
}

// A release that did not run here is not offered again: the same version
// with the same manifest. A fixed re-release has another manifest.
bool UpdateRun::releaseBlocked(const QString &version)
{
    if (!m_settings.versions->hasBlocked(version))
        return false;
    ReqUtil request;
    request.get(ReleaseFormat::documentUrl(m_settings.server, ReleaseFormat::manifestPath()));
    if (request.hasError())
        return true;
    return m_settings.versions->isBlocked(version, Sha256Hasher::hexOf(request.body()));
}

void UpdateRun::postpone()
{
    if (m_phase == Phase::Offered)
        finish(RunResult::Postponed);
}

void UpdateRun::accept()
{
    if (m_phase != Phase::Offered)
        return;
    m_phase = Phase::Updating;
    // From here on the terminal comes back however the process ends.
    TerminalGuard::arm();
    stopTerminal(m_settings.installDir);
    m_stagingStartMs = m_clock.elapsed();
    requestUpdateFiles();
}

void UpdateRun::requestUpdateFiles()
{
    // The version check's request stays: the offer, and with it this call,
    // may run inside its nested loop.
    requestDocument(&m_manifestRequest, ReleaseFormat::manifestPath(), &UpdateRun::updateFilesReply);
}

void UpdateRun::updateFilesReply()
{
    const bool hasError = m_manifestRequest->hasError();
    qDebug() << "hasError::" << hasError;
    if (hasError) {
        end(RunResult::Failed, RunResult::ManifestUnreachable, QStringLiteral("the manifest could not be fetched"));
        return;
    }

    m_manifestSha256 = Sha256Hasher::hexOf(m_manifestRequest->body());
    QString reason;
    if (!documentTrusted(m_manifestRequest, ReleaseFormat::manifestPath(), &reason)) {
        qWarning() << "manifestRejected::" << reason;
        refuse(RunResult::ReleaseRefused, reason);
        return;
    }

    const ManifestReadResult read = UpdateManifest::read(m_manifestRequest->getJsonObject(), &m_manifest);
    emit planned(m_manifest.deletions(), m_manifest.updates());
    if (!read.wellTyped) {
        qDebug() << "manifest::" << read.reason;
        refuse(RunResult::ReleaseRefused, read.reason);
        return;
    }
    // A signed manifest vouches for every byte it installs, and only for the
    // version that was offered.
    const ManifestReadResult trusted = read.ok && m_settings.releaseKey.isSet()
            ? m_manifest.checkSigned(m_result.offeredVersion) : read;
    if (!trusted.ok) {
        qWarning() << "manifestRejected::" << trusted.reason;
        refuse(RunResult::ReleaseRefused, trusted.reason);
        return;
    }
    downloadTestFile();
}

void UpdateRun::downloadTestFile()
{
    m_transaction = new UpdateTransaction(m_settings.installDir, m_settings.versions, this);
    connect(m_transaction, &UpdateTransaction::entryStarted, this, [this](int index) {
        if (index >= 0)
            emit entryStarted(index);
    });
    connect(m_transaction, &UpdateTransaction::entryFinished, this, &UpdateRun::onEntryFinished);
    connect(m_transaction, &UpdateTransaction::stagingFinished, this, &UpdateRun::onStagingFinished);
    QString reason;
    if (!m_transaction->begin(&reason)) {
        qDebug() << "staging::" << reason;
        refuse(RunResult::ReleaseRefused, reason);
        return;
    }
    m_transaction->stageFile(-1, UpdateEntryResult::Probe, m_manifest.testFile, m_manifest.fileUrl(m_manifest.testFile),
                             m_manifest.records.value(m_manifest.testFile));
}

// The probe lies in the staging folder: a bad one changes nothing at all.
void UpdateRun::checkTestFile(bool probeArrived)
{
    if (!probeArrived) {
        refuse(RunResult::ReleaseRefused, QStringLiteral("the probe file did not arrive"));
        return;
    }
    if (!ReleaseFormat::isProbeFile(m_transaction->stagedPath(m_manifest.testFile))) {
        refuse(RunResult::ReleaseRefused, QStringLiteral("the probe's first line does not contain \"test\""));
        return;
    }
    runUpdate();
}

void UpdateRun::runUpdate()
{
    // The terminal must be gone before its files change.
    waitForTerminalStopped(kTerminalStopWaitMs);

    const QStringList deletions = m_manifest.deletions();
    for (int i = 0; i < deletions.size(); ++i) {
        const bool ok = deleteLocalFile(i, deletions.at(i));
        m_allOk = m_allOk && ok;
    }
    const QStringList updates = m_manifest.updates();
    for (int i = 0; i < updates.size(); ++i) {
        const QString &name = updates.at(i);
        m_transaction->stageFile(deletions.size() + i, UpdateEntryResult::Update, name, m_manifest.fileUrl(name),
                                 m_manifest.records.value(name));
    }
    m_transaction->finishStaging();
}

// True when the name can go at the commit (nothing there is fine too).
bool UpdateRun::deleteLocalFile(int index, const QString &name)
{
    const UpdateEntryResult result = m_transaction->planDeletion(index, name);
    if (!result.ok)
        qDebug() << "refused::" << name << result.reason;
    emit entryStarted(index);
    recordEntry(result);
    return result.ok;
}

void UpdateRun::onEntryFinished(const UpdateEntryResult &result)
{
    if (m_phase != Phase::Updating)
        return;
    m_result.bytesDownloaded += result.bytesReceived;
    if (result.action == UpdateEntryResult::Probe) {
        checkTestFile(result.ok);
        return;
    }
    m_allOk = m_allOk && result.ok;
    recordEntry(result);
}

void UpdateRun::recordEntry(const UpdateEntryResult &result)
{
    RunEntry entry;
    entry.index = result.index;
    entry.name = result.name;
    entry.action = result.action;
    entry.state = result.ok ? RunEntry::Done : RunEntry::Failed;
    entry.reason = result.reason;
    m_entries.insert(result.index, entry);
    ++m_done;
    emit entryFinished(result);
    emit progress(m_done, m_manifest.delList.size() + m_manifest.updateList.size());
}

void UpdateRun::onStagingFinished()
{
    if (m_phase != Phase::Updating)
        return;
    m_result.stagingMs = m_clock.elapsed() - m_stagingStartMs;
    if (!m_allOk) {
        m_transaction->abandon();
        end(RunResult::Failed, RunResult::NotApplied, QStringLiteral("an entry failed"));
        return;
    }
    TrialPlan trial;
    trial.stableSeconds = m_manifest.stableSeconds;
    trial.attempts = m_manifest.attempts;
    trial.manifestSha256 = m_manifestSha256;
    const UpdateCommitResult result = m_transaction->commit(m_manifest.newVersion, trial);
    m_result.onTrial = result.onTrial;
    if (result.ok)
        end(RunResult::Updated);
    else
        end(RunResult::Failed, RunResult::NotApplied, result.reason);
}

void UpdateRun::refuse(RunResult::Failure failure, const QString &reason)
{
    if (m_transaction)
        m_transaction->abandon();
    end(RunResult::Failed, failure, reason);
}

void UpdateRun::cancel()
{
    if (m_phase == Phase::Ended) {
        confirm();
        return;
    }
    // Until the commit, which runs without giving events a turn, nothing of
    // the installation has changed: a person may end a run that hangs.
    if (m_phase != Phase::Updating || !m_transaction)
        return;
    qDebug() << "abandoned::" << "by the user before the commit";
    m_transaction->abandon(false);
    m_result.reason = QStringLiteral("abandoned by the user");
    finish(RunResult::Abandoned);
}

void UpdateRun::end(RunResult::Outcome outcome, RunResult::Failure failure, const QString &reason)
{
    if (m_phase == Phase::Ended || m_phase == Phase::Finished)
        return;
    m_phase = Phase::Ended;
    m_result.outcome = outcome;
    m_result.failure = failure;
    m_result.ok = outcome == RunResult::UpToDate || outcome == RunResult::Updated;
    m_result.reason = reason;
    settleEntries(outcome == RunResult::Updated);
    m_result.durationMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    emit ended(m_result);
}

void UpdateRun::confirm()
{
    if (m_phase == Phase::Ended)
        finish(m_result.outcome);
}

void UpdateRun::finish(RunResult::Outcome outcome)
{
    if (m_phase == Phase::Finished)
        return;
    m_phase = Phase::Finished;
    m_result.outcome = outcome;
    if (outcome == RunResult::Postponed)
        m_result.ok = true;
    settleEntries(outcome == RunResult::Updated);
    if (m_result.durationMs == 0 && m_clock.isValid())
        m_result.durationMs = m_clock.elapsed();
    emit finished(m_result);
}

void UpdateRun::settleEntries(bool applied)
{
    // Nothing was changed: no entry may claim otherwise.
    for (RunEntry &entry : m_entries) {
        if (!applied && entry.state == RunEntry::Done)
            entry.state = RunEntry::Reverted;
    }
    m_result.entries = m_entries.values();
}
