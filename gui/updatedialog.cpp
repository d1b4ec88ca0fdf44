#include "gui/updatedialog.h"

#include "app/relaunch.h"
#include "gui/showupdatedialog.h"
#include "gui/resourceloader.h"
#include "util/terminalguard.h"
#include "util/terminalprocess.h"

#include <QCoreApplication>

UpdateDialog::UpdateDialog(QWidget *parent, const QString &serverHost, const QString &installDir,
                           const ReleaseKey &releaseKey, const QString &offeredVersion)
    : QDialog(parent)
    , m_serverHost(serverHost)
    , m_installDir(installDir)
    , m_releaseKey(releaseKey)
    , m_offeredVersion(offeredVersion)
{
    setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowCloseButtonHint);
    setWindowIcon(loadIcon(QStringLiteral("updater.ico")));
    setWindowTitle(QStringLiteral("Zuruved智能终端更新程序"));
    nexttimeBtn->setText(QStringLiteral("下次再说"));
    updateBtn->setText(QStringLiteral("升级"));
    connect(nexttimeBtn, &QPushButton::clicked, this, &UpdateDialog::nexttimeBtn_clicked);
    connect(updateBtn, &QPushButton::clicked, this, &UpdateDialog::updateBtn_clicked);
}

UpdateDialog::~UpdateDialog() = default;

void UpdateDialog::reject()
{
    nexttimeBtn_clicked();
}

void UpdateDialog::nexttimeBtn_clicked()
{
    QDialog::reject();
    QCoreApplication::exit(kRelaunchExitCode);
}

void UpdateDialog::updateBtn_clicked()
{
    TerminalGuard::arm();
    stopTerminal();
    QDialog::accept();
    ShowUpdateDialog dialog(this, m_serverHost, m_installDir, m_releaseKey, m_offeredVersion);
    dialog.exec();
}
