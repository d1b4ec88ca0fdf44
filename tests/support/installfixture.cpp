/*
 * Creates a temporary sandbox with install/ and guard/ made at construction. The path helpers join
 * names below these folders, and leftover checks the installation for names an update must not
 * leave behind.
 */
#include "support/installfixture.h"

#include "release/manifestpath.h"

#include <QDir>
#include <QFileInfo>

InstallFixture::InstallFixture()
{
    QDir().mkpath(install());
    QDir().mkpath(guard());
}

bool InstallFixture::isValid() const
{
    // isValid is false if the temporary directory failed or install/ could not be created.
    return m_dir.isValid() && QFileInfo(install()).isDir();
}

QString InstallFixture::sandbox(const QString &name) const
{
    return name.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + name;
}

QString InstallFixture::install(const QString &name) const
{
    // An empty name gives the folder itself.
    return sandbox(QStringLiteral("install")) + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
}

QString InstallFixture::guard(const QString &name) const
{
    return sandbox(QStringLiteral("guard")) + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
}

QString InstallFixture::leftover() const
{
    QStringList names = reservedUpdateNames();
    names << QStringLiteral("temp");
    for (const QString &name : qAsConst(names)) {
        // QFileInfo::exists follows symbolic links, so a dangling link reports false. The
        // isSymLink check catches that case.
        if (QFileInfo::exists(install(name)) || QFileInfo(install(name)).isSymLink())
            return name;
    }
    return QString();
}
