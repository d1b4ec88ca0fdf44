#include "gui/showupdatedialog.h"

#include "gui/emptydelegate.h"
#include "gui/messageboxes.h"
#include "gui/resourceloader.h"
#include "update/updaterun.h"

#include <QPushButton>
#include <QStandardItemModel>

namespace {
const QString kStateDownloading = QStringLiteral("下载中");
const QString kStateDone = QStringLiteral("完成");
const QString kStateFailed = QStringLiteral("失败");
// The entry's own step went well, but the run put everything back.
const QString kStateReverted = QStringLiteral("已还原");

QString stateText(RunEntry::State state)
{
    switch (state) {
    case RunEntry::Done:
        return kStateDone;
    case RunEntry::Reverted:
        return kStateReverted;
    case RunEntry::Failed:
        break;
    }
    return kStateFailed;
}
} // namespace

ShowUpdateDialog::ShowUpdateDialog(QWidget *parent, UpdateRun *run)
    : QDialog(parent)
    , m_run(run)
{
    setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(loadIcon(QStringLiteral("updater.ico")));
    setWindowTitle(QStringLiteral("Zuruved智能终端更新程序"));

    m_model = new QStandardItemModel(0, 3, nullptr);
    m_model->setHorizontalHeaderLabels({QStringLiteral("动作"), QStringLiteral("文件"), QStringLiteral("状态")});

    QPushButton *confirm = buttonBox->button(QDialogButtonBox::Ok);
    confirm->setText(QStringLiteral("启动智能终端"));
    // Not before the run has ended: the terminal must not start on
    // half-installed files.
    confirm->setEnabled(false);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ShowUpdateDialog::confirmBtn_clicked);

    showfiles->setModel(m_model);
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ShowUpdateDialog::refresh);
    showfiles->setShowGrid(true);

    connect(m_run, &UpdateRun::planned, this, &ShowUpdateDialog::updateFilesReply);
    connect(m_run, &UpdateRun::entryStarted, this, &ShowUpdateDialog::showRowsUpTo);
    connect(m_run, &UpdateRun::entryFinished, this, &ShowUpdateDialog::onEntryFinished);
    connect(m_run, &UpdateRun::ended, this, &ShowUpdateDialog::endRun);
    connect(m_run, &UpdateRun::finished, this, [this] { QDialog::reject(); });
}

ShowUpdateDialog::~ShowUpdateDialog()
{
    m_model->removeRows(0, m_model->rowCount());
    delete m_model;
}

void ShowUpdateDialog::updateFilesReply(const QStringList &deletions, const QStringList &updates)
{
    m_delList = deletions;
    m_updateList = updates;
    progressBar->setRange(0, m_delList.size() + m_updateList.size());
}

void ShowUpdateDialog::showUpdateError()
{
    showWarningBox(this, QStringLiteral("消息"), QStringLiteral("发生异常,暂无法更新"));
}

void ShowUpdateDialog::appendRow(const QString &action, const QString &name, const QString &state)
{
    m_model->appendRow({new QStandardItem(action), new QStandardItem(name), new QStandardItem(state)});
}

void ShowUpdateDialog::entryDone(int count)
{
    progressBar->setValue(count);
    showfiles->scrollToBottom();
}

// Files end side by side, hundreds a second for small ones; each change of
// the table lays out every row and each step of the bar repaints. The table
// and bar follow them at most every kRefreshMs, which the eye cannot tell.
void ShowUpdateDialog::scheduleRefresh()
{
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start(kRefreshMs);
}

void ShowUpdateDialog::refresh()
{
    m_refreshTimer.stop();
    while (m_model->rowCount() < m_rowsStarted) {
        const QString name = m_updateList.value(m_model->rowCount() - m_delList.size());
        appendRow(QStringLiteral("更新"), name, kStateDownloading);
    }
    for (auto it = m_endedStates.cbegin(); it != m_endedStates.cend(); ++it)
        m_model->item(it.key(), 2)->setText(it.value());
    m_endedStates.clear();
    if (progressBar->value() != m_count)
        entryDone(m_count);
}

// Update rows appear in list order as their files are reached; deletion
// rows as soon as they are decided.
void ShowUpdateDialog::showRowsUpTo(int index)
{
    if (index >= m_delList.size() && index + 1 > m_rowsStarted) {
        m_rowsStarted = index + 1;
        scheduleRefresh();
    }
}

void ShowUpdateDialog::onEntryFinished(const UpdateEntryResult &result)
{
    ++m_count;
    if (result.action == UpdateEntryResult::Delete) {
        appendRow(QStringLiteral("删除"), result.name, result.ok ? kStateDone : kStateFailed);
        m_rowsStarted = m_model->rowCount();
        entryDone(m_count);
        showfiles->setColumnWidth(1, showfiles->width() * 60 / 100);
        return;
    }
    showRowsUpTo(result.index);
    m_endedStates.insert(result.index, result.ok ? kStateDone : kStateFailed);
    scheduleRefresh();
}

void ShowUpdateDialog::endRun(const RunResult &result)
{
    if (result.failure == RunResult::ManifestUnreachable) {
        // Nothing was shown yet: the run ends as a failed check does.
        QDialog::reject();
        showInformationBox(this, QStringLiteral("消息"), QStringLiteral("网络异常，检查更新失败，请联系网络管理员！"));
        m_run->confirm();
        return;
    }
    if (result.failure == RunResult::ReleaseRefused) {
        showUpdateError();
        m_run->confirm();
        return;
    }
    if (result.outcome != RunResult::Updated && result.outcome != RunResult::Failed)
        return;

    refresh();
    for (const RunEntry &entry : result.entries) {
        if (QStandardItem *state = m_model->item(entry.index, 2))
            state->setText(stateText(entry.state));
    }
    for (int column = 0; column < 3; ++column)
        showfiles->setItemDelegateForColumn(column, new EmptyDelegate(this));

    m_runEnded = true;
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    if (!result.ok)
        showUpdateError();
}

void ShowUpdateDialog::reject()
{
    if (m_runEnded)
        confirmBtn_clicked();
    else
        m_run->cancel();
}

void ShowUpdateDialog::confirmBtn_clicked()
{
    m_run->confirm();
}
