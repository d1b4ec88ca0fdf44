#ifndef INSTALLFIXTURE_H
#define INSTALLFIXTURE_H

#include <QString>
#include <QTemporaryDir>

// A sandbox of its own for one test: install/ is the installation, guard/
// beside it a place no update may ever touch, and any other folder a test
// wants (old/, new/) sits beside them.
class InstallFixture
{
public:
    InstallFixture();

    bool isValid() const;
    QString sandbox(const QString &name = QString()) const;
    QString install(const QString &name = QString()) const;
    QString guard(const QString &name = QString()) const;

    // Nothing of an update is left in the installation: no staging folder,
    // backup, journal or "temp". Otherwise the first name found.
    QString leftover() const;

private:
    QTemporaryDir m_dir;
};

#endif // INSTALLFIXTURE_H
