#pragma once

#include <QString>

// Quoting for the few names and texts that must stand inside SQL rather than as bound parameters.
namespace sqltext {
QString quoteIdent(const QString& name); // `name`, backticks doubled
QString quoteText(const QString& text);  // 'text', escaped as the MySQL client library escapes
} // namespace sqltext
