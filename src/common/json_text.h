#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// JSON texts written by hand: fixed key order, locale-free numbers, no allocation per value beyond the text.
namespace jsontext {

// A quoted JSON string: quotes, backslashes and control characters escaped, the rest as UTF-8.
QByteArray string(const QString& text);
// The shortest text that reads back as the same double; null for NaN and infinities.
QByteArray number(double v);
QByteArray number(const std::optional<double>& v);
// "yyyy-MM-ddTHH:mm:ss+hh:mm" quoted, with the moment's own offset from UTC; null when not valid.
QByteArray isoTime(const QDateTime& moment);

// One flat object, keys in the order they are added.
class Object {
public:
    Object& raw(const char* key, const QByteArray& json);
    Object& text(const char* key, const QString& value) { return raw(key, string(value)); }
    Object& num(const char* key, const std::optional<double>& value) { return raw(key, number(value)); }
    Object& integer(const char* key, qint64 value) { return raw(key, QByteArray::number(value)); }
    Object& time(const char* key, const QDateTime& value) { return raw(key, isoTime(value)); }
    QByteArray done() const { return buf_ + '}'; }

private:
    QByteArray buf_ = QByteArrayLiteral("{");
};

} // namespace jsontext
