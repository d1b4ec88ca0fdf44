#ifndef SHOWUPDATEDIALOG_H
#define SHOWUPDATEDIALOG_H

#include "net/serverhost.h"
#include "ui_showupdatedialog.h"

#include <QDialog>
#include <QJsonArray>
#include <QString>

class QStandardItemModel;
class ReqUtil;

// The window in which the update runs: it reads the manifest, checks the
// probe file, deletes and downloads the listed files row by row, and stores
// the new version only when every entry succeeded.
class ShowUpdateDialog : public QDialog, public Ui::ShowUpdateDialog
{
    Q_OBJECT

public:
    explicit ShowUpdateDialog(QWidget *parent = nullptr, const QString &serverHost = defaultServerHost());
    ~ShowUpdateDialog() override;

    void requestUpdateFiles();
    void downloadTestFile();
    void showUpdateError();
    void runUpdate();
    // True when nothing is left at the name's place.
    bool deleteLocalFile(const QString &name);

public slots:
    // Escape does nothing while the run is under way; afterwards it means
    // "启动智能终端".
    void reject() override;

private slots:
    void updateFilesReply();
    void checkTestFile();
    void confirmBtn_clicked();

private:
    void appendRow(const QString &action, const QString &name, const QString &state);
    void entryDone(int count);

    QStandardItemModel *m_model = nullptr;
    ReqUtil *m_reqUtil = nullptr;
    QString m_newVersion;
    QString m_server;
    QString m_testFile;
    QJsonArray m_delList;
    QJsonArray m_updateList;

    QString m_serverHost;
    bool m_runEnded = false;
};

#endif // SHOWUPDATEDIALOG_H
