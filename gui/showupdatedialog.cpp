/*
 * Drives one update from the progress dialog. It fetches files.json from the server, checks its
 * signature when a release key is set, reads the manifest and its file records, and stages a probe
 * file through an UpdateTransaction. Once the staged probe has test in its first line, it waits
 * for the terminal to stop, plans the deletions and stages every update entry, then commits with
 * the new version or abandons when staging finishes. Transaction signals feed a table model and
 * progress bar, batched by a single-shot timer. Each end of the run leaves through
 * QCoreApplication::exit with kRelaunchExitCode.
 */
#include "gui/showupdatedialog.h"

#include "app/relaunch.h"
#include "gui/emptydelegate.h"
#include "gui/messageboxes.h"
#include "update/signaturefetch.h"
#include "release/updatemanifest.h"
#include "update/updatetransaction.h"
#include "net/requtil.h"
#include "settings/preferences.h"
#include "util/fileutil.h"
#include "gui/resourceloader.h"
#include "util/terminalprocess.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QJsonObject>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QUrl>

namespace {
const QString kStateDownloading = QStringLiteral("下载中");
const QString kStateDone = QStringLiteral("完成");
const QString kStateFailed = QStringLiteral("失败");
// The entry's own step went well, but the run put everything back.
const QString kStateReverted = QStringLiteral("已还原");
// How long the run waits for the terminal's stop before touching files.
const int kTerminalStopWaitMs = 10000;
} // namespace

ShowUpdateDialog::ShowUpdateDialog(QWidget *parent, const QString &serverHost, const QString &installDir,
                                   const ReleaseKey &releaseKey, const QString &offeredVersion)
    : QDialog(parent)
    , m_releaseKey(releaseKey)
    , m_offeredVersion(offeredVersion)
    , m_serverHost(serverHost)
    , m_installDir(installDir.isEmpty() ? QDir::currentPath() : installDir)
{
    setupUi(this);
    // Without the close and help buttons, the title bar offers no way to dismiss the dialog.
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(loadIcon(QStringLiteral("updater.ico")));
    setWindowTitle(QStringLiteral("Zuruved智能终端更新程序"));

    // The model has no parent; the destructor deletes it.
    m_model = new QStandardItemModel(0, 3, nullptr);
    m_model->setHorizontalHeaderLabels({QStringLiteral("动作"), QStringLiteral("文件"), QStringLiteral("状态")});

    QPushButton *confirm = buttonBox->button(QDialogButtonBox::Ok);
    confirm->setText(QStringLiteral("启动智能终端"));
    // Not before the run has ended: the terminal must not start on
    // half-installed files.
    confirm->setEnabled(false);
    // The Ok button stays disabled until endRun, so this path opens only after the run has ended.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ShowUpdateDialog::confirmBtn_clicked);

    showfiles->setModel(m_model);
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ShowUpdateDialog::refresh);
    showfiles->setShowGrid(true);

    requestUpdateFiles();
}

ShowUpdateDialog::~ShowUpdateDialog()
{
    m_model->removeRows(0, m_model->rowCount());
    delete m_model;
    delete m_reqUtil;
}

void ShowUpdateDialog::requestUpdateFiles()
{
    m_reqUtil = new ReqUtil(this);
    connect(m_reqUtil, &ReqUtil::reqFinished, this, &ShowUpdateDialog::updateFilesReply);
    const QString url = QStringLiteral("http://") + m_serverHost + QStringLiteral("/zorode/files.json");
    m_reqUtil->get(QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode));
}

void ShowUpdateDialog::updateFilesReply()
{
    const bool hasError = m_reqUtil->hasError();
    qDebug() << "hasError::" << hasError;
    // The base QDialog::reject is called, not the override, so this path skips the user-abandon
    // logic.
    if (hasError) {
        QDialog::reject();
        showInformationBox(this, QStringLiteral("消息"), QStringLiteral("网络异常，检查更新失败，请联系网络管理员！"));
        QCoreApplication::exit(kRelaunchExitCode);
        return;
    }

    QString reason;
    // The signature is checked over the raw body received, before any JSON is read from it.
    if (m_releaseKey.isSet()) {
        const QString url = QStringLiteral("http://") + m_serverHost + QStringLiteral("/zorode/files.json");
        if (!fetchSignatureAndVerify(m_releaseKey, QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode), m_reqUtil->body(), &reason)) {
            qWarning() << "manifestRejected::" << reason;
            showUpdateError();
            return;
        }
    }

    const QJsonObject manifest = m_reqUtil->getJsonObject();
    // Returns false when a key has the wrong type; the version, server, test file and both lists
    // are filled from the manifest.
    const bool wellTyped = readUpdateManifest(manifest, &m_newVersion, &m_server,
                                              &m_testFile, &m_delList, &m_updateList);
    // One step per deletion and per update; the probe is not counted. For example, 2 deletions and
    // 5 updates give a range of 0..7.
    progressBar->setRange(0, m_delList.size() + m_updateList.size());
    if (!wellTyped) {
        // Ignoring a list given in the wrong form would store the new version
        // for an update that never installed anything.
        qDebug() << "manifest::" << "a key has the wrong type";
        showUpdateError();
        return;
    }
    // Records must read and the manifest must be trusted before any transaction begins, so a
    // refusal here touches no file.
    if (!FileRecord::readAll(manifest, &m_records, &reason) || !manifestTrusted(&reason)) {
        qWarning() << "manifestRejected::" << reason;
        showUpdateError();
        return;
    }
    downloadTestFile();
}

// A signed manifest vouches for every byte it installs, and only for the
// version that was offered.
bool ShowUpdateDialog::manifestTrusted(QString *reason)
{
    // Without a release key, any version and any set of names is accepted.
    if (!m_releaseKey.isSet())
        return true;
    if (m_newVersion != m_offeredVersion) {
        *reason = QStringLiteral("newversion \"%1\" is not the offered version \"%2\"").arg(m_newVersion, m_offeredVersion);
        return false;
    }
    // Names on the deletion list need no record; the test file and every update entry must each
    // have one, or the whole manifest is refused.
    QStringList names{m_testFile};
    for (const QJsonValue &entry : qAsConst(m_updateList)) {
        if (!entry.isString()) {
            *reason = QStringLiteral("an entry of the update list is not a name");
            return false;
        }
        names << entry.toString();
    }
    for (const QString &name : qAsConst(names)) {
        if (!m_records.contains(name)) {
            *reason = QStringLiteral("no record of %1 in \"files\"").arg(name);
            return false;
        }
    }
    return true;
}

void ShowUpdateDialog::downloadTestFile()
{
    // The signals are connected before begin and before the probe is staged, so their results
    // reach this dialog.
    m_transaction = new UpdateTransaction(m_installDir, Preferences::instance(), this);
    connect(m_transaction, &UpdateTransaction::entryStarted, this, &ShowUpdateDialog::showRowsUpTo);
    connect(m_transaction, &UpdateTransaction::entryFinished, this, &ShowUpdateDialog::onEntryFinished);
    connect(m_transaction, &UpdateTransaction::stagingFinished, this, &ShowUpdateDialog::onStagingFinished);
    QString reason;
    if (!m_transaction->begin(&reason)) {
        qDebug() << "staging::" << reason;
        showUpdateError();
        return;
    }
    // Index -1 marks the probe, which has no table row; its result comes back through
    // onEntryFinished with the Probe action.
    m_transaction->stageFile(-1, UpdateEntryResult::Probe, m_testFile, QUrl(m_server + m_testFile, QUrl::TolerantMode),
                             m_records.value(m_testFile));
}

// The probe lies in the staging folder: a bad one changes nothing at all.
void ShowUpdateDialog::checkTestFile()
{
    if (!m_probeOk) {
        showUpdateError();
        return;
    }
    // Reads the staged copy, not a file in the installation.
    const QStringList lines = readLines(m_transaction->stagedPath(m_testFile));
    if (lines.isEmpty() || !lines.first().contains(QLatin1String("test"))) {
        showUpdateError();
        return;
    }
    runUpdate();
}

void ShowUpdateDialog::showUpdateError()
{
    // Errors raised before downloadTestFile have no transaction to abandon.
    if (m_transaction)
        m_transaction->abandon();
    showWarningBox(this, QStringLiteral("消息"), QStringLiteral("发生异常,暂无法更新"));
    QCoreApplication::exit(kRelaunchExitCode);
}

bool ShowUpdateDialog::deleteLocalFile(const QString &name)
{
    // Deletions run first from a count of 0, so m_count equals the deletion's row index here.
    const UpdateEntryResult result = m_transaction->planDeletion(m_count, name);
    if (!result.ok)
        qDebug() << "refused::" << name << result.reason;
    return result.ok;
}

void ShowUpdateDialog::appendRow(const QString &action, const QString &name, const QString &state)
{
    m_model->appendRow({new QStandardItem(action), new QStandardItem(name), new QStandardItem(state)});
}

void ShowUpdateDialog::entryDone(int count)
{
    progressBar->setValue(count);
    showfiles->scrollToBottom();
}

// Files end side by side, hundreds a second for small ones; each change of
// the table lays out every row and each step of the bar repaints. The table
// and bar follow them at most every kRefreshMs, which the eye cannot tell.
void ShowUpdateDialog::scheduleRefresh()
{
    // Starting only when idle batches every change within one kRefreshMs window into a single
    // refresh.
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start(kRefreshMs);
}

void ShowUpdateDialog::refresh()
{
    // Stopped so that a direct call, as from endRun, leaves no second refresh pending.
    m_refreshTimer.stop();
    // Rows past the deletions map to update entries by offset: with 2 deletions and m_rowsStarted
    // at 4, rows 2 and 3 get update entries 0 and 1.
    while (m_model->rowCount() < m_rowsStarted) {
        const QString name = m_updateList.at(m_model->rowCount() - m_delList.size()).toString();
        appendRow(QStringLiteral("更新"), name, kStateDownloading);
    }
    // States are keyed by row, applied only after the loop above has created those rows.
    for (auto it = m_endedStates.cbegin(); it != m_endedStates.cend(); ++it)
        m_model->item(it.key(), 2)->setText(it.value());
    m_endedStates.clear();
    // Repaints the bar only when the count has moved.
    if (progressBar->value() != m_count)
        entryDone(m_count);
}

void ShowUpdateDialog::runUpdate()
{
    // The terminal must be gone before its files change.
    waitForTerminalStopped(kTerminalStopWaitMs);

    const QJsonArray delList = m_delList;
    for (const QJsonValue &entry : delList) {
        const QString name = entry.toString();
        const bool ok = deleteLocalFile(name);
        m_allOk = m_allOk && ok;
        appendRow(QStringLiteral("删除"), name, ok ? kStateDone : kStateFailed);
        ++m_count;
        entryDone(m_count);
        // Sets the file column's width from the table's current width after each deletion.
        showfiles->setColumnWidth(1, showfiles->width() * 60 / 100);
    }

    const int first = m_delList.size();
    for (int i = 0; i < m_updateList.size(); ++i) {
        const QString name = m_updateList.at(i).toString();
        // Row index first + i places each update after the deletions; all entries are queued here,
        // and their finish signals may come in any order.
        m_transaction->stageFile(first + i, UpdateEntryResult::Update, name, QUrl(m_server + name, QUrl::TolerantMode),
                                 m_records.value(name));
    }
    // onStagingFinished, connected to stagingFinished, decides between commit and abandon.
    m_transaction->finishStaging();
}

// Update rows appear in list order as their files are reached.
void ShowUpdateDialog::showRowsUpTo(int index)
{
    // Only grows: a start for an earlier index adds no rows.
    if (index + 1 > m_rowsStarted) {
        m_rowsStarted = index + 1;
        scheduleRefresh();
    }
}

void ShowUpdateDialog::onEntryFinished(const UpdateEntryResult &result)
{
    // The probe's result is acted on at once rather than batched, and it never touches the table
    // or the count.
    if (result.action == UpdateEntryResult::Probe) {
        m_probeOk = result.ok;
        checkTestFile();
        return;
    }
    // A finish may arrive before its start grew the rows, so the rows are extended here too.
    showRowsUpTo(result.index);
    m_allOk = m_allOk && result.ok;
    // Stored by row and written in refresh, after that row exists.
    m_endedStates.insert(result.index, result.ok ? kStateDone : kStateFailed);
    ++m_count;
    scheduleRefresh();
}

void ShowUpdateDialog::onStagingFinished()
{
    // One failed deletion or update abandons everything; a commit can still fail on its own.
    bool ok = m_allOk;
    if (ok) {
        const UpdateCommitResult result = m_transaction->commit(m_newVersion);
        ok = result.ok;
    } else {
        m_transaction->abandon();
    }
    endRun(ok);
}

void ShowUpdateDialog::endRun(bool ok)
{
    // Flushes pending rows and states so that the relabeling below sees every row.
    refresh();
    // Nothing was changed: no row may claim otherwise.
    if (!ok) {
        // Done rows become reverted; failed rows keep their state.
        for (int row = 0; row < m_model->rowCount(); ++row) {
            QStandardItem *state = m_model->item(row, 2);
            if (state->text() == kStateDone)
                state->setText(kStateReverted);
        }
    }
    // Applies to all three columns once the run is over.
    for (int column = 0; column < 3; ++column)
        showfiles->setItemDelegateForColumn(column, new EmptyDelegate(this));

    m_runEnded = true;
    // The only place the start button is enabled.
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    if (!ok)
        showWarningBox(this, QStringLiteral("消息"), QStringLiteral("发生异常,暂无法更新"));
}

void ShowUpdateDialog::reject()
{
    // After the end, closing with Escape acts like the start button.
    if (m_runEnded) {
        confirmBtn_clicked();
        return;
    }
    // Until the commit, which runs without giving events a turn, nothing of
    // the installation has changed: a person may end a run that hangs.
    if (m_transaction) {
        // Before a transaction exists, this override ignores the close request.
        qDebug() << "abandoned::" << "by the user before the commit";
        m_transaction->abandon(false);
        m_runEnded = true;
        confirmBtn_clicked();
    }
}

void ShowUpdateDialog::confirmBtn_clicked()
{
    // The base reject closes the dialog without re-entering the override.
    QDialog::reject();
    QCoreApplication::exit(kRelaunchExitCode);
}
