#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "net/serverhost.h"
#include "release/releasekey.h"

#include <QMainWindow>

class QTimeLine;
class ReqUtil;

// The hidden main window: one second after start it checks the server's
// version against the stored one and either ends the run or asks to update.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // releaseKey: the releases' public key; none means unverified releases.
    explicit MainWindow(QWidget *parent = nullptr, const QString &serverHost = defaultServerHost(),
                        const QString &installDir = QString(), const ReleaseKey &releaseKey = ReleaseKey());
    ~MainWindow() override;

    void showUpdateDialog(const QString &offeredVersion = QString());
    void showMessageAndExit(const char *title, const char *text);

private slots:
    void versionFileReply();
    void startCheckVersion();

private:
    QTimeLine *m_timeLine = nullptr;
    ReqUtil *m_reqUtil = nullptr;
    QString m_serverHost;
    QString m_installDir;
    ReleaseKey m_releaseKey;
};

#endif // MAINWINDOW_H
