/*
 * Checks a name from the update manifest and turns it into a path inside the installation
 * directory. resolveManifestPath first refuses by text: an empty name, NUL, invalid UTF-16, a
 * leading slash or backslash, or any colon. It then splits on both separators, refuses any .. and
 * drops . parts, and refuses the bare directory, a lone temp and a reserved first component. Last,
 * it resolves links through canonicalOfMaybeMissing so the result must stay under the canonical
 * root. Each refusal goes through refuse, which fills reason only when a pointer was given.
 */
#include "manifestpath.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool refuse(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return false;
}

// The canonical form of a path that may not exist yet: its deepest existing
// ancestor resolved (links included), the rest appended.
QString canonicalOfMaybeMissing(const QString &path)
{
    // Example: /opt/k/new/f with only /opt/k existing moves new and f into rest, then prepends the
    // canonical path of /opt/k, giving that path plus /new/f.
    QString existing = QDir::cleanPath(path);
    QStringList rest;
    while (!existing.isEmpty()) {
        const QFileInfo info(existing);
        if (info.exists() || info.isSymLink()) {
            const QString canonical = info.canonicalFilePath();
            // A dangling link leads nowhere we can check.
            if (canonical.isEmpty())
                return QString();
            rest.prepend(canonical);
            return rest.join(QLatin1Char('/'));
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        // Climbing stops before the first character, so a path with no existing ancestor below the
        // file system root returns empty and is refused by the caller.
        if (slash <= 0)
            return QString();
        rest.prepend(existing.mid(slash + 1));
        existing = existing.left(slash);
    }
    return QString();
}

} // namespace

QStringList reservedUpdateNames()
{
    // InstallLayout takes these by index, so the order must stay staging, backup, journal.
    return {QStringLiteral(".zorode-staging"), QStringLiteral(".zorode-backup"), QStringLiteral(".zorode-journal")};
}

bool isReservedUpdateName(const QString &component)
{
    const QStringList reserved = reservedUpdateNames();
    for (const QString &name : reserved) {
        // Case is ignored on every platform, so a variant in other letter case is reserved too.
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
            // Empty parts from doubled or trailing separators are dropped, so a//b and a\b both
            // give a and b.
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
        // A .. anywhere is refused, even one that would stay inside, such as a/../b.
        if (part == QLatin1String(".."))
            return refuse(reason, QStringLiteral("name climbs out"));
    }
    QStringList kept;
    for (const QString &part : parts) {
        if (part != QLatin1String("."))
            kept.append(part);
    }
    if (kept.isEmpty())
        return refuse(reason, QStringLiteral("name of the directory itself"));
    // temp is refused only as the whole name; a component named temp deeper in the path passes.
    if (kept.size() == 1 && kept.first().compare(QLatin1String("temp"), Qt::CaseInsensitive) == 0)
        return refuse(reason, QStringLiteral("name of the temporary file"));
    // Only the first component is checked, because the update's own names sit directly in the
    // installation directory.
    if (isReservedUpdateName(kept.first()))
        return refuse(reason, QStringLiteral("name reserved for the update's own files"));

    const QString root = QFileInfo(installDir).canonicalFilePath();
    if (root.isEmpty())
        return refuse(reason, QStringLiteral("installation directory missing"));
    const QString resolved = canonicalOfMaybeMissing(root + QLatin1Char('/') + kept.join(QLatin1Char('/')));
    // The prefix includes the slash, so a sibling such as /opt/kx cannot pass for /opt/k. A result
    // that cannot be resolved is refused as well.
    if (resolved.isEmpty() || !resolved.startsWith(root + QLatin1Char('/')))
        return refuse(reason, QStringLiteral("name leads outside"));

    if (localPath)
        *localPath = installDir + QLatin1Char('/') + kept.join(QLatin1Char('/'));
    return true;
}
