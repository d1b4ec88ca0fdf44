#include "update/updatetransaction.h"

#include "release/manifestpath.h"
#include "update/updatejournal.h"
#include "net/downloadcontrol.h"
#include "settings/preferences.h"
#include "util/filereplace.h"
#include "crypto/fronthasher.h"
#include "crypto/sha256hasher.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {

// One file at a time: the wire stays one HEAD and its parts after another.
const int kMaxFilesInFlight = 6;

std::function<void(int)> &commitStepHook()
{
    static std::function<void(int)> hook;
    return hook;
}

bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

bool moveName(const QString &from, const QString &to, QString *reason)
{
    if (!QDir().mkpath(parentOf(to))) {
        if (reason)
            *reason = QStringLiteral("cannot create the folder of %1").arg(to);
        return false;
    }
    QString error;
    if (replaceFile(from, to, &error))
        return true;
    if (reason)
        *reason = QStringLiteral("cannot move %1 to %2: %3").arg(from, to, error);
    return false;
}

bool removeName(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return !present(path) || QFile::remove(path);
}

// A folder's child; an installation at a drive root ("C:/") has its slash.
QString childOf(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

struct Layout {
    QString root;
    QString staging;
    QString backup;
    QString journal;

    explicit Layout(const QString &installDir)
        : root(installDir)
        , staging(childOf(installDir, UpdateTransaction::stagingFolderName()))
        , backup(childOf(installDir, UpdateTransaction::backupFolderName()))
        , journal(childOf(installDir, UpdateTransaction::journalFileName()))
    {
    }
    QString target(const QString &name) const { return childOf(root, name); }
    QString staged(const QString &name) const { return staging + QStringLiteral("/files/") + name; }
    QString part(const QString &name) const { return staging + QStringLiteral("/parts/") + name; }
    QString resume(const QString &name) const { return staging + QStringLiteral("/resume/") + name; }
    QString saved(const QString &name) const { return backup + QLatin1Char('/') + name; }
};

void syncFolders(const QStringList &paths)
{
    QSet<QString> done;
    for (const QString &path : paths) {
        if (done.contains(path) || !QFileInfo(path).isDir())
            continue;
        done.insert(path);
        if (!syncToDisk(path))
            qDebug() << "syncFailed::" << path;
    }
}

// Puts one name back as it was before the commit, whatever step the commit
// had reached for it. Safe to repeat.
bool restoreChange(const Layout &layout, const UpdateJournal::Change &change, QString *reason)
{
    const QString target = layout.target(change.name);
    const QString saved = layout.saved(change.name);
    const QString staged = layout.staged(change.name);
    switch (change.operation) {
    case UpdateJournal::Delete:
    case UpdateJournal::Replace:
        // The old file is in the backup once its first move has happened;
        // what stands at its name then is new.
        if (present(saved)) {
            if (present(target) && !removeName(target)) {
                *reason = QStringLiteral("cannot remove %1").arg(target);
                return false;
            }
            return moveName(saved, target, reason);
        }
        return true;
    case UpdateJournal::Add:
        // Staged files all exist before the commit: once one is gone from
        // the staging folder, the name holds it.
        if (!present(staged) && present(target) && !removeName(target)) {
            *reason = QStringLiteral("cannot remove %1").arg(target);
            return false;
        }
        return true;
    }
    return true;
}

bool rollBack(const Layout &layout, const UpdateJournal &journal, QString *reason)
{
    bool ok = true;
    QStringList touched{layout.root};
    for (int i = journal.changes.size() - 1; i >= 0; --i) {
        const UpdateJournal::Change &change = journal.changes.at(i);
        QString why;
        if (!restoreChange(layout, change, &why)) {
            qWarning() << "rollbackFailed::" << change.name << why;
            if (ok && reason)
                *reason = why;
            ok = false;
        }
        touched << parentOf(layout.target(change.name));
    }
    for (int i = journal.createdDirs.size() - 1; i >= 0; --i) {
        const QString dir = layout.target(journal.createdDirs.at(i));
        QDir().rmdir(dir);
        touched << parentOf(dir);
    }
    syncFolders(touched);
    return ok;
}

// Removes empty folders under dir, deepest first, and dir itself if empty.
// Not removeEmptyDirectories(): it passes over hidden folders, and release
// names may start with a dot.
void pruneEmptyFolders(const QString &dir)
{
    QDirIterator it(dir, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    QStringList folders;
    while (it.hasNext())
        folders << it.next();
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : qAsConst(folders))
        QDir().rmdir(folder);
    QDir().rmdir(dir);
}

// What an unfinished run leaves for the next: partial files with their
// sidecars, nothing else. Returns how many partial files are kept.
int keepOnlyResumable(const Layout &layout)
{
    const QDir staging(layout.staging);
    const QStringList entries = staging.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (entry != QLatin1String("parts") && entry != QLatin1String("resume"))
            removeName(staging.filePath(entry));
    }
    int kept = 0;
    for (const auto &[from, other] : {std::pair<QString, QString>{QStringLiteral("/parts/"), QStringLiteral("/resume/")},
                                      std::pair<QString, QString>{QStringLiteral("/resume/"), QStringLiteral("/parts/")}}) {
        const QString root = layout.staging + from;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo partner(layout.staging + other + path.mid(root.size()));
            if (QFileInfo(path).isSymLink() || !partner.isFile() || partner.isSymLink())
                QFile::remove(path);
            else if (from == QLatin1String("/parts/"))
                ++kept;
        }
    }
    pruneEmptyFolders(layout.staging);
    return kept;
}

void cleanUp(const Layout &layout)
{
    removeName(layout.backup);
    removeName(layout.staging);
    QFile::remove(layout.journal);
    syncToDisk(layout.root);
}

} // namespace

UpdateTransaction::UpdateTransaction(const QString &installDir, QObject *parent)
    : QObject(parent)
    , m_installDir(installDir)
    , m_staging(Layout(installDir).staging)
{
    qRegisterMetaType<UpdateEntryResult>();
}

UpdateTransaction::~UpdateTransaction()
{
    if (m_begun && !m_committed)
        abandon();
}

QString UpdateTransaction::stagingFolderName()
{
    return reservedUpdateNames().at(0);
}

QString UpdateTransaction::backupFolderName()
{
    return reservedUpdateNames().at(1);
}

QString UpdateTransaction::journalFileName()
{
    return reservedUpdateNames().at(2);
}

void UpdateTransaction::setCommitStepHook(std::function<void(int)> hook)
{
    commitStepHook() = std::move(hook);
}

QString UpdateTransaction::keyOf(const QString &relative)
{
#ifdef Q_OS_WIN
    return relative.toLower();
#else
    return relative;
#endif
}

QString UpdateTransaction::resolve(const QString &name, QString *relative, QString *reason) const
{
    QString path;
    if (!resolveManifestPath(m_installDir, name, &path, reason))
        return QString();
    *relative = path.mid(childOf(m_installDir, QString()).size());
    return path;
}

bool UpdateTransaction::begin(QString *reason)
{
    const Layout layout(m_installDir);
    keepOnlyResumable(layout);
    if (!QDir().mkpath(layout.staged(QString())) || !QDir().mkpath(layout.part(QString()))
        || !QDir().mkpath(layout.resume(QString()))) {
        if (reason)
            *reason = QStringLiteral("cannot create %1").arg(layout.staging);
        return false;
    }
    m_begun = true;
    return true;
}

void UpdateTransaction::plan(const QString &relative, bool staged)
{
    const QString key = keyOf(relative);
    const auto it = m_planIndex.constFind(key);
    if (it != m_planIndex.constEnd()) {
        m_plan[*it].staged = staged;
        return;
    }
    m_planIndex.insert(key, m_plan.size());
    m_plan.append(Planned{relative, staged});
}

UpdateEntryResult UpdateTransaction::planDeletion(int index, const QString &name)
{
    UpdateEntryResult result;
    result.index = index;
    result.name = name;
    result.action = UpdateEntryResult::Delete;
    QString relative;
    const QString path = resolve(name, &relative, &result.reason);
    if (path.isEmpty())
        return result;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        result.reason = QStringLiteral("a folder is not deleted");
        return result;
    }
    plan(relative, false);
    result.ok = true;
    return result;
}

void UpdateTransaction::stageFile(int index, UpdateEntryResult::Action action, const QString &name, const QUrl &url,
                                  const FileRecord &record)
{
    UpdateEntryResult entry;
    entry.index = index;
    entry.name = name;
    entry.action = action;

    QString relative;
    const QString path = resolve(name, &relative, &entry.reason);
    if (!path.isEmpty()) {
        // Whatever stands at the name or above it must let a file take its place.
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            entry.reason = QStringLiteral("a folder stands at %1").arg(name);
        for (QString above = parentOf(path); entry.reason.isEmpty() && above.size() > m_installDir.size();
             above = parentOf(above)) {
            if (present(above) && !QFileInfo(above).isDir())
                entry.reason = QStringLiteral("%1 is not a folder").arg(above);
        }
        // One file, one size and digest.
        const auto same = m_staged.constFind(keyOf(relative));
        if (entry.reason.isEmpty() && same != m_staged.constEnd()
            && (same->record.size != record.size || same->record.sha256 != record.sha256))
            entry.reason = QStringLiteral("two records for %1").arg(name);
    }
    if (path.isEmpty() || !entry.reason.isEmpty()) {
        qDebug() << "refused::" << name << entry.reason;
        // Reported in its turn, without a transfer.
        const QString key = QStringLiteral("\n%1").arg(++m_refusedCount);
        Staged &refused = m_staged[key];
        refused.finished = true;
        refused.reason = entry.reason;
        refused.waiting.append(entry);
        m_queue.append(key);
        QTimer::singleShot(0, this, &UpdateTransaction::startNext);
        return;
    }

    plan(relative, true);
    const QString key = keyOf(relative);
    auto it = m_staged.find(key);
    if (it == m_staged.end()) {
        it = m_staged.insert(key, Staged());
        it->path = relative;
        it->record = record;
        m_urls.insert(key, url);
        m_queue.append(key);
    } else if (it->finished) {
        // The same file again: it is staged once, each entry reports it.
        entry.ok = it->ok;
        entry.reason = it->reason;
        QTimer::singleShot(0, this, [this, entry] {
            emit entryStarted(entry.index);
            emit entryFinished(entry);
        });
        return;
    }
    it->waiting.append(entry);
    QTimer::singleShot(0, this, &UpdateTransaction::startNext);
}

void UpdateTransaction::finishStaging()
{
    m_stagingClosed = true;
    // With every size known from the records, small files go first, so
    // that most rows are done early and the big ones share the rest.
    const bool allSized = std::all_of(m_queue.cbegin(), m_queue.cend(), [this](const QString &key) {
        return m_staged.value(key).record.isValid();
    });
    if (allSized) {
        std::stable_sort(m_queue.begin(), m_queue.end(), [this](const QString &a, const QString &b) {
            return m_staged.value(a).record.size < m_staged.value(b).record.size;
        });
    }
    QTimer::singleShot(0, this, &UpdateTransaction::startNext);
}

QString UpdateTransaction::stagedPath(const QString &name) const
{
    QString relative;
    QString reason;
    if (resolve(name, &relative, &reason).isEmpty())
        return QString();
    return Layout(m_installDir).staged(relative);
}

void UpdateTransaction::startNext()
{
    if (!m_begun)
        return;
    while (!m_queue.isEmpty() && m_running.size() < kMaxFilesInFlight) {
        const QString key = m_queue.takeFirst();
        Staged &staged = m_staged[key];
        if (staged.finished) {
            // Refused before any transfer.
            const QList<UpdateEntryResult> waiting = staged.waiting;
            staged.waiting.clear();
            for (const UpdateEntryResult &entry : waiting) {
                emit entryStarted(entry.index);
                emit entryFinished(entry);
            }
            continue;
        }
        staged.started = true;
        for (const UpdateEntryResult &entry : qAsConst(staged.waiting))
            emit entryStarted(entry.index);
        const Layout layout(m_installDir);
        const QString target = layout.staged(staged.path);
        const QString temp = layout.part(staged.path);
        const QString sidecar = layout.resume(staged.path);
        QDir().mkpath(parentOf(target));
        QDir().mkpath(parentOf(temp));
        QDir().mkpath(parentOf(sidecar));
        DownloadControl *control = new DownloadControl(this);
        control->setResumeFile(sidecar, staged.record.isValid() ? QStringLiteral("sha256:") + staged.record.sha256 : QString());
        // The commit flushes every staged file before its journal names it.
        control->setFlushBeforeRename(false);
        m_running.append(control);
        if (staged.record.isValid()) {
            control->setExpectedSize(staged.record.size);
            watchFront(key, control);
        }
        connect(control, &DownloadControl::fileDownloadFinished, this,
                [this, key, control](const DownloadResult &result) {
                    m_running.removeAll(control);
                    control->deleteLater();
                    stagedOne(key, result);
                });
        control->startDownload(m_urls.value(key), target, temp);
    }
    if (m_stagingClosed && m_queue.isEmpty() && m_running.isEmpty() && !m_stagingReported) {
        m_stagingReported = true;
        emit stagingFinished();
    }
}

// The file is hashed as its front advances, on a thread of its own, so that
// checking it costs little more than its download.
void UpdateTransaction::watchFront(const QString &key, DownloadControl *control)
{
    const Layout layout(m_installDir);
    Staged &staged = m_staged[key];
    staged.hasher = std::make_shared<FrontHasher>(layout.part(staged.path));
    const qint64 size = staged.record.size;
    connect(control, &DownloadControl::frontAdvanced, this, [this, key, size](qint64 front) {
        Staged &staged = m_staged[key];
        if (!staged.hasher)
            return;
        if (front < size) {
            staged.hasher->advance(front);
            return;
        }
        QString reason;
        if (!staged.hasher->finish(size, &staged.sha256, &reason))
            qDebug() << "hashFailed::" << staged.path << reason;
        staged.hasher.reset();
    });
    connect(control, &DownloadControl::tempFileReleasing, this, [this, key] {
        m_staged[key].hasher.reset();
    });
}

bool UpdateTransaction::verifyStaged(const QString &key, QString *reason)
{
    Staged &staged = m_staged[key];
    const QString path = Layout(m_installDir).staged(staged.path);
    const qint64 size = QFileInfo(path).size();
    if (size != staged.record.size) {
        *reason = QStringLiteral("size: the staged file has %1 bytes, the record %2").arg(size).arg(staged.record.size);
        return false;
    }
    // Read back only where the hasher could not follow the file.
    if (staged.sha256.isEmpty() && !Sha256Hasher::hashFile(path, &staged.sha256, nullptr, reason))
        return false;
    if (staged.sha256 != staged.record.sha256) {
        *reason = QStringLiteral("sha256: the staged file has %1, the record %2").arg(staged.sha256, staged.record.sha256);
        return false;
    }
    return true;
}

void UpdateTransaction::stagedOne(const QString &key, const DownloadResult &result)
{
    Staged &staged = m_staged[key];
    staged.hasher.reset();
    staged.finished = true;
    staged.ok = result.ok;
    staged.reason = result.reason;
    if (staged.ok && staged.record.isValid()) {
        staged.ok = verifyStaged(key, &staged.reason);
        if (!staged.ok) {
            qWarning() << "verifyFailed::" << staged.path << staged.reason;
            QFile::remove(Layout(m_installDir).staged(staged.path));
        }
    }
    // Kept parts that do not add up to the file: fetched once more, whole.
    if (!staged.ok && result.resumed && !staged.fetchedAgain) {
        qWarning() << "resumeFailed::" << staged.path << staged.reason << "fetching it again from the start";
        const Layout layout(m_installDir);
        QFile::remove(layout.part(staged.path));
        QFile::remove(layout.resume(staged.path));
        staged.fetchedAgain = true;
        staged.finished = false;
        staged.sha256.clear();
        m_queue.prepend(key);
        startNext();
        return;
    }
    const QList<UpdateEntryResult> waiting = staged.waiting;
    staged.waiting.clear();
    for (UpdateEntryResult entry : waiting) {
        entry.ok = staged.ok;
        entry.reason = staged.reason;
        emit entryFinished(entry);
    }
    startNext();
}

void UpdateTransaction::abandon(bool keepPartialFiles)
{
    for (Staged &staged : m_staged)
        staged.hasher.reset();
    const QList<QPointer<DownloadControl>> running = m_running;
    m_running.clear();
    for (const QPointer<DownloadControl> &control : running)
        delete control.data();
    m_queue.clear();
    const Layout layout(m_installDir);
    if (keepPartialFiles)
        keepOnlyResumable(layout);
    else
        removeName(layout.staging);
    m_begun = false;
}

UpdateCommitResult UpdateTransaction::commit(const QString &newVersion)
{
    UpdateCommitResult result;
    if (!m_begun) {
        result.reason = QStringLiteral("nothing staged");
        return result;
    }
    const Layout layout(m_installDir);

    UpdateJournal journal;
    journal.newVersion = newVersion;
    journal.oldVersion = Preferences::instance()->getVersion();
    QSet<QString> createdKeys;
    QStringList stagedFiles;
    for (const Planned &planned : qAsConst(m_plan)) {
        const QString target = layout.target(planned.path);
        const bool had = present(target);
        if (!planned.staged && !had)
            continue;
        UpdateJournal::Change change;
        change.name = planned.path;
        change.operation = planned.staged ? (had ? UpdateJournal::Replace : UpdateJournal::Add) : UpdateJournal::Delete;
        journal.changes.append(change);
        if (!planned.staged)
            continue;
        stagedFiles << layout.staged(planned.path);
        // Folders a new file needs, parents first.
        const QStringList parts = planned.path.split(QLatin1Char('/'));
        QString dir;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            dir += (i ? QStringLiteral("/") : QString()) + parts.at(i);
            if (!present(layout.target(dir)) && !createdKeys.contains(keyOf(dir))) {
                createdKeys.insert(keyOf(dir));
                journal.createdDirs.append(dir);
            }
        }
    }

    // The staged bytes must be on the disk before any name points at them.
    for (const QString &file : qAsConst(stagedFiles)) {
        if (!syncToDisk(file)) {
            result.reason = QStringLiteral("cannot flush %1").arg(file);
            return result;
        }
    }
    if (!journal.write(layout.journal, layout.staging, &result.reason))
        return result;

    QStringList touched{layout.root};
    bool ok = true;
    for (const QString &dir : qAsConst(journal.createdDirs)) {
        if (!QDir().mkdir(layout.target(dir))) {
            result.reason = QStringLiteral("cannot create folder %1").arg(dir);
            ok = false;
            break;
        }
        touched << parentOf(layout.target(dir));
    }
    for (int i = 0; ok && i < journal.changes.size(); ++i) {
        const UpdateJournal::Change &change = journal.changes.at(i);
        const QString target = layout.target(change.name);
        if (change.operation != UpdateJournal::Add)
            ok = moveName(target, layout.saved(change.name), &result.reason);
        if (ok && change.operation != UpdateJournal::Delete)
            ok = moveName(layout.staged(change.name), target, &result.reason);
        touched << parentOf(target) << parentOf(layout.saved(change.name)) << parentOf(layout.staged(change.name));
        if (ok && commitStepHook())
            commitStepHook()(i + 1);
    }
    if (ok) {
        syncFolders(touched);
        Preferences::instance()->setVersion(newVersion);
        if (Preferences::instance()->getVersion() != newVersion) {
            result.reason = QStringLiteral("cannot store the version");
            ok = false;
        } else if (commitStepHook()) {
            commitStepHook()(journal.changes.size() + 1);
        }
    }
    if (!ok) {
        qWarning() << "commitFailed::" << result.reason;
        QString why;
        if (rollBack(layout, journal, &why)) {
            cleanUp(layout);
            m_begun = false;
        } else {
            // The journal stays: the next start tries again.
            qWarning() << "rollbackIncomplete::" << why;
            m_committed = true;
        }
        return result;
    }
    journal.committed = true;
    journal.write(layout.journal, layout.staging, nullptr);
    if (commitStepHook())
        commitStepHook()(journal.changes.size() + 2);
    cleanUp(layout);
    m_committed = true;
    result.ok = true;
    return result;
}

UpdateRecoveryResult UpdateTransaction::recover(const QString &installDir)
{
    UpdateRecoveryResult result;
    const Layout layout(installDir);
    if (!present(layout.journal)) {
        if (present(layout.staging) || present(layout.backup)) {
            removeName(layout.backup);
            const int kept = keepOnlyResumable(layout);
            syncToDisk(layout.root);
            result.outcome = UpdateRecoveryResult::StagingRemoved;
            qInfo() << "recovery::" << "unfinished staging removed," << kept << "partial files kept to resume";
        }
        return result;
    }

    QFile file(layout.journal);
    UpdateJournal journal;
    if (!file.open(QIODevice::ReadOnly) || !UpdateJournal::fromJson(file.read(1 << 20), &journal)) {
        result.ok = false;
        result.reason = QStringLiteral("journal unreadable");
        qWarning() << "recovery::" << result.reason;
        return result;
    }
    file.close();
    // Only names that a manifest could have named are touched.
    const auto confined = [&](const QString &name) {
        QString path;
        return resolveManifestPath(installDir, name, &path) && path == layout.target(name);
    };
    QList<UpdateJournal::Change> changes;
    for (const UpdateJournal::Change &change : qAsConst(journal.changes)) {
        if (confined(change.name))
            changes.append(change);
        else
            qWarning() << "recovery::" << "journal entry ignored" << change.name;
    }
    journal.changes = changes;
    QStringList dirs;
    for (const QString &dir : qAsConst(journal.createdDirs)) {
        if (confined(dir))
            dirs.append(dir);
    }
    journal.createdDirs = dirs;

    const QString stored = Preferences::instance()->getVersion();
    if (journal.committed || (stored == journal.newVersion && journal.newVersion != journal.oldVersion)) {
        cleanUp(layout);
        result.outcome = UpdateRecoveryResult::Completed;
        qInfo() << "recovery::" << "update to" << journal.newVersion << "completed";
        return result;
    }
    if (!rollBack(layout, journal, &result.reason)) {
        result.ok = false;
        qWarning() << "recovery::" << "rollback incomplete:" << result.reason;
        return result;
    }
    cleanUp(layout);
    result.outcome = UpdateRecoveryResult::RolledBack;
    qInfo() << "recovery::" << "update to" << journal.newVersion << "rolled back to" << journal.oldVersion;
    return result;
}
