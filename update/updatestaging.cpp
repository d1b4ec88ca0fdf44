/*
 * Downloads the files of a release into a staging folder beside the installation and checks each
 * against its record's size and sha256. Nothing transfers until begin() has run, because
 * startNext() returns early while m_begun is false. stageFile() queues each entry, and
 * finishStaging() closes the list. Every entry is reported through entryStarted() and
 * entryFinished(). stagingFinished() is emitted once, when the list is closed and no key is queued
 * or running. Partial files live under parts/ and resume/ so that a later run can continue them;
 * abandon() either keeps those files or removes the whole staging folder.
 */
#include "update/updatestaging.h"

#include "update/installfiles.h"
#include "net/downloadcontrol.h"
#include "crypto/fronthasher.h"
#include "crypto/sha256hasher.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

// Files side by side; the request budget bounds the requests of them all.
const int kMaxFilesInFlight = 6;

// Removes empty folders under dir, deepest first, and dir itself if empty.
// Not removeEmptyDirectories(): it passes over hidden folders, and release
// names may start with a dot.
void pruneEmptyFolders(const QString &dir)
{
    // Folders reached through a symbolic link are not walked, so nothing outside the staging tree
    // is removed through a link.
    QDirIterator it(dir, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    QStringList folders;
    while (it.hasNext())
        folders << it.next();
    // Longest path first puts every child before its parent, because a child's path is its
    // parent's path plus a name. A parent is therefore already emptied when its turn comes.
    // rmdir() leaves any folder that still holds files.
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : qAsConst(folders))
        QDir().rmdir(folder);
    QDir().rmdir(dir);
}

} // namespace

UpdateStaging::UpdateStaging(const InstallLayout &layout, QObject *parent)
    : QObject(parent)
    , m_layout(layout)
{
}

// Keeps a file under parts/ only if resume/ has a plain file at the same relative path, and the
// reverse. Everything else at the top of the staging folder goes. For example, parts/a/b.bin with
// resume/a/b.bin is kept and counted, while parts/c with no resume/c is removed. Returns the
// number of kept parts.
int UpdateStaging::keepOnlyResumable(const InstallLayout &layout)
{
    const QDir staging(layout.staging());
    const QStringList entries = staging.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (entry != QLatin1String("parts") && entry != QLatin1String("resume"))
            removeName(staging.filePath(entry));
    }
    int kept = 0;
    // The second pass, from resume/, removes sidecars whose part is missing, so after both passes
    // every kept part has its sidecar.
    for (const auto &[from, other] : {std::pair<QString, QString>{QStringLiteral("/parts/"), QStringLiteral("/resume/")},
                                      std::pair<QString, QString>{QStringLiteral("/resume/"), QStringLiteral("/parts/")}}) {
        const QString root = layout.staging() + from;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo partner(layout.staging() + other + path.mid(root.size()));
            // A symbolic link on either side is never kept.
            if (QFileInfo(path).isSymLink() || !partner.isFile() || partner.isSymLink())
                QFile::remove(path);
            else if (from == QLatin1String("/parts/"))
                ++kept;
        }
    }
    pruneEmptyFolders(layout.staging());
    return kept;
}

// Clears the staging folder down to resumable pairs, then creates the three folders. On failure
// m_begun stays false, and no queued entry ever starts.
bool UpdateStaging::begin(QString *reason)
{
    keepOnlyResumable(m_layout);
    if (!QDir().mkpath(m_layout.staged(QString())) || !QDir().mkpath(m_layout.part(QString()))
        || !QDir().mkpath(m_layout.resume(QString()))) {
        if (reason)
            *reason = QStringLiteral("cannot create %1").arg(m_layout.staging());
        return false;
    }
    m_begun = true;
    return true;
}

QString UpdateStaging::stageFile(int index, UpdateEntryResult::Action action, const QString &name, const QUrl &url,
                                 const FileRecord &record)
{
    UpdateEntryResult entry;
    entry.index = index;
    entry.name = name;
    entry.action = action;

    QString relative;
    // An empty path means the layout rejected the name and filled entry.reason.
    const QString path = m_layout.resolve(name, &relative, &entry.reason);
    if (!path.isEmpty()) {
        // Whatever stands at the name or above it must let a file take its place.
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            entry.reason = QStringLiteral("a folder stands at %1").arg(name);
        // Checks every existing ancestor below the root: a file standing where a folder is needed
        // blocks the entry.
        for (QString above = parentOf(path); entry.reason.isEmpty() && above.size() > m_layout.root().size();
             above = parentOf(above)) {
            if (present(above) && !QFileInfo(above).isDir())
                entry.reason = QStringLiteral("%1 is not a folder").arg(above);
        }
        // One file, one size and digest.
        const auto same = m_staged.constFind(InstallLayout::keyOf(relative));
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
        QTimer::singleShot(0, this, &UpdateStaging::startNext);
        return QString();
    }

    const QString key = InstallLayout::keyOf(relative);
    // A name staged twice is transferred once. A second request while the transfer is pending
    // joins its waiting list; a request after it has finished gets the stored result.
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
        // Deferred so the signals arrive after stageFile() returns, as they do for every other
        // entry.
        QTimer::singleShot(0, this, [this, entry] {
            emit entryStarted(entry.index);
            emit entryFinished(entry);
        });
        return relative;
    }
    it->waiting.append(entry);
    QTimer::singleShot(0, this, &UpdateStaging::startNext);
    return relative;
}

void UpdateStaging::finishStaging()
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
    QTimer::singleShot(0, this, &UpdateStaging::startNext);
}

QString UpdateStaging::stagedPath(const QString &name) const
{
    QString relative;
    QString reason;
    if (m_layout.resolve(name, &relative, &reason).isEmpty())
        return QString();
    return m_layout.staged(relative);
}

void UpdateStaging::startNext()
{
    if (!m_begun)
        return;
    // At most kMaxFilesInFlight transfers run at once. Each finished transfer calls startNext()
    // again to fill its slot.
    while (!m_queue.isEmpty() && m_running.size() < kMaxFilesInFlight) {
        const QString key = m_queue.takeFirst();
        Staged &staged = m_staged[key];
        // Finished keys here are the refused ones, which are queued only to report in their turn.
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
        const QString target = m_layout.staged(staged.path);
        const QString temp = m_layout.part(staged.path);
        const QString sidecar = m_layout.resume(staged.path);
        QDir().mkpath(parentOf(target));
        QDir().mkpath(parentOf(temp));
        QDir().mkpath(parentOf(sidecar));
        DownloadControl *control = new DownloadControl(this);
        control->setResumeFile(sidecar, staged.record.isValid() ? QStringLiteral("sha256:") + staged.record.sha256 : QString());
        // The commit flushes every staged file before its journal names it.
        control->setFlushBeforeRename(false);
        m_running.append(control);
        // The expected size and the running hash need a valid record; without one, the download's
        // own result is all that is judged.
        if (staged.record.isValid()) {
            control->setExpectedSize(staged.record.size);
            watchFront(key, control);
        }
        connect(control, &DownloadControl::fileDownloadFinished, this,
                [this, key, control](const DownloadResult &result) {
                    // Removed before stagedOne(), so the startNext() it calls sees the freed slot.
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
void UpdateStaging::watchFront(const QString &key, DownloadControl *control)
{
    Staged &staged = m_staged[key];
    staged.hasher = std::make_shared<FrontHasher>(m_layout.part(staged.path));
    const qint64 size = staged.record.size;
    // Fronts below the size feed the hasher. The first front at or past the size finishes the
    // digest into staged.sha256 and drops the hasher, so later events return at once.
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
    // Dropping the hasher here leaves sha256 empty unless it was already finished. verifyStaged()
    // then reads the file back instead.
    connect(control, &DownloadControl::tempFileReleasing, this, [this, key] {
        m_staged[key].hasher.reset();
    });
}

bool UpdateStaging::verifyStaged(const QString &key, QString *reason)
{
    Staged &staged = m_staged[key];
    const QString path = m_layout.staged(staged.path);
    // The size is compared first, so a short file fails without being hashed.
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

void UpdateStaging::stagedOne(const QString &key, const DownloadResult &result)
{
    Staged &staged = m_staged[key];
    staged.hasher.reset();
    staged.finished = true;
    staged.ok = result.ok;
    staged.bytesReceived += result.bytesReceived;
    staged.reason = result.reason;
    // Only files with a valid record are verified. A file that fails is deleted from the staged
    // folder.
    if (staged.ok && staged.record.isValid()) {
        staged.ok = verifyStaged(key, &staged.reason);
        if (!staged.ok) {
            qWarning() << "verifyFailed::" << staged.path << staged.reason;
            QFile::remove(m_layout.staged(staged.path));
        }
    }
    // Kept parts that do not add up to the file: fetched once more, whole.
    if (!staged.ok && result.resumed && !staged.fetchedAgain) {
        qWarning() << "resumeFailed::" << staged.path << staged.reason << "fetching it again from the start";
        QFile::remove(m_layout.part(staged.path));
        QFile::remove(m_layout.resume(staged.path));
        staged.fetchedAgain = true;
        staged.finished = false;
        staged.sha256.clear();
        m_queue.prepend(key);
        startNext();
        return;
    }
    const QList<UpdateEntryResult> waiting = staged.waiting;
    staged.waiting.clear();
    // The bytes are counted once. With three waiting entries and 1000 bytes, the entries get 1000,
    // 0 and 0, so a caller that sums bytesReceived does not count the file three times.
    qint64 bytes = staged.bytesReceived;
    for (UpdateEntryResult entry : waiting) {
        entry.ok = staged.ok;
        entry.reason = staged.reason;
        entry.bytesReceived = bytes;
        bytes = 0;
        emit entryFinished(entry);
    }
    // Also emits stagingFinished() once the list is closed and nothing is queued or running.
    startNext();
}

void UpdateStaging::abandon(bool keepPartialFiles)
{
    for (Staged &staged : m_staged)
        staged.hasher.reset();
    // The list is copied and cleared before deletion. QPointer yields null for a control already
    // deleted, and deleting null does nothing.
    const QList<QPointer<DownloadControl>> running = m_running;
    m_running.clear();
    for (const QPointer<DownloadControl> &control : running)
        delete control.data();
    m_queue.clear();
    if (keepPartialFiles)
        keepOnlyResumable(m_layout);
    else
        removeName(m_layout.staging());
    // With m_begun false, a startNext() still queued by a timer does nothing.
    m_begun = false;
}
