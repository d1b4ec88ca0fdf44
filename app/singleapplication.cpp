#include "app/singleapplication.h"

SingleApplication::SingleApplication(int &argc, char **argv, const QString &key)
    : QApplication(argc, argv)
    , m_sharedMemory(nullptr)
{
    m_sharedMemory.setKey(key);

#ifndef Q_OS_WIN
    // Off Windows a segment outlives a crashed owner. Attaching and detaching
    // again removes a segment that nobody else holds, so a stale one does not
    // refuse every later start; a live owner keeps it in place.
    if (m_sharedMemory.attach(QSharedMemory::ReadWrite))
        m_sharedMemory.detach();
#endif

    if (m_sharedMemory.attach(QSharedMemory::ReadWrite)) {
        m_isRunning = true;
        return;
    }
    m_isRunning = false;
    // Another updater may have created the segment since our attach failed.
    if (!m_sharedMemory.create(1, QSharedMemory::ReadWrite)
        && m_sharedMemory.error() == QSharedMemory::AlreadyExists) {
        m_isRunning = true;
    }
}

SingleApplication::~SingleApplication()
{
    if (m_sharedMemory.isAttached())
        m_sharedMemory.detach();
}

bool SingleApplication::isRunning()
{
    return m_isRunning;
}
