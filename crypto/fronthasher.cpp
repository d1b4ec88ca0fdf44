/*
 * Hashes a growing file on a worker thread that the constructor starts. Callers move the front of
 * final bytes forward with advance, and the worker reads and hashes up to that front in chunks of
 * at most 1 MiB. All shared state sits under one mutex with one wait condition, which wakes the
 * worker on each change and wakes the caller in finish when a digest or failure is posted. A front
 * lower than the last one bumps a restart count, which makes the worker reset and hash again from
 * byte 0. finish sets the target, waits for the outcome, then joins the thread.
 */
#include "crypto/fronthasher.h"

#include "crypto/sha256hasher.h"

#include <QFile>
#include <QThread>

namespace {
const qint64 kChunk = 1 << 20;
} // namespace

FrontHasher::FrontHasher(const QString &path)
    : m_path(path)
    , m_thread(QThread::create([this] { run(); }))
{
    m_thread->start();
}

FrontHasher::~FrontHasher()
{
    stop();
}

// The flag is set under the lock, so a worker that tests it only while locked cannot miss the
// wake; the join happens after unlocking because the worker needs the mutex to return.
void FrontHasher::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_changed.wakeAll();
    }
    // After the first call m_thread is null, so a later cancel or the destructor only sets the
    // flag again.
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
}

void FrontHasher::cancel()
{
    stop();
}

void FrontHasher::advance(qint64 front)
{
    QMutexLocker lock(&m_mutex);
    if (front < m_front)
        ++m_restarts;
    m_front = front;
    m_changed.wakeAll();
}

bool FrontHasher::finish(qint64 size, QString *hex, QString *reason)
{
    {
        QMutexLocker lock(&m_mutex);
        m_front = size;
        m_target = size;
        m_changed.wakeAll();
        // Loops to absorb spurious wakes; m_stopping also ends the wait if cancel runs from
        // another thread.
        while (!m_failed && m_hex.isEmpty() && !m_stopping)
            m_changed.wait(&m_mutex);
        if (!m_hex.isEmpty())
            *hex = m_hex;
        else if (reason)
            *reason = m_error.isEmpty() ? QStringLiteral("hashing stopped") : m_error;
    }
    stop();
    return !hex->isEmpty();
}

void FrontHasher::run()
{
    QFile file(m_path);
    Sha256Hasher hasher;
    QByteArray buffer(static_cast<int>(kChunk), Qt::Uninitialized);
    int restarts = 0;
    qint64 hashed = 0;
    for (;;) {
        qint64 want = 0;
        {
            QMutexLocker lock(&m_mutex);
            // Sleeps until there is work: a restart, final bytes beyond what is hashed, or a
            // reached target.
            while (!m_stopping && m_restarts == restarts && m_front <= hashed && !(m_target >= 0 && hashed >= m_target))
                m_changed.wait(&m_mutex);
            if (m_stopping)
                return;
            if (m_restarts != restarts) {
                restarts = m_restarts;
                hashed = 0;
                hasher.reset();
                continue;
            }
            if (m_target >= 0 && hashed >= m_target) {
                // hashed can pass the target only when an earlier front exceeded size, e.g. a
                // front of 1200 fully hashed, then finish(1000), gives "1200 bytes hashed, 1000
                // expected".
                if (hashed == m_target)
                    m_hex = hasher.hexResult();
                else
                    m_error = QStringLiteral("%1 bytes hashed, %2 expected").arg(hashed).arg(m_target);
                m_failed = m_hex.isEmpty();
                file.close();
                m_changed.wakeAll();
                return;
            }
            want = qMin(kChunk, m_front - hashed);
        }
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            QMutexLocker lock(&m_mutex);
            m_failed = true;
            m_error = QStringLiteral("cannot read %1: %2").arg(m_path, file.errorString());
            m_changed.wakeAll();
            return;
        }
        // Seeks on every chunk because a restart may have reset hashed to 0; a read of 0 bytes
        // before the front counts as failure too.
        const qint64 got = file.seek(hashed) ? file.read(buffer.data(), want) : -1;
        if (got <= 0) {
            QMutexLocker lock(&m_mutex);
            m_failed = true;
            m_error = QStringLiteral("cannot read %1 at %2").arg(m_path).arg(hashed);
            m_changed.wakeAll();
            return;
        }
        hasher.addData(buffer.constData(), got);
        hashed += got;
    }
}
