#ifndef SINGLEAPPLICATION_H
#define SINGLEAPPLICATION_H

#include <QApplication>
#include <QSharedMemory>

// The updater's application object. While it is constructed it finds out,
// through a named shared-memory segment, whether another updater runs.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    SingleApplication(int &argc, char **argv, const QString &key);
    ~SingleApplication() override;

    bool isRunning();

private:
    bool m_isRunning = false;
    QSharedMemory m_sharedMemory;
};

#endif // SINGLEAPPLICATION_H
