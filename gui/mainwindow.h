#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>

class QTimeLine;
class UpdateRun;
struct RunResult;

// The hidden main window: one second after start it has the run check the
// server's version, then shows what the run reports: the prompt for a newer
// version, or a box when the check ends the run.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent, UpdateRun *run);
    ~MainWindow() override;

    void showUpdateDialog();
    // Shows an information box, then lets the run finish.
    void showMessageAndExit(const char *title, const char *text);

private slots:
    void startCheckVersion();

private:
    void showRunEnd(const RunResult &result);

    QTimeLine *m_timeLine = nullptr;
    UpdateRun *m_run = nullptr;
};

#endif // MAINWINDOW_H
