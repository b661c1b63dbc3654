/*
 * Stores the description's UTF-8 bytes so what() returns a pointer valid while the error lives.
 */
#include "platform/core/Error.h"

namespace ravelt {

Error::Error(QString domain, long code, QString description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

} // namespace ravelt
