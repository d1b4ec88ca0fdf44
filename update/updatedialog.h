#ifndef UPDATEDIALOG_H
#define UPDATEDIALOG_H

#include "net/serverhost.h"
#include "ui_updatedialog.h"

#include <QDialog>

// The prompt: "升级" stops the terminal and runs the update, "下次再说"
// ends the run and starts the terminal again.
class UpdateDialog : public QDialog, public Ui::UpdateDialog
{
    Q_OBJECT

public:
    explicit UpdateDialog(QWidget *parent = nullptr, const QString &serverHost = defaultServerHost(),
                          const QString &installDir = QString());
    ~UpdateDialog() override;

public slots:
    // Escape (or any other dismissal) must not strand the kiosk with no
    // terminal: it means "下次再说".
    void reject() override;

private slots:
    void nexttimeBtn_clicked();
    void updateBtn_clicked();

private:
    QString m_serverHost;
    QString m_installDir;
};

#endif // UPDATEDIALOG_H
