/*
 * Standalone helpers about the host and the running application: a name for the Windows version
 * value, the first non-loopback IPv4 address, a folder next to the application, a test for
 * schema-changing SQL, a file name taken from a path, and an MD5 hex digest. None of them keeps
 * state.
 */
#include "util/systeminfo.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSysInfo>

QString windowsVersionNameOf(int windowsVersion)
{
    switch (windowsVersion) {
    case 0x0001: return QStringLiteral("WV_32s");
    case 0x0002: return QStringLiteral("WV_95");
    case 0x0003: return QStringLiteral("WV_98");
    case 0x0004: return QStringLiteral("WV_Me");
    case 0x0010: return QStringLiteral("WV_NT");
    case 0x0020: return QStringLiteral("WV_2000");
    case 0x0030: return QStringLiteral("WV_XP");
    case 0x0040: return QStringLiteral("WV_2003");
    case 0x0080: return QStringLiteral("WV_VISTA");
    default: return QString();
    }
}

// Empty outside Windows, and for any value windowsVersionNameOf does not list.
QString windowsVersionName()
{
#ifdef Q_OS_WIN
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    return windowsVersionNameOf(static_cast<int>(QSysInfo::WindowsVersion));
QT_WARNING_POP
#else
    return QString();
#endif
}

QString localIpAddress()
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString text = address.toString();
        // Returns the first IPv4 address, in QNetworkInterface's order, whose text lacks "127.0.";
        // empty when there is none.
        if (text.contains(QLatin1String("127.0.")))
            continue;
        return text;
    }
    return QString();
}

QDir applicationSubDir(const QString &name)
{
    QDir dir(QCoreApplication::applicationDirPath());
    const QString last = dir.dirName().toLower();
    // For an application in build/Release, the folder looked in is build/<name>; the test ignores
    // case.
    if (last == QLatin1String("debug") || last == QLatin1String("release") || last == QLatin1String("bin"))
        dir.cdUp();
    // If name does not exist, cd fails and leaves dir at the base folder, which is then returned.
    dir.cd(name);
    return dir;
}

bool isSchemaStatement(const QString &sql)
{
    if (sql.isNull())
        return false;
    const QString upper = sql.trimmed().toUpper();
    // A prefix match only: "  drop table t" gives true, as does any text that starts with these
    // letters.
    return upper.left(4) == QLatin1String("DROP")
            || upper.left(6) == QLatin1String("CREATE")
            || upper.left(5) == QLatin1String("ALTER");
}

QString fileNameOfPath(const QString &path)
{
    // Only QDir::separator counts, a backslash on Windows and a slash elsewhere; with none, the
    // whole path is returned.
    const int at = path.lastIndexOf(QDir::separator());
    return at < 0 ? path : path.mid(at + 1);
}

QString md5Hex(const QString &text)
{
    // Gives 32 lowercase hex digits of the MD5 of text's Latin-1 bytes.
    return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex());
}
