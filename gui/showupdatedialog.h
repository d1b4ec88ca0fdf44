#ifndef SHOWUPDATEDIALOG_H
#define SHOWUPDATEDIALOG_H

#include "release/filerecord.h"
#include "net/serverhost.h"
#include "release/releasekey.h"
#include "ui_showupdatedialog.h"

#include <QDialog>
#include <QHash>
#include <QJsonArray>
#include <QMap>
#include <QString>
#include <QTimer>

class QStandardItemModel;
class ReqUtil;
class UpdateTransaction;
struct UpdateEntryResult;

// The window in which the update runs: it reads the manifest, has the probe
// file and the listed files staged and checked, shows a row per entry, and
// lets the transaction put everything in place (and store the new version)
// only when every entry succeeded.
class ShowUpdateDialog : public QDialog, public Ui::ShowUpdateDialog
{
    Q_OBJECT

public:
    // installDir: the installation directory, absolute; empty means the
    // current directory. With a release key the manifest must be signed,
    // offer offeredVersion and hold a record of every file it installs.
    explicit ShowUpdateDialog(QWidget *parent = nullptr, const QString &serverHost = defaultServerHost(),
                              const QString &installDir = QString(), const ReleaseKey &releaseKey = ReleaseKey(),
                              const QString &offeredVersion = QString());
    ~ShowUpdateDialog() override;

    void requestUpdateFiles();
    void downloadTestFile();
    void showUpdateError();
    void runUpdate();
    // True when the name can go at the commit (nothing there is fine too).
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
    void showRowsUpTo(int index);
    void scheduleRefresh();
    void refresh();
    void onEntryFinished(const UpdateEntryResult &result);
    void onStagingFinished();
    void endRun(bool ok);
    bool manifestTrusted(QString *reason);

    QStandardItemModel *m_model = nullptr;
    ReqUtil *m_reqUtil = nullptr;
    QString m_newVersion;
    QString m_server;
    QString m_testFile;
    QJsonArray m_delList;
    QJsonArray m_updateList;
    QHash<QString, FileRecord> m_records;
    ReleaseKey m_releaseKey;
    QString m_offeredVersion;

    QString m_serverHost;
    QString m_installDir;
    UpdateTransaction *m_transaction = nullptr;
    bool m_probeOk = false;
    bool m_allOk = true;
    int m_count = 0;
    bool m_runEnded = false;
    static constexpr int kRefreshMs = 50;
    QTimer m_refreshTimer;
    int m_rowsStarted = 0;                 // update rows reached so far, deletions included
    QMap<int, QString> m_endedStates;      // row -> state not yet shown
};

#endif // SHOWUPDATEDIALOG_H
