#include "gui/updatedialog.h"

#include "gui/resourceloader.h"
#include "gui/showupdatedialog.h"
#include "update/updaterun.h"

UpdateDialog::UpdateDialog(QWidget *parent, UpdateRun *run)
    : QDialog(parent)
    , m_run(run)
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
    m_run->postpone();
}

void UpdateDialog::updateBtn_clicked()
{
    QDialog::accept();
    // Watching before the run goes on, so that it misses nothing; the run
    // reads the manifest and starts the probe before the dialog shows.
    ShowUpdateDialog dialog(this, m_run);
    m_run->accept();
    dialog.exec();
}
