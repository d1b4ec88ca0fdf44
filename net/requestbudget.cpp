#include "net/requestbudget.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

RequestBudget *RequestBudget::shared()
{
    static QPointer<RequestBudget> budget;
    if (!budget)
        budget = new RequestBudget(QCoreApplication::instance());
    return budget;
}

bool RequestBudget::tryAcquire()
{
    if (m_inUse >= kMaxRequests)
        return false;
    ++m_inUse;
    return true;
}

void RequestBudget::release()
{
    Q_ASSERT(m_inUse > 0);
    --m_inUse;
    // Told once control returns, so that the releasing download can go on
    // with its own next part first: files finish in the order they started.
    if (m_notifyPending)
        return;
    m_notifyPending = true;
    QTimer::singleShot(0, this, [this] {
        m_notifyPending = false;
        emit available();
    });
}
