#include "gui/mainwindow.h"

#include "gui/messageboxes.h"
#include "gui/updatedialog.h"
#include "update/updaterun.h"

#include <QGuiApplication>
#include <QTimeLine>

MainWindow::MainWindow(QWidget *parent, UpdateRun *run)
    : QMainWindow(parent)
    , m_run(run)
{
    // The prompt closes itself before the progress dialog appears; the run
    // must not end there, or the stopped terminal is never started again.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    connect(m_run, &UpdateRun::offered, this, &MainWindow::showUpdateDialog);
    connect(m_run, &UpdateRun::ended, this, &MainWindow::showRunEnd);

    m_timeLine = new QTimeLine(1000, nullptr);
    connect(m_timeLine, &QTimeLine::finished, this, &MainWindow::startCheckVersion);
    m_timeLine->start();
}

MainWindow::~MainWindow()
{
    delete m_timeLine;
}

void MainWindow::startCheckVersion()
{
    m_run->start();
}

// Ends met by the version check are told here; the progress dialog tells
// the rest.
void MainWindow::showRunEnd(const RunResult &result)
{
    if (result.pushedBack)
        m_run->confirm();   // the server asked for a pause: the terminal starts without a word
    else if (result.outcome == RunResult::UpToDate)
        showMessageAndExit("消息", "Zuruved智能终端已是最新版！");
    else if (result.outcome == RunResult::CheckFailed)
        showMessageAndExit("消息", "网络异常，检查更新失败，请联系网络管理员！");
}

void MainWindow::showUpdateDialog()
{
    UpdateDialog dialog(nullptr, m_run);
    dialog.exec();
}

void MainWindow::showMessageAndExit(const char *title, const char *text)
{
    showInformationBox(this, QString::fromUtf8(title), QString::fromUtf8(text));
    m_run->confirm();
}
