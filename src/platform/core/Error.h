#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace ravelt {

// An error with a domain, a code and a user-facing description. Thrown by operations that
// fail and carried as a value by callbacks that report a failure.
class Error : public std::exception {
public:
    Error() = default;
    Error(QString domain, long code, QString description);

    const QString& domain() const { return m_domain; }
    long code() const { return m_code; }
    const QString& localizedDescription() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

    bool operator==(const Error& other) const
    {
        return m_domain == other.m_domain && m_code == other.m_code;
    }

private:
    QString m_domain;
    long m_code = 0;
    QString m_description;
    QByteArray m_what;
};

} // namespace ravelt
