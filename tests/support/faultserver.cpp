/*
 * Runs a loopback HTTP/1.1 server for tests that serves at most one request per connection.
 * onNewConnection counts open sockets and wires their signals. onReadyRead buffers bytes until the
 * blank line that ends the headers, records the parsed Request and passes it to respond. respond
 * checks redirects first, then a fault taken by takeFault, then documents (GET only), then files.
 * Every header block is built by head, which adds "Connection: close". Faults are used up per
 * matching request, so the count given to setFault decides how many requests misbehave.
 */
#include "faultserver.h"

#include "net/transfertimeout.h"

#include <QPointer>
#include <memory>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

// A code without an entry gets "Status", so the status line stays well formed.
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray head(int status, const QList<QByteArray> &headers)
{
    // The result is the status line, the header lines, and then "Connection: close" followed by
    // the blank line. Callers append the body after it.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const QByteArray &header : headers)
        out += header + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

QByteArray errorPage(int status)
{
    return "<html><body><h1>" + QByteArray::number(status) + ' ' + reason(status) + "</h1></body></html>\n";
}

// disconnectFromHost closes only once all pending writes have been sent, so a reply written just
// before it is delivered whole.
void closeWhenWritten(QTcpSocket *socket)
{
    socket->disconnectFromHost();
}

// A reset rather than an orderly close.
void resetConnection(QTcpSocket *socket)
{
    // SO_LINGER switched on with a zero timeout makes the close send RST instead of FIN. abort()
    // then closes the socket at once.
    struct linger lin = {1, 0};
#ifdef Q_OS_WIN
    setsockopt(static_cast<SOCKET>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char *>(&lin), sizeof lin);
#else
    setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
#endif
    socket->abort();
}

// Only the form "bytes=A-B" with both numbers is accepted, and the prefix is matched in any case.
// "bytes=100-" and "bytes=-500" fail because one end is empty. "bytes=0-1,5-6" fails because it
// splits into three parts.
bool parseRange(const QByteArray &header, qint64 *first, qint64 *last)
{
    if (!header.toLower().startsWith("bytes="))
        return false;
    const QList<QByteArray> ends = header.mid(6).split('-');
    if (ends.size() != 2)
        return false;
    bool ok1 = false;
    bool ok2 = false;
    *first = ends.at(0).toLongLong(&ok1);
    *last = ends.at(1).toLongLong(&ok2);
    return ok1 && ok2;
}

} // namespace

FaultServer::FaultServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FaultServer::onNewConnection);
}

FaultServer::~FaultServer()
{
    m_server.close();
    // Sockets still open would report their end to a half-destroyed server.
    const QList<QTcpSocket *> sockets = m_server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}

bool FaultServer::listen()
{
    // Port 0 lets the system choose a free port. port() and the addresses built from it are only
    // meaningful after a successful listen().
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 FaultServer::port() const
{
    return m_server.serverPort();
}

QString FaultServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QString FaultServer::baseUrl() const
{
    return QStringLiteral("http://") + host();
}

void FaultServer::setFile(const QByteArray &path, const QByteArray &content)
{
    m_files.insert(path, content);
}

void FaultServer::setDocument(const QByteArray &path, const QByteArray &body, int status, int pieces)
{
    // The headers of any earlier entry for the path are carried over, so setDocumentHeaders may be
    // called before or after this. Called first, it creates a default 200 document with an empty
    // body.
    m_documents.insert(path, Document{body, status, pieces, m_documents.value(path).headers});
}

void FaultServer::setDocumentHeaders(const QByteArray &path, const QList<QByteArray> &headers)
{
    m_documents[path].headers = headers;
}

void FaultServer::setFault(const QByteArray &path, Fault fault, int times)
{
    // insert replaces any earlier fault, so each path holds one fault at a time.
    m_faults.insert(path, PendingFault{fault, times});
}

void FaultServer::setRedirect(const QByteArray &path, const QByteArray &location, int status)
{
    m_redirects.insert(path, qMakePair(status, location));
}

void FaultServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // m_maxOpen keeps the peak. For example, three sockets open together and then closed leave
        // openConnections() at 0 and maxOpenConnections() at 3.
        m_maxOpen = qMax(m_maxOpen, ++m_open);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --m_open;
            // The socket pointer in the lambdas stays valid until this deleteLater runs.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FaultServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Reads that end before the blank line pile up in the buffer. Any bytes after the header
    // block, such as a request body, are thrown away by the clear below.
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.clear();
    // value() gives an empty array for missing parts, so a malformed request line yields an empty
    // method or path instead of failing.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (const QByteArray &line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        // Header names are compared in lower case. A line with no colon, or with one in the first
        // position, gets an empty name and is ignored. For a repeated Range or Accept-Encoding,
        // the last one wins.
        const QByteArray name = colon > 0 ? line.left(colon).trimmed().toLower() : QByteArray();
        if (name == "range")
            request.range = line.mid(colon + 1).trimmed();
        else if (name == "accept-encoding")
            request.acceptEncoding = line.mid(colon + 1).trimmed();
    }
    // The request is recorded before the answer, so stalled and redirected requests appear in
    // requests() too.
    m_requests.append(request);
    respond(socket, request);
}

FaultServer::Fault FaultServer::takeFault(const Request &request)
{
    auto it = m_faults.find(request.path);
    // times counts down to 0 when used up. -1 never reaches 0 because only positive counts are
    // decremented.
    if (it == m_faults.end() || it->times == 0)
        return None;
    const bool headFault = it->fault == HeadNoLength || it->fault == HeadLengthLarger
            || it->fault == HeadLengthSmaller || it->fault == HeadLengthHuge || it->fault == HeadLengthMax
            || it->fault == HeadLengthNegative || it->fault == HeadLengthText || it->fault == HeadStall
            || it->fault == HeadStatus403 || it->fault == HeadStatus405 || it->fault == HeadStatus501
            || it->fault == HeadCompressed;
    // HEAD faults match only HEAD requests, and all others only non-HEAD requests. NoRangeSupport
    // matches both, because it shapes the HEAD reply as well as the GET reply. For example, Stall
    // set once lets the HEAD through without using it, and the following GET stalls.
    if (it->fault != NoRangeSupport && headFault != (request.method == "HEAD"))
        return None;
    if (it->times > 0)
        --it->times;
    return it->fault;
}

// The body at the pace the fault asks for, or nothing after the headers.
bool FaultServer::trickle(QTcpSocket *socket, const QByteArray &body, Fault fault)
{
    int bytesPerTick = 0;
    int intervalMs = 100;
    switch (fault) {
    case StallAfterHeaders:
        // The flush pushes the headers out. Returning true makes the caller send nothing more and
        // never close the socket.
        socket->flush();
        return true;
    case Trickle:
        bytesPerTick = 1;
        break;
    case TrickleOneBytePerSecond:
        bytesPerTick = 1;
        intervalMs = 1000;
        break;
    case TrickleBelowMinimum:
        // The rate is three quarters of the minimum, spread over ten 100 ms ticks and never below
        // 1 byte. If minimumTransferRate() returned 1000, each tick would send 75 bytes, 750 per
        // second.
        bytesPerTick = qMax(1, minimumTransferRate() * 3 / 4 / 10);
        break;
    default:
        return false;
    }
    // The timer is a child of the socket and the lambda uses the socket as its context, so both
    // end when the socket is destroyed.
    QTimer *timer = new QTimer(socket);
    // The lambda is not mutable, so the offset that advances between ticks lives behind a shared
    // pointer.
    auto sent = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, socket, [socket, body, sent, bytesPerTick] {
        // Once the whole body is out, the timer keeps firing but writes nothing. The server does
        // not close these connections.
        if (*sent < body.size()) {
            socket->write(body.mid(*sent, bytesPerTick));
            *sent += bytesPerTick;
        }
    });
    timer->start(intervalMs);
    return true;
}

void FaultServer::respond(QTcpSocket *socket, const Request &request)
{
    // Redirects come before faults and apply to every method. The announced length is that of the
    // error page, even for HEAD, which gets no body.
    if (m_redirects.contains(request.path)) {
        const QPair<int, QByteArray> redirect = m_redirects.value(request.path);
        const QByteArray body = request.method == "HEAD" ? QByteArray() : errorPage(redirect.first);
        socket->write(head(redirect.first, {"Location: " + redirect.second, "Content-Type: text/html",
                                            "Content-Length: " + QByteArray::number(errorPage(redirect.first).size())})
                      + body);
        closeWhenWritten(socket);
        return;
    }
    const Fault fault = takeFault(request);
    // No reply at all: the socket stays open until the client closes it.
    if (fault == Stall || fault == HeadStall)
        return;
    // These refusals announce the length of an error page but send no body, as a reply to HEAD
    // should.
    if (fault == HeadStatus403 || fault == HeadStatus405 || fault == HeadStatus501) {
        const int status = fault == HeadStatus403 ? 403 : fault == HeadStatus405 ? 405 : 501;
        socket->write(head(status, {"Content-Length: " + QByteArray::number(errorPage(status).size())}));
        closeWhenWritten(socket);
        return;
    }
    // These faults come before the document and file lookups, so they apply to any path, even one
    // with nothing set.
    if (fault == Status404 || fault == Status500 || fault == Status416) {
        const int status = fault == Status404 ? 404 : fault == Status500 ? 500 : 416;
        const QByteArray body = errorPage(status);
        socket->write(head(status, {"Content-Type: text/html", "Content-Length: " + QByteArray::number(body.size())}) + body);
        closeWhenWritten(socket);
        return;
    }

    // Documents answer only GET. Any other method on the path falls through to the file lookup and
    // gets a 404 if no file is set.
    if (m_documents.contains(request.path) && request.method == "GET") {
        const Document doc = m_documents.value(request.path);
        // Extra document headers come after the default Content-Type and Content-Length lines.
        socket->write(head(doc.status, QList<QByteArray>{"Content-Type: application/json",
                                                         "Content-Length: " + QByteArray::number(doc.body.size())}
                                                   + doc.headers));
        if (trickle(socket, doc.body, fault))
            return;
        // The body is split into equal pieces rounded up, one piece every 30 ms. For example, 10
        // bytes in 3 pieces gives a step of 4: bytes 0-3 at 0 ms, 4-7 at 30 ms and 8-9 at 60 ms.
        const int pieces = qMax(1, doc.pieces);
        const int step = (doc.body.size() + pieces - 1) / pieces;
        // The client may close the socket and have it deleted before a piece is due. The QPointer
        // then becomes null and the piece is skipped.
        QPointer<QTcpSocket> guard(socket);
        for (int i = 0; i < pieces; ++i) {
            const QByteArray piece = doc.body.mid(i * step, step);
            QTimer::singleShot(30 * i, this, [guard, piece, last = i == pieces - 1] {
                if (!guard)
                    return;
                guard->write(piece);
                guard->flush();
                if (last)
                    closeWhenWritten(guard);
            });
        }
        return;
    }

    // For an unknown path the announced length is the error page's, but only non-HEAD requests get
    // the body.
    if (!m_files.contains(request.path)) {
        const QByteArray body = errorPage(404);
        socket->write(head(404, {"Content-Length: " + QByteArray::number(body.size())}) + (request.method == "HEAD" ? QByteArray() : body));
        closeWhenWritten(socket);
        return;
    }
    const QByteArray content = m_files.value(request.path);
    const qint64 size = content.size();

    if (request.method == "HEAD") {
        QList<QByteArray> headers;
        // One fault per path means at most one branch applies. HeadNoLength and HeadCompressed
        // leave Content-Length out.
        if (fault == HeadLengthHuge)
            headers << "Content-Length: 1000000000000000";
        else if (fault == HeadLengthMax)
            headers << "Content-Length: 9223372036854775807";
        else if (fault == HeadLengthNegative)
            headers << "Content-Length: -5";
        else if (fault == HeadLengthText)
            headers << "Content-Length: lots";
        else if (fault == HeadLengthLarger)
            headers << "Content-Length: " + QByteArray::number(size + 1000);
        else if (fault == HeadLengthSmaller)
            headers << "Content-Length: " + QByteArray::number(qMax<qint64>(0, size - 1000));
        else if (fault == HeadCompressed)
            headers << "Content-Encoding: gzip" << "Vary: Accept-Encoding";
        else if (fault != HeadNoLength)
            headers << "Content-Length: " + QByteArray::number(size);
        if (fault != NoRangeSupport)
            headers << "Accept-Ranges: bytes";
        socket->write(head(200, headers));
        closeWhenWritten(socket);
        return;
    }

    // Without a usable Range header these defaults cover the whole file.
    qint64 first = 0;
    qint64 last = size - 1;
    // IgnoreRange and NoRangeSupport treat the request as unranged, so it gets a 200 with the
    // whole file.
    const bool ranged = parseRange(request.range, &first, &last) && fault != IgnoreRange && fault != NoRangeSupport;
    // RefuseCapitalUnit triggers only on the exact "Bytes=" prefix, although parseRange accepts
    // it. Status400PastEnd triggers on a range such as "bytes=50-150" on a 100-byte file.
    const bool refused = (fault == RefuseCapitalUnit && request.range.startsWith("Bytes="))
            || (fault == Status400PastEnd && ranged && last >= size);
    if (refused) {
        const int status = fault == RefuseCapitalUnit ? 416 : 400;
        const QByteArray body = errorPage(status);
        socket->write(head(status, {"Content-Length: " + QByteArray::number(body.size())}) + body);
        closeWhenWritten(socket);
        return;
    }
    if (ranged && first >= size) {
        const QByteArray body = errorPage(416);
        socket->write(head(416, {"Content-Range: bytes */" + QByteArray::number(size),
                                 "Content-Length: " + QByteArray::number(body.size())}) + body);
        closeWhenWritten(socket);
        return;
    }
    // A range that ends past the file is clamped. "bytes=50-150" on 100 bytes sends 50 bytes with
    // "Content-Range: bytes 50-99/100".
    last = qMin(last, size - 1);
    const QByteArray body = ranged ? content.mid(first, last - first + 1) : content;
    QList<QByteArray> headers;
    if (ranged) {
        // Only the header is shifted and the body stays the bytes that were asked for. Asking for
        // 0-99 gives a header of "bytes 1-99/size".
        const qint64 shownFirst = fault == WrongContentRange ? first + 1 : first;
        headers << "Content-Range: bytes " + QByteArray::number(shownFirst) + '-' + QByteArray::number(last)
                        + '/' + QByteArray::number(size);
    }
    // Without Content-Length the client can only find the end of the body when the connection
    // closes.
    if (fault != EndlessBody)
        headers << "Content-Length: " + QByteArray::number(body.size());
    socket->write(head(ranged ? 206 : 200, headers));
    if (trickle(socket, body, fault))
        return;

    switch (fault) {
    case ResetMidBody:
        // The socket is the timer's context, so the reset is skipped if the socket is destroyed
        // within the 50 ms.
        socket->write(body.left(body.size() / 2));
        socket->flush();
        QTimer::singleShot(50, socket, [socket] { resetConnection(socket); });
        return;
    case ShortBody:
        // Content-Length still promises the whole body, but only half is sent before an orderly
        // close.
        socket->write(body.left(body.size() / 2));
        closeWhenWritten(socket);
        return;
    case EndlessBody:
        socket->write(body);
        // 4 MiB of 'x' follow the real bytes.
        socket->write(QByteArray(4 * 1024 * 1024, 'x'));
        closeWhenWritten(socket);
        return;
    default:
        socket->write(body);
        closeWhenWritten(socket);
        return;
    }
}
