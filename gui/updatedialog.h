#ifndef UPDATEDIALOG_H
#define UPDATEDIALOG_H

#include "ui_updatedialog.h"

#include <QDialog>

class UpdateRun;

// The prompt: "升级" accepts the run's offer and shows its progress,
// "下次再说" postpones it.
class UpdateDialog : public QDialog, public Ui::UpdateDialog
{
    Q_OBJECT

public:
    explicit UpdateDialog(QWidget *parent, UpdateRun *run);
    ~UpdateDialog() override;

public slots:
    // Escape (or any other dismissal) must not strand the kiosk with no
    // terminal: it means "下次再说".
    void reject() override;

private slots:
    void nexttimeBtn_clicked();
    void updateBtn_clicked();

private:
    UpdateRun *m_run = nullptr;
};

#endif // UPDATEDIALOG_H
