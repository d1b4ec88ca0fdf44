/*
 * Runs a whole update behind a progress dialog as a chain of steps. The constructor requests the
 * manifest, and updateFilesReply reads it into members. downloadTestFile fetches the probe file,
 * and checkTestFile accepts it only when its first line contains test. runUpdate then deletes and
 * downloads the listed entries, syncs them, and stores the new version only when every step
 * succeeded. Every failure before runUpdate shows a message and exits the application with
 * kRelaunchExitCode; after runUpdate, the confirm button does the same.
 */
#include "showupdatedialog.h"

#include "app/relaunch.h"
#include "emptydelegate.h"
#include "manifestpath.h"
#include "messageboxes.h"
#include "updatemanifest.h"
#include "net/downloadcontrol.h"
#include "net/requtil.h"
#include "settings/preferences.h"
#include "util/filereplace.h"
#include "util/fileutil.h"
#include "util/resourceloader.h"
#include "util/terminalprocess.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPushButton>
#include <QStandardItemModel>
#include <QUrl>

namespace {
// These are the labels for the third column. An update row starts with the downloading label and
// gets one of the other two when its entry ends.
const QString kStateDownloading = QStringLiteral("下载中");
const QString kStateDone = QStringLiteral("完成");
const QString kStateFailed = QStringLiteral("失败");
// How long the run waits for the terminal's stop before touching files.
const int kTerminalStopWaitMs = 10000;
} // namespace

ShowUpdateDialog::ShowUpdateDialog(QWidget *parent, const QString &serverHost)
    : QDialog(parent)
    , m_serverHost(serverHost)
{
    setupUi(this);
    // With no close button, and with reject overridden, the dialog cannot be dismissed while files
    // change.
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(loadIcon(QStringLiteral("updater.ico")));
    setWindowTitle(QStringLiteral("Zuruved智能终端更新程序"));

    // The model has no parent, so the destructor deletes it after emptying it.
    m_model = new QStandardItemModel(0, 3, nullptr);
    m_model->setHorizontalHeaderLabels({QStringLiteral("动作"), QStringLiteral("文件"), QStringLiteral("状态")});

    QPushButton *confirm = buttonBox->button(QDialogButtonBox::Ok);
    confirm->setText(QStringLiteral("启动智能终端"));
    // Not before the run has ended: the terminal must not start on
    // half-installed files.
    confirm->setEnabled(false);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ShowUpdateDialog::confirmBtn_clicked);

    showfiles->setModel(m_model);
    showfiles->setShowGrid(true);

    // The run starts from the constructor, so it begins as soon as the dialog exists.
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
    // The request uses plain HTTP to the given host; tolerant parsing accepts minor encoding
    // errors in the assembled text.
    const QString url = QStringLiteral("http://") + m_serverHost + QStringLiteral("/zorode/files.json");
    m_reqUtil->get(QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode));
}

void ShowUpdateDialog::updateFilesReply()
{
    const bool hasError = m_reqUtil->hasError();
    qDebug() << "hasError::" << hasError;
    if (hasError) {
        // QDialog::reject is called directly to bypass this class's reject, which ignores the call
        // until the run ends.
        QDialog::reject();
        showInformationBox(this, QStringLiteral("消息"), QStringLiteral("网络异常，检查更新失败，请联系网络管理员！"));
        QCoreApplication::exit(kRelaunchExitCode);
        return;
    }

    const bool wellTyped = readUpdateManifest(m_reqUtil->getJsonObject(), &m_newVersion, &m_server,
                                              &m_testFile, &m_delList, &m_updateList);
    // Each deletion and each update moves the bar one step; for example, 2 deletions and 3 updates
    // give a range of 0 to 5.
    progressBar->setRange(0, m_delList.size() + m_updateList.size());
    if (!wellTyped) {
        // Ignoring a list given in the wrong form would store the new version
        // for an update that never installed anything.
        qDebug() << "manifest::" << "a key has the wrong type";
        showUpdateError();
        return;
    }
    downloadTestFile();
}

void ShowUpdateDialog::downloadTestFile()
{
    // The probe name passes the same checks as every entry before it is downloaded into the
    // installation directory.
    if (!resolveManifestPath(QDir::currentPath(), m_testFile, nullptr)) {
        showUpdateError();
        return;
    }
    DownloadControl *control = new DownloadControl(this);
    connect(control, &DownloadControl::fileDownloadFinished, this, &ShowUpdateDialog::checkTestFile);
    // deleteLater defers the deletion, so checkTestFile can still read the control through
    // sender().
    connect(control, &DownloadControl::fileDownloadFinished, control, &QObject::deleteLater);
    control->startFileDownload(m_server + m_testFile, m_testFile);
}

void ShowUpdateDialog::checkTestFile()
{
    DownloadControl *control = qobject_cast<DownloadControl *>(sender());
    // When called without a DownloadControl sender, the download result is not checked and only
    // the file's content decides.
    if (control && !control->succeeded()) {
        showUpdateError();
        return;
    }
    const QStringList lines = readLines(QDir::currentPath() + QDir::separator() + m_testFile);
    // No lines at all, or a first line without test, ends the update.
    if (lines.isEmpty() || !lines.first().contains(QLatin1String("test"))) {
        showUpdateError();
        return;
    }
    runUpdate();
}

void ShowUpdateDialog::showUpdateError()
{
    showWarningBox(this, QStringLiteral("消息"), QStringLiteral("发生异常,暂无法更新"));
    QCoreApplication::exit(kRelaunchExitCode);
}

bool ShowUpdateDialog::deleteLocalFile(const QString &name)
{
    const QString path = QDir::currentPath() + QDir::separator() + name;
    const QFileInfo info(path);
    // A name with nothing at it counts as deleted, so a deletion list can be repeated and still
    // succeed.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A folder is not removed: removing it as a file fails.
    return QFile::remove(path);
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

void ShowUpdateDialog::runUpdate()
{
    // The terminal must be gone before its files change.
    waitForTerminalStopped(kTerminalStopWaitMs);

    const QString installDir = QDir::currentPath();
    int count = 0;
    bool allSucceeded = true;

    // Files and folders whose new state must reach the disk before the
    // version is stored.
    QStringList toSync;
    const QJsonArray delList = m_delList;
    for (const QJsonValue &entry : delList) {
        const QString name = entry.toString();
        // The && short-circuits, so a refused name is never deleted and its row shows failed.
        const bool ok = resolveManifestPath(installDir, name, nullptr) && deleteLocalFile(name);
        // The parent folder of a deleted name is synced so that the removal of its entry reaches
        // the disk.
        const QString folder = QFileInfo(installDir + QLatin1Char('/') + name).absolutePath();
        if (ok && QFileInfo(folder).isDir())
            toSync << folder;
        allSucceeded = allSucceeded && ok;
        appendRow(QStringLiteral("删除"), name, ok ? kStateDone : kStateFailed);
        ++count;
        entryDone(count);
        showfiles->setColumnWidth(1, showfiles->width() * 60 / 100);
    }

    const QJsonArray updateList = m_updateList;
    for (const QJsonValue &entry : updateList) {
        const QString name = entry.toString();
        // The row is added before the download so the user sees which file is in progress.
        appendRow(QStringLiteral("更新"), name, kStateDownloading);
        bool ok = false;
        QString reason;
        if (resolveManifestPath(installDir, name, nullptr, &reason)) {
            // A nested event loop waits for this one download; the dialog keeps painting while the
            // entries still run one at a time.
            QEventLoop loop;
            DownloadControl *control = new DownloadControl(this);
            connect(control, &DownloadControl::fileDownloadFinished, &loop, &QEventLoop::quit);
            connect(control, &DownloadControl::fileDownloadFinished, control, &QObject::deleteLater);
            control->startFileDownload(m_server + name, name);
            loop.exec();
            ok = control->succeeded();
            if (ok) {
                const QString path = installDir + QLatin1Char('/') + name;
                // Both the file and its folder are synced: the data itself and the folder entry
                // that names it.
                toSync << path << QFileInfo(path).absolutePath();
            }
        } else {
            qDebug() << "refused::" << name << reason;
        }
        allSucceeded = allSucceeded && ok;
        // count equals this row's index, since each earlier entry appended exactly one row.
        m_model->item(count, 2)->setText(ok ? kStateDone : kStateFailed);
        ++count;
        entryDone(count);
    }

    // The version says the update is complete: only once every change is
    // on the disk.
    if (allSucceeded) {
        // Files in one folder add that folder several times; removing duplicates syncs it once.
        toSync.removeDuplicates();
        for (const QString &path : qAsConst(toSync)) {
            if (!syncToDisk(path)) {
                qDebug() << "syncFailed::" << path;
                allSucceeded = false;
            }
        }
    }
    // Any failed entry or sync leaves the stored version as it was.
    if (allSucceeded && count == m_delList.size() + m_updateList.size())
        Preferences::instance()->setVersion(m_newVersion);

    for (int column = 0; column < 3; ++column)
        showfiles->setItemDelegateForColumn(column, new EmptyDelegate(this));

    // From here on, Escape and the confirm button both relaunch the application.
    m_runEnded = true;
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    // The button is enabled before the warning, so after a failure the user can still leave.
    if (!allSucceeded)
        showWarningBox(this, QStringLiteral("消息"), QStringLiteral("发生异常,暂无法更新"));
}

void ShowUpdateDialog::reject()
{
    // Before the run ends, Escape and any other rejection are ignored.
    if (m_runEnded)
        confirmBtn_clicked();
}

void ShowUpdateDialog::confirmBtn_clicked()
{
    // Hides the dialog, then ends the event loop with the relaunch code, on success and failure
    // alike.
    QDialog::reject();
    QCoreApplication::exit(kRelaunchExitCode);
}
