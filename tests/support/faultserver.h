#ifndef FAULTSERVER_H
#define FAULTSERVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A small HTTP server on a free loopback port that serves files with range
// support like a real server, and on request misbehaves in the ways a real
// server will not: resets, stalls, wrong ranges, short or endless bodies.
// It records every request it receives.
class FaultServer : public QObject
{
    Q_OBJECT

public:
    enum Fault {
        None,
        ResetMidBody,        // half the body, then a connection reset
        IgnoreRange,         // 200 with the whole file
        Status404,
        Status500,
        Status416,           // 416 although the range lies inside the file
        HeadNoLength,        // HEAD answered without Content-Length
        HeadLengthLarger,    // HEAD claims 1000 bytes more than there are
        HeadLengthSmaller,   // HEAD claims 1000 bytes fewer
        Stall,               // nothing at all is sent
        ShortBody,           // Content-Length as promised, half sent, clean close
        WrongContentRange,   // 206 for other bytes than asked
        Trickle,             // headers, then one byte every 100 ms
        EndlessBody,         // no length, more data than the range holds
        HeadLengthHuge,      // HEAD claims 10^15 bytes
        HeadLengthMax,       // HEAD claims 2^63 - 1 bytes
        HeadLengthNegative,  // HEAD claims -5 bytes
        HeadLengthText,      // HEAD claims "lots" of bytes
        TrickleOneBytePerSecond,
        TrickleBelowMinimum, // three quarters of minimumTransferRate()
        StallAfterHeaders,   // status line and headers, then nothing
        HeadStall,           // a HEAD accepted and never answered
        RefuseCapitalUnit,   // 416 for "Range: Bytes=...", as servers that take only "bytes=" do
        Status400PastEnd,    // 400 for a range ending past the file
        HeadStatus403,       // HEAD refused, as object stores and signed addresses do
        HeadStatus405,
        HeadStatus501,
        HeadCompressed,      // HEAD announcing a gzip body, without a length
        NoRangeSupport,      // no Accept-Ranges, every GET answered with the whole file
    };
    Q_ENUM(Fault)

    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray range;    // the Range header as sent, empty if none
        QByteArray acceptEncoding;
    };

    explicit FaultServer(QObject *parent = nullptr);
    ~FaultServer() override;

    bool listen();
    quint16 port() const;
    QString host() const;
    QString baseUrl() const;

    // A file served with ranges, HEAD and GET.
    void setFile(const QByteArray &path, const QByteArray &content);
    // A fixed answer to any GET of the path, its body sent in `pieces` writes.
    void setDocument(const QByteArray &path, const QByteArray &body, int status = 200, int pieces = 1);
    // Extra header lines ("Name: value") sent with the document of path.
    void setDocumentHeaders(const QByteArray &path, const QList<QByteArray> &headers);
    // Misbehave for the next `times` matching requests of the path (HEAD
    // faults match HEAD requests, the others GET requests); -1 for always.
    // Trickles and stalls apply to documents too.
    void setFault(const QByteArray &path, Fault fault, int times = -1);
    // Any request of path is answered with status and "Location: location",
    // the location sent as given (relative or absolute).
    void setRedirect(const QByteArray &path, const QByteArray &location, int status = 302);

    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    int openConnections() const { return m_open; }
    int maxOpenConnections() const { return m_maxOpen; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Request &request);
    Fault takeFault(const Request &request);
    static bool trickle(QTcpSocket *socket, const QByteArray &body, Fault fault);

    struct Document {
        QByteArray body;
        int status = 200;
        int pieces = 1;
        QList<QByteArray> headers;
    };
    struct PendingFault {
        Fault fault = None;
        int times = 0;
    };

    QTcpServer m_server;
    QHash<QByteArray, QByteArray> m_files;
    QHash<QByteArray, Document> m_documents;
    QHash<QByteArray, PendingFault> m_faults;
    QHash<QByteArray, QPair<int, QByteArray>> m_redirects;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_open = 0;
    int m_maxOpen = 0;
};

#endif // FAULTSERVER_H
