#ifndef INSTALLLAYOUT_H
#define INSTALLLAYOUT_H

#include <QString>

// Where everything of an update lies in the installation directory: the
// installed files, the staging folder (staged files, partial files and their
// resume records), the backup folder and the journal. Names are relative to
// the installation directory, with "/" separators.
class InstallLayout
{
public:
    // installDir is absolute and resolved by the caller, once.
    explicit InstallLayout(const QString &installDir);

    // The update's own names; the release format reserves them.
    static QString stagingFolderName();
    static QString backupFolderName();
    static QString journalFileName();

    // One key per file of the file system: letter case folded on Windows.
    static QString keyOf(const QString &relative);

    // A manifest's name as its path in the installation, and as a relative
    // name in *relative; empty, with the reason, when the name is refused.
    QString resolve(const QString &name, QString *relative, QString *reason) const;

    QString root() const { return m_root; }
    QString staging() const { return m_staging; }
    QString backup() const { return m_backup; }
    QString journal() const { return m_journal; }

    QString target(const QString &name) const;
    QString staged(const QString &name) const;
    QString part(const QString &name) const;
    QString resume(const QString &name) const;
    QString saved(const QString &name) const;

private:
    QString m_root;
    QString m_staging;
    QString m_backup;
    QString m_journal;
};

#endif // INSTALLLAYOUT_H
