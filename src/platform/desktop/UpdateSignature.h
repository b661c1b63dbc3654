#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ravelt {

// The Ed25519 public key that signs the update feed and every download.
class UpdateSignature {
public:
    // The key from its base64 text; nothing for a text that is not 32 bytes of base64.
    static std::optional<UpdateSignature> fromBase64(const QString& publicKey);

    // True only when signature (64 bytes) was made over exactly these bytes with the key.
    bool verify(const QByteArray& data, const QByteArray& signature) const;

private:
    explicit UpdateSignature(QByteArray key)
        : m_key(std::move(key))
    {
    }

    QByteArray m_key;
};

} // namespace ravelt
