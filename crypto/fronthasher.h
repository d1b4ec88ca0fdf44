#ifndef FRONTHASHER_H
#define FRONTHASHER_H

#include <QMutex>
#include <QString>
#include <QWaitCondition>

class QThread;

// SHA-256 of a file that is still being written, on a thread of its own:
// told how far the file's bytes are final (its contiguous front), it reads
// them back (from the page cache, just written) and hashes them while the
// rest arrives. The download's own thread only waits for the tail.
class FrontHasher
{
public:
    explicit FrontHasher(const QString &path);
    // Stops the thread and lets go of the file.
    ~FrontHasher();
    FrontHasher(const FrontHasher &) = delete;
    FrontHasher &operator=(const FrontHasher &) = delete;

    // Bytes [0, front) are final. A smaller front than before means the
    // file is being written again from the start.
    void advance(qint64 front);
    // Waits until the first size bytes are hashed and lets go of the file;
    // false if the file could not be read that far.
    bool finish(qint64 size, QString *hex, QString *reason);
    // Lets go of the file at once (it is about to be removed).
    void cancel();

private:
    void run();
    void stop();

    QString m_path;
    QMutex m_mutex;
    QWaitCondition m_changed;
    qint64 m_front = 0;        // guarded by m_mutex
    int m_restarts = 0;        // guarded by m_mutex
    bool m_stopping = false;   // guarded by m_mutex
    bool m_failed = false;     // guarded by m_mutex
    QString m_hex;             // guarded by m_mutex; set once the target is reached
    qint64 m_target = -1;      // guarded by m_mutex
    QString m_error;           // guarded by m_mutex
    QThread *m_thread = nullptr;
};

#endif // FRONTHASHER_H
