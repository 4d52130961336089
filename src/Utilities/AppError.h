#pragma once

#include <QString>
#include <exception>

// Base of every error the system throws; description() is the user-visible text.
class AppError : public std::exception {
public:
    explicit AppError(QString description) : m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}
    QString description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// A JSON value did not have the form a record needs.
class DecodingError : public AppError {
public:
    explicit DecodingError(const std::string& description) : AppError(QString::fromStdString(description)) {}
};
