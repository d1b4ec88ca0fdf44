/*
 * Walks folder trees with QDir to delete, list, read, prune and copy them, and reads or appends
 * text files line by line. The deletion, listing and pruning walks recurse only into real folders,
 * through isRealDir or an isSymLink check made first, so a link is removed or skipped as itself.
 * The copy walks test isDir, which follows links. The anonymous-namespace helpers and kWalkFilter
 * are shared by the walks, and collectLines reuses readLines. The functions keep no state and need
 * no call order.
 */
#include "util/fileutil.h"

#include <QFile>
#include <QTextStream>

namespace {

bool isDotEntry(const QFileInfo &info)
{
    const QString name = info.fileName();
    return name == QLatin1String(".") || name == QLatin1String("..");
}

// A link is a leaf for every walk: descending through it could leave the tree.
bool isRealDir(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink();
}

// Removes a file or a link (never what the link points to).
void removeEntry(const QFileInfo &info)
{
    QFile::remove(info.absoluteFilePath());
}

// NoDotAndDotDot keeps "." and ".." out of the listing; QDir::Hidden is not set, so hidden entries
// are left out too.
const QDir::Filters kWalkFilter = QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot;

} // namespace

void deleteFileOrDir(QFileInfo info)
{
    if (info.isSymLink()) {
        removeEntry(info);
    } else if (info.isDir()) {
        QDir dir(info.filePath());
        const QFileInfoList entries = dir.entryInfoList();
        // The default listing includes "." and "..", so more than two entries means the folder has
        // content to remove first.
        if (entries.size() > 2) {
            for (const QFileInfo &entry : entries) {
                if (!isDotEntry(entry))
                    deleteFileOrDir(entry);
            }
        }
        // rmdir succeeds only once the recursion above has emptied the folder.
        info.absoluteDir().rmdir(info.fileName());
    } else if (info.isFile()) {
        info.absoluteDir().remove(info.fileName());
    }
}

// An unopenable file gives an empty list, the same as an empty file; Text mode turns \r\n into \n,
// and readLine drops the line ending.
QStringList readLines(QString path)
{
    QStringList lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    QTextStream stream(&file);
    while (!stream.atEnd())
        lines.append(stream.readLine());
    file.close();
    return lines;
}

QStringList collectLines(QString path)
{
    QStringList lines;
    QDir dir(path);
    if (!dir.exists())
        return lines;
    // Name order ignoring case fixes the order of the joined lines, and a subfolder's lines appear
    // where its name sorts among the files.
    const QFileInfoList entries = dir.entryInfoList(kWalkFilter, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        if (isDotEntry(entry))
            continue;
        if (isRealDir(entry))
            lines.append(collectLines(entry.filePath()));
        else if (entry.isFile())
            lines.append(readLines(entry.filePath()));
    }
    return lines;
}

// Returns the result of the final rmdir, or true when the folder is already gone after emptying;
// failures on single entries are not reported on their own.
bool deleteDirectory(QString path)
{
    // Resolved first, so that a relative path of several levels works.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QDir dir(absolute);
    // A link to a folder is refused outright, so its target is never emptied.
    if (!dir.exists() || QFileInfo(absolute).isSymLink())
        return false;
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo &entry : entries) {
        if (isDotEntry(entry))
            continue;
        if (entry.isSymLink()) {
            removeEntry(entry);
        } else if (entry.isDir()) {
            // The child path is built from the absolute one, so the recursion does not depend on
            // the current directory.
            deleteDirectory(absolute + QLatin1Char('/') + entry.fileName());
            dir.rmdir(entry.fileName());
        } else if (entry.isFile()) {
            dir.remove(entry.fileName());
        }
    }
    QDir parent(absolute);
    // cdUp fails at a root such as "/", which gives false; rmdir on the parent accepts the
    // absolute path as well as a bare name.
    if (!parent.cdUp())
        return false;
    if (parent.exists(absolute))
        return parent.rmdir(absolute);
    return true;
}

void removeEmptyDirectories(QDir dir)
{
    if (!dir.exists())
        return;
    const QFileInfoList entries = dir.entryInfoList(kWalkFilter);
    for (const QFileInfo &entry : entries) {
        if (!isDotEntry(entry) && isRealDir(entry))
            removeEmptyDirectories(QDir(entry.filePath()));
    }
    // Judged after the children, so a directory that they leave empty goes
    // too; rmdir (unlike rmpath) never climbs above the directory given.
    if (dir.entryList(kWalkFilter).isEmpty()) {
        QDir parent(dir.absolutePath());
        const QString name = parent.dirName();
        // cdUp fails at a filesystem root, so a root is never removed.
        if (parent.cdUp())
            parent.rmdir(name);
    }
}

void collectFilePaths(QDir dir, QStringList &files)
{
    if (!dir.exists())
        return;
    dir.setFilter(kWalkFilter);
    // DirsFirst puts a subfolder's files before this folder's own, e.g. a/b/x is listed before
    // a/y.
    dir.setSorting(QDir::Name | QDir::DirsFirst);
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo &entry : entries) {
        if (isDotEntry(entry))
            continue;
        // A link to a folder is neither entered nor listed; links to files and other non-folders
        // are listed.
        if (isRealDir(entry))
            collectFilePaths(QDir(entry.filePath()), files);
        else if (!entry.isDir())
            files.append(entry.filePath());
    }
}

bool writeLines(QString path, QStringList lines)
{
    QFile file(path);
    // Append mode creates a missing file and keeps existing content; true only means the file
    // opened.
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    for (const QString &line : lines)
        stream << line << "\n";
    stream.flush();
    file.close();
    return true;
}

QString suffixWildcard(QString fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // "report.tar.gz" has its last dot at 10, giving "*.gz"; "README" has none, so mid(0) gives
    // "*README".
    return QLatin1Char('*') + fileName.mid(dot < 0 ? 0 : dot);
}

bool copyFileToDirectory(QString filePath, QString dirPath, bool overwrite)
{
    QDir dir(dirPath);
    QFileInfo info(filePath);
    // mkpath creates every missing level of the folder.
    if (!dir.exists() && !dir.mkpath(dir.absolutePath()))
        return false;
    // QFile::copy does not replace an existing target, so without overwrite an existing file makes
    // the copy fail.
    if (overwrite && dir.exists(info.fileName()))
        dir.remove(info.fileName());
    const QString target = dirPath + QDir::separator() + info.fileName();
    return QFile::copy(info.absoluteFilePath(), target);
}

bool copyDirectory(QDir from, QDir to, bool overwrite)
{
    // mkdir creates one level only, so the parent of to must already exist.
    if (!to.exists() && !to.mkdir(to.absolutePath()))
        return false;
    const QFileInfoList entries = from.entryInfoList();
    // The copy stops at the first failure and leaves what was already copied in place.
    for (const QFileInfo &entry : entries) {
        if (isDotEntry(entry))
            continue;
        if (entry.isDir()) {
            if (!copyDirectory(QDir(entry.filePath()), QDir(to.filePath(entry.fileName())), overwrite))
                return false;
        } else {
            if (overwrite && to.exists(entry.fileName()))
                to.remove(entry.fileName());
            if (!QFile::copy(entry.filePath(), to.filePath(entry.fileName())))
                return false;
        }
    }
    return true;
}

bool copyDirectoryStructure(QDir from, QDir to)
{
    if (!to.exists() && !to.mkdir(to.absolutePath()))
        return false;
    const QFileInfoList entries = from.entryInfoList();
    for (const QFileInfo &entry : entries) {
        // Only folders are recreated; no file is copied.
        if (isDotEntry(entry) || !entry.isDir())
            continue;
        if (!copyDirectoryStructure(QDir(entry.filePath()), QDir(to.filePath(entry.fileName()))))
            return false;
    }
    return true;
}
