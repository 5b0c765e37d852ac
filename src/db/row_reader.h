#pragma once

#include <QByteArrayView>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <memory>

// The rows of one SELECT read straight from the client library's result, for loops over thousands of rows
// every tick: no cell is copied until asked for, and then converted as Qt's driver converts it (same variant
// types, NULL a null variant). All rows are held on the client, so other statements may run on the same
// connection while the rows are walked.
class RowReader {
public:
    RowReader(const QSqlDatabase& db, const QString& sql); // throws DbError (a broken link is reported)
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    int rowCount() const;
    // Throws DbError on a missing column.
    int columnIndex(const QString& name) const;

    void first();
    void next();
    bool eof() const;

    // Cells of the current row (a column out of range or past the last row throws).
    bool isNull(int column) const;
    QVariant value(int column) const;

private:
    struct Result;
    std::unique_ptr<Result> r_;
};
