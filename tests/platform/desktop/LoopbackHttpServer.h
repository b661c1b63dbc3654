#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrl>
#include <memory>
#include <optional>

namespace ravelt::test {

// A small HTTP/1.1 server on 127.0.0.1 that answers GET with the bytes put at a path, 404
// otherwise, and optional redirects. It counts every request it receives. With a TLS
// configuration it speaks HTTPS.
class LoopbackHttpServer : public QObject {
public:
    explicit LoopbackHttpServer(std::optional<QSslConfiguration> tls = std::nullopt);

    QUrl url(const QString& path) const;
    void put(const QString& path, const QByteArray& body) { m_files.insert(path, body); }
    void redirect(const QString& path, const QUrl& target) { m_redirects.insert(path, target); }
    void close() { m_server->close(); }

    int requests() const { return m_requests.size(); }
    QStringList requestedPaths() const { return m_requests; }

private:
    void answer(class QTcpSocket* socket);

    std::unique_ptr<QTcpServer> m_server;
    QString m_scheme;
    QHash<QString, QByteArray> m_files;
    QHash<QString, QUrl> m_redirects;
    QStringList m_requests;
};

} // namespace ravelt::test
