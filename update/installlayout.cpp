/*
 * Derives every path an update uses from one installation directory. The constructor fixes the
 * staging, backup and journal paths once, taking the reserved names in their list order. The
 * per-name methods append a relative name under the root, under the staging subfolders files,
 * parts and resume, or under the backup folder. resolve checks a manifest name before it becomes a
 * path.
 */
#include "update/installlayout.h"

#include "release/manifestpath.h"

namespace {

// A folder's child; an installation at a drive root ("C:/") has its slash.
QString childOf(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

} // namespace

InstallLayout::InstallLayout(const QString &installDir)
    : m_root(installDir)
    , m_staging(childOf(installDir, stagingFolderName()))
    , m_backup(childOf(installDir, backupFolderName()))
    , m_journal(childOf(installDir, journalFileName()))
{
}

QString InstallLayout::stagingFolderName()
{
    return reservedUpdateNames().at(0);
}

QString InstallLayout::backupFolderName()
{
    return reservedUpdateNames().at(1);
}

QString InstallLayout::journalFileName()
{
    return reservedUpdateNames().at(2);
}

QString InstallLayout::keyOf(const QString &relative)
{
#ifdef Q_OS_WIN
    // On Windows, Bin/App.exe and bin/app.EXE give one key, as the file system there ignores
    // letter case.
    return relative.toLower();
#else
    return relative;
#endif
}

QString InstallLayout::resolve(const QString &name, QString *relative, QString *reason) const
{
    QString path;
    if (!resolveManifestPath(m_root, name, &path, reason))
        return QString();
    *relative = path.mid(childOf(m_root, QString()).size());
    return path;
}

QString InstallLayout::target(const QString &name) const
{
    return childOf(m_root, name);
}

QString InstallLayout::staged(const QString &name) const
{
    return m_staging + QStringLiteral("/files/") + name;
}

QString InstallLayout::part(const QString &name) const
{
    return m_staging + QStringLiteral("/parts/") + name;
}

QString InstallLayout::resume(const QString &name) const
{
    return m_staging + QStringLiteral("/resume/") + name;
}

QString InstallLayout::saved(const QString &name) const
{
    return m_backup + QLatin1Char('/') + name;
}
