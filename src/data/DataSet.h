#pragma once
// The rows of one query, fetched whole (the result of TDM::GetDs).
//
// Values keep SQLite's own storage class: null -> invalid QVariant, integer ->
// qint64, real -> double, text -> QString, blob -> QByteArray. Field names are
// looked up case-insensitively, as the callers write them in any case
// ("USERNAME" for a column selected as "username").

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class DataSet
{
public:
    QStringList columns;
    QList<QVariantList> rows;

    int recordCount() const { return int(rows.size()); }
    bool isEmpty() const { return rows.isEmpty(); }
    void clear();

    // Index of the first column with that name (case-insensitive), -1 when none.
    int fieldIndex(const QString &field) const;
    bool hasField(const QString &field) const { return fieldIndex(field) >= 0; }

    // The value at (row, field); an invalid QVariant when either does not exist.
    QVariant value(int row, const QString &field) const;
    // The value as text (see FieldText); "" when missing or null.
    QString text(int row, const QString &field) const;
    // The value's bytes: a blob as stored, text as UTF-8; empty when missing or null.
    QByteArray bytes(int row, const QString &field) const;
};

// A field value as text: null -> "", integer -> decimal, real -> shortest form
// with up to 15 significant digits, text as is, blob decoded as UTF-8.
QString FieldText(const QVariant &value);
// A field value as bytes (see DataSet::bytes): null -> empty, a blob as stored, anything
// else as the UTF-8 of its FieldText.
QByteArray FieldBytes(const QVariant &value);
