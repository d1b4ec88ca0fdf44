#ifndef SHOWUPDATEDIALOG_H
#define SHOWUPDATEDIALOG_H

#include "ui_showupdatedialog.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>

class QStandardItemModel;
class UpdateRun;
struct RunResult;
struct UpdateEntryResult;

// The window in which the update runs: a row per entry of the run, the
// progress, and "启动智能终端" once the run has ended. It shows what the run
// reports and passes Escape and the button on.
class ShowUpdateDialog : public QDialog, public Ui::ShowUpdateDialog
{
    Q_OBJECT

public:
    explicit ShowUpdateDialog(QWidget *parent, UpdateRun *run);
    ~ShowUpdateDialog() override;

    void showUpdateError();

public slots:
    // Escape ends a run that is still fetching files (nothing has changed
    // yet); once the run has ended it means "启动智能终端".
    void reject() override;

private slots:
    void updateFilesReply(const QStringList &deletions, const QStringList &updates);
    void confirmBtn_clicked();

private:
    void appendRow(const QString &action, const QString &name, const QString &state);
    void entryDone(int count);
    void showRowsUpTo(int index);
    void scheduleRefresh();
    void refresh();
    void onEntryFinished(const UpdateEntryResult &result);
    void endRun(const RunResult &result);

    QStandardItemModel *m_model = nullptr;
    UpdateRun *m_run = nullptr;
    QStringList m_delList;
    QStringList m_updateList;
    int m_count = 0;
    bool m_runEnded = false;
    static constexpr int kRefreshMs = 50;
    QTimer m_refreshTimer;
    int m_rowsStarted = 0;                 // rows reached so far, deletions included
    QMap<int, QString> m_endedStates;      // row -> state not yet shown
};

#endif // SHOWUPDATEDIALOG_H
