/*
 * Wraps a libsodium Ed25519 public key: fromBase64 accepts only text that decodes strictly to
 * exactly crypto_sign_PUBLICKEYBYTES bytes and initializes libsodium before handing out a key, and
 * verify checks detached signatures against it.
 */
#include "platform/desktop/UpdateSignature.h"

#include <sodium.h>

namespace ravelt {

std::optional<UpdateSignature> UpdateSignature::fromBase64(const QString& publicKey)
{
    const auto decoded = QByteArray::fromBase64Encoding(publicKey.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_PUBLICKEYBYTES)
        return std::nullopt;
    // sodium_init may be called repeatedly; a negative result means libsodium cannot be used, so
    // no key is given.
    if (sodium_init() < 0)
        return std::nullopt;
    return UpdateSignature(decoded.decoded);
}

bool UpdateSignature::verify(const QByteArray& data, const QByteArray& signature) const
{
    // A signature of the wrong length is refused before libsodium reads its fixed number of bytes
    // from it.
    if (signature.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(data.constData()),
                                       quint64(data.size()),
                                       reinterpret_cast<const unsigned char*>(m_key.constData())) == 0;
}

} // namespace ravelt
