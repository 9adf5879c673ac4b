/*
 * Stores a fetched result as column names plus rows of QVariants, and turns any value into text or
 * bytes through FieldText and FieldBytes.
 */
#include "data/DataSet.h"

void DataSet::clear()
{
    columns.clear();
    rows.clear();
}

int DataSet::fieldIndex(const QString &field) const
{
    for (int i = 0; i < columns.size(); ++i) {
        if (columns.at(i).compare(field, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant DataSet::value(int row, const QString &field) const
{
    const int col = fieldIndex(field);
    if (col < 0 || row < 0 || row >= rows.size())
        return {};
    const QVariantList &r = rows.at(row);
    // A row shorter than the column list gives an invalid value for the missing columns.
    return col < r.size() ? r.at(col) : QVariant();
}

QString DataSet::text(int row, const QString &field) const
{
    return FieldText(value(row, field));
}

QByteArray DataSet::bytes(int row, const QString &field) const
{
    return FieldBytes(value(row, field));
}

QByteArray FieldBytes(const QVariant &v)
{
    if (v.isNull())
        return {};
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    // Numbers and text go through FieldText, so 42 becomes the bytes "42".
    return FieldText(v).toUtf8();
}

QString FieldText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        // Format 'g' with 15 digits: 0.1 gives "0.1" and 1e20 gives "1e+20".
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return value.toString();
    }
}
