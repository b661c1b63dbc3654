/*
 * Implements the test HTTP server. The constructor picks a plain or TLS listener on localhost and
 * routes each incoming socket's data to answer. answer buffers bytes until the request head is
 * complete, records the path, and writes one redirect, file or 404 response before closing.
 */
#include "LoopbackHttpServer.h"

#include <QSslServer>
#include <QTcpSocket>

namespace ravelt::test {

LoopbackHttpServer::LoopbackHttpServer(std::optional<QSslConfiguration> tls)
    : m_scheme(tls ? QStringLiteral("https") : QStringLiteral("http"))
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // Listens on port 0 by default, so the system chooses the port and url() reads it back.
    m_server->listen(QHostAddress::LocalHost);
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // Sockets delete themselves once the peer disconnects.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(m_scheme).arg(m_server->serverPort()).arg(path));
}

void LoopbackHttpServer::answer(QTcpSocket* socket)
{
    // A request can arrive over several readyRead signals, so bytes build up in a property on the
    // socket.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    // Waits for the blank line that ends the headers; any body is ignored.
    if (!request.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    // Splits a line like "GET /a HTTP/1.1" on blanks; the path is taken verbatim, query included,
    // and a malformed line records an empty path.
    const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
    m_requests.append(path);

    QByteArray response;
    // A redirect takes priority over a file put at the same path.
    if (m_redirects.contains(path)) {
        response = "HTTP/1.1 302 Found\r\nLocation: " + m_redirects.value(path).toEncoded() +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (m_files.contains(path)) {
        const QByteArray body = m_files.value(path);
        response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    } else {
        response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    socket->write(response);
    // Every response says Connection: close and disconnects, so each request needs a fresh
    // connection.
    socket->disconnectFromHost();
}

} // namespace ravelt::test
