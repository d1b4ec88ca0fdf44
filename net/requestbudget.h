#ifndef REQUESTBUDGET_H
#define REQUESTBUDGET_H

#include <QObject>

// Requests of all downloads in flight at once, shared by every file. Qt
// opens at most six connections to a host; a seventh request would wait in
// its queue, where it makes no progress and would run into the rate bound.
class RequestBudget : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRequests = 6;

    static RequestBudget *shared();

    bool tryAcquire();
    void release();
    int inUse() const { return m_inUse; }

signals:
    // A request ended: whoever waits may try again.
    void available();

private:
    using QObject::QObject;
    int m_inUse = 0;
    bool m_notifyPending = false;
};

#endif // REQUESTBUDGET_H
