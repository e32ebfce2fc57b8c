#pragma once

#include <QByteArray>

// Number text for table cells, appended to a buffer the caller reuses, so
// that writing a row allocates nothing once the buffer has grown to a row's
// length. The text is the same as QByteArray::number's, byte for byte: files
// written before keep comparing equal with files written now.
namespace DecimalText {

// As QByteArray::number(n).
void appendInteger(QByteArray& out, qint64 n);

// As QByteArray::number(d, 'f', decimals) for a finite d and decimals 0..9:
// rounded to nearest, an exact half away from zero.
void appendFixed(QByteArray& out, double d, int decimals);

} // namespace DecimalText
