#ifndef UPDATEDIALOG_H
#define UPDATEDIALOG_H

#include "net/serverhost.h"
#include "release/releasekey.h"
#include "ui_updatedialog.h"

#include <QDialog>

// The prompt: "升级" stops the terminal and runs the update, "下次再说"
// ends the run and starts the terminal again.
class UpdateDialog : public QDialog, public Ui::UpdateDialog
{
    Q_OBJECT

public:
    // offeredVersion: the version document's, which a signed manifest must
    // carry as its "newversion".
    explicit UpdateDialog(QWidget *parent = nullptr, const QString &serverHost = defaultServerHost(),
                          const QString &installDir = QString(), const ReleaseKey &releaseKey = ReleaseKey(),
                          const QString &offeredVersion = QString());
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
    ReleaseKey m_releaseKey;
    QString m_offeredVersion;
};

#endif // UPDATEDIALOG_H
