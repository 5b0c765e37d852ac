#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

// What the audit trail keeps and how it shows values: no widgets, no database.
namespace audit {

// Who acted: the access level open on the panel when the action ran.
enum class Level { None, Operator, Administrator };
QString levelText(Level level);
Level levelFromText(const QString& text);

struct Record {
    QDateTime at;
    Level level = Level::None;
    QString actor; // the person logged in, or which shared code opened the level; empty: nobody
    QString action;
    QString object;
    QString oldValue;
    QString newValue;
    QString result;
};

// Column sizes of table `audit`; longer texts are cut so a record is never refused for its length.
constexpr int kActorChars = 64;
constexpr int kActionChars = 64;
constexpr int kObjectChars = 255;
constexpr int kValueChars = 2000;
constexpr int kResultChars = 255;
QString cut(const QString& text, int maxChars);
Record fitted(Record r);

// Access codes never reach the trail in clear: only the fact that one changed.
bool isSecret(const QString& table, const QString& column);
QString valueText(const QVariant& v);
QString shownValue(const QString& table, const QString& column, const QVariant& v);
// A whole row as "name=value; …" (secrets masked), for inserted and deleted rows.
QString rowText(const QString& table, const QList<QPair<QString, QVariant>>& fields);

// Records older than this are pruned; days <= 0 keeps everything (invalid cutoff).
QDateTime retentionCutoff(const QDateTime& now, int days);

// The export of the audit page through the shared CSV writer.
QStringList csvHeader();
QStringList csvRow(const Record& r);

// One error line per outage: the first failure is reported, the rest wait for a success.
class Outage {
public:
    // True when this failure starts an outage (log it).
    bool failed();
    // True when this success ends an outage (log the recovery).
    bool succeeded();
    bool active() const { return active_; }

private:
    bool active_ = false;
};

} // namespace audit
