#include "release/manifestpath.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

bool refuse(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return false;
}

#ifdef Q_OS_WIN
QString nativeArgument(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The path with every reparse point on it (symbolic link or junction)
// resolved, as the file system sees it. Qt's own canonical form leaves
// junctions alone and reads ".lnk" files as shortcuts.
QString finalPath(const QString &path)
{
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(nativeArgument(path).utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return QString();
    wchar_t buffer[32768];
    const DWORD n = GetFinalPathNameByHandleW(handle, buffer, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (n == 0 || n >= 32768)
        return QString();
    QString result = QString::fromWCharArray(buffer, static_cast<int>(n));
    if (result.startsWith(QLatin1String("\\\\?\\UNC\\")))
        result = QStringLiteral("\\\\") + result.mid(8);
    else if (result.startsWith(QLatin1String("\\\\?\\")))
        result = result.mid(4);
    result = QDir::fromNativeSeparators(result);
    if (result.endsWith(QLatin1Char('/')) && result.size() > 3)
        result.chop(1);
    return result;
}

// Exists, or is a link (even a dangling one).
bool entryExists(const QString &path)
{
    return GetFileAttributesW(reinterpret_cast<const wchar_t *>(nativeArgument(path).utf16())) != INVALID_FILE_ATTRIBUTES;
}
#else
QString finalPath(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}
#endif

QString joinPath(const QString &dir, const QString &relative)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + relative : dir + QLatin1Char('/') + relative;
}

// The canonical form of a path that may not exist yet: its deepest existing
// ancestor resolved (links included), the rest appended.
QString canonicalOfMaybeMissing(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    QStringList rest;
    while (!existing.isEmpty()) {
        if (entryExists(existing)) {
            const QString canonical = finalPath(existing);
            // A dangling link leads nowhere we can check.
            if (canonical.isEmpty())
                return QString();
            return rest.isEmpty() ? canonical : joinPath(canonical, rest.join(QLatin1Char('/')));
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || slash == existing.size() - 1)
            return QString();
        rest.prepend(existing.mid(slash + 1));
        // The root ("/", "C:/") keeps its slash.
        const QString parent = existing.left(slash + 1);
        existing = QDir(parent).isRoot() ? parent : existing.left(slash);
    }
    return QString();
}

bool isInside(const QString &path, const QString &root)
{
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.size() > prefix.size() && path.startsWith(prefix, cs);
}

// Win32 opens a device for these names in any folder, with any extension
// and with spaces before the extension ("nul .txt").
bool isDeviceName(const QString &component)
{
    QString base = component.left(component.indexOf(QLatin1Char('.')));
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    base = base.toUpper();
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(base))
        return true;
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
        const QChar n = base.at(3);
        return (n >= QLatin1Char('1') && n <= QLatin1Char('9')) || n == QChar(0x00B9) || n == QChar(0x00B2)
                || n == QChar(0x00B3);
    }
    return false;
}

} // namespace

QStringList reservedUpdateNames()
{
    return {QStringLiteral(".zorode-staging"), QStringLiteral(".zorode-backup"), QStringLiteral(".zorode-journal")};
}

bool isReservedUpdateName(const QString &component)
{
    const QStringList reserved = reservedUpdateNames();
    for (const QString &name : reserved) {
        if (component.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool resolveManifestPath(const QString &installDir, const QString &name,
                         QString *localPath, QString *reason)
{
    if (name.trimmed().isEmpty())
        return refuse(reason, QStringLiteral("empty name"));
    if (name.contains(QChar(0)))
        return refuse(reason, QStringLiteral("NUL in name"));
    // A lone surrogate names no real file, and text tools may stumble on it.
    if (!name.isValidUtf16())
        return refuse(reason, QStringLiteral("name is not valid text"));
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return refuse(reason, QStringLiteral("absolute or UNC name"));
    // Drive letters, "C:relative" and alternate data streams.
    if (name.contains(QLatin1Char(':')))
        return refuse(reason, QStringLiteral("name with a drive or stream"));
    // Windows reads a backslash as a separator: judge the name as it would.
    QStringList parts;
    QString current;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            if (!current.isEmpty())
                parts.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        parts.append(current);
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return refuse(reason, QStringLiteral("name climbs out"));
        // Win32 drops trailing dots and spaces, so "temp." is "temp" and
        // ".. " is "..": no such name is taken at all.
        if (part != QLatin1String(".") && (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' '))))
            return refuse(reason, QStringLiteral("name ends in a dot or a space"));
        if (isDeviceName(part))
            return refuse(reason, QStringLiteral("name of a device"));
    }
    QStringList kept;
    for (const QString &part : parts) {
        if (part != QLatin1String("."))
            kept.append(part);
    }
    if (kept.isEmpty())
        return refuse(reason, QStringLiteral("name of the directory itself"));
    if (kept.size() == 1 && kept.first().compare(QLatin1String("temp"), Qt::CaseInsensitive) == 0)
        return refuse(reason, QStringLiteral("name of the temporary file"));
    if (isReservedUpdateName(kept.first()))
        return refuse(reason, QStringLiteral("name reserved for the update's own files"));

    const QString root = QFileInfo::exists(installDir) ? finalPath(QFileInfo(installDir).absoluteFilePath()) : QString();
    if (root.isEmpty())
        return refuse(reason, QStringLiteral("installation directory missing"));
    const QString relative = kept.join(QLatin1Char('/'));
    const QString resolved = canonicalOfMaybeMissing(joinPath(root, relative));
    if (resolved.isEmpty() || !isInside(resolved, root))
        return refuse(reason, QStringLiteral("name leads outside"));

    if (localPath)
        *localPath = joinPath(installDir, relative);
    return true;
}
