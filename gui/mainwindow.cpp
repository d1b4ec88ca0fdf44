#include "gui/mainwindow.h"

#include "app/relaunch.h"
#include "gui/messageboxes.h"
#include "update/signaturefetch.h"
#include "net/requtil.h"
#include "settings/preferences.h"
#include "gui/updatedialog.h"
#include "release/versioncompare.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonObject>
#include <QTimeLine>
#include <QUrl>

MainWindow::MainWindow(QWidget *parent, const QString &serverHost, const QString &installDir,
                       const ReleaseKey &releaseKey)
    : QMainWindow(parent)
    , m_serverHost(serverHost)
    , m_installDir(installDir)
    , m_releaseKey(releaseKey)
{
    // The prompt closes itself before the progress dialog appears; the run
    // must not end there, or the stopped terminal is never started again.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    m_timeLine = new QTimeLine(1000, nullptr);
    connect(m_timeLine, &QTimeLine::finished, this, &MainWindow::startCheckVersion);
    m_timeLine->start();
}

MainWindow::~MainWindow()
{
    delete m_timeLine;
    delete m_reqUtil;
    Preferences::destroyInstance();
}

void MainWindow::startCheckVersion()
{
    if (!m_releaseKey.isSet())
        qInfo() << "releases are not verified: no public key was compiled in";
    m_reqUtil = new ReqUtil(this);
    connect(m_reqUtil, &ReqUtil::reqFinished, this, &MainWindow::versionFileReply);
    const QString url = QStringLiteral("http://") + m_serverHost + QStringLiteral("/zorode/version.json");
    m_reqUtil->get(QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode));
}

void MainWindow::versionFileReply()
{
    const bool hasError = m_reqUtil->hasError();
    qDebug() << "hasError::" << hasError;
    if (hasError) {
        showMessageAndExit("消息", "网络异常，检查更新失败，请联系网络管理员！");
        return;
    }

    if (m_releaseKey.isSet()) {
        const QString url = QStringLiteral("http://") + m_serverHost + QStringLiteral("/zorode/version.json");
        QString reason;
        if (!fetchSignatureAndVerify(m_releaseKey, QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode), m_reqUtil->body(), &reason)) {
            qWarning() << "versionRejected::" << reason;
            showMessageAndExit("消息", "网络异常，检查更新失败，请联系网络管理员！");
            return;
        }
    }

    const QJsonObject object = m_reqUtil->getJsonObject();
    QString remoteVersion;
    if (object.contains(QStringLiteral("version")) && object.value(QStringLiteral("version")).isString())
        remoteVersion.append(object.value(QStringLiteral("version")).toString());
    qDebug() << " remoteVersion:" << remoteVersion;

    const QString localVersion = Preferences::instance()->getVersion();
    qDebug() << " localVersion:" << localVersion;

    // A document without a usable version is a failed check, never an offer.
    if (remoteVersion.split(QLatin1Char('.'), Qt::SkipEmptyParts).isEmpty()) {
        showMessageAndExit("消息", "网络异常，检查更新失败，请联系网络管理员！");
        return;
    }
    if (compareVersions(remoteVersion, localVersion) > 0)
        showUpdateDialog(remoteVersion);
    else
        showMessageAndExit("消息", "Zuruved智能终端已是最新版！");
}

void MainWindow::showUpdateDialog(const QString &offeredVersion)
{
    UpdateDialog dialog(nullptr, m_serverHost, m_installDir, m_releaseKey, offeredVersion);
    dialog.exec();
}

void MainWindow::showMessageAndExit(const char *title, const char *text)
{
    showInformationBox(this, QString::fromUtf8(title), QString::fromUtf8(text));
    QCoreApplication::exit(kRelaunchExitCode);
}
