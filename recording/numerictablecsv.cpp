/*
 * Holds a table of QVariant cells under named columns, with an optional number format per column
 * (Double by default). save() writes a whole table as ";"-separated text or as a binary file
 * through QSaveFile. load() reads either form, telling them apart by the "[Binary]" first line.
 * For continuous recording, startContinuousRecord writes the header once, then each writeLastLine
 * writes the newest row, and a caller can resetValues between rows. writeHeaders freezes the
 * column formats, so a later setCellFormat does not change how rows of an already started file are
 * encoded.
 */
#include "numerictablecsv.h"

#include "decimaltext.h"
#include "fileutilities.h"
#include "texthelper.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <cmath>
#include <limits>

namespace {

// The first line of every binary file; load() compares the file's first bytes with it.
const QByteArray kBinaryMarker = QByteArrayLiteral("[Binary]");

// Values of these types are clamped as integers without going through double, so large 64-bit
// values keep full precision.
bool isIntegralVariant(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Integer form of a cell, rounded to nearest and clamped to [lo, hi] so that a
// huge or non-finite value never reaches an undefined conversion. *finite
// tells the text form whether there is a number to write at all.
qint64 integerOf(const QVariant& v, qint64 lo, qint64 hi, bool* finite)
{
    *finite = true;
    if (isIntegralVariant(v)) {
        // Unsigned 64-bit values are read as unsigned, so 2^64-1 clamps to hi instead of wrapping
        // to -1.
        if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong) {
            const qulonglong u = v.toULongLong();
            return u > qulonglong(hi) ? hi : qint64(u);
        }
        return qBound(lo, v.toLongLong(), hi);
    }
    const double d = v.toDouble();
    if (!std::isfinite(d)) {
        *finite = false;
        return 0;
    }
    // The bounds are checked before llround, whose result would be undefined out of range.
    // double(hi) for the qint64 maximum rounds up to 2^63, so the >= test also catches values
    // right at that limit.
    if (d <= double(lo))
        return lo;
    if (d >= double(hi))
        return hi;
    return std::llround(d);
}

template<typename T>
void appendBigEndian(QByteArray& out, T value)
{
    // The bytes go out most significant first, on any host; floats and doubles are written by
    // their bit pattern.
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

template<typename T>
T readBigEndian(const char* data)
{
    return qFromBigEndian<T>(data);
}

bool makeParentFolder(const QString& path)
{
    // save() and startContinuousRecord give up when this fails.
    return FileUtilities::createIfNotExists(QFileInfo(path).absolutePath());
}

} // namespace

NumericTableCSV::NumericTableCSV(QObject* parent)
    : QObject(parent)
{
}

NumericTableCSV::~NumericTableCSV()
{
    // Closes any open record file without reporting errors.
    closeRecord();
}

void NumericTableCSV::setHeaders(QList<QString> names)
{
    // Old rows are dropped because their cells followed the old columns. The column formats are
    // kept, keyed by column number.
    m_names = std::move(names);
    m_rows.clear();
}

void NumericTableCSV::setCellFormat(int column, CellNumberFormat format)
{
    // The format takes effect only at the next writeHeaders.
    m_formats.insert(column, format);
}

void NumericTableCSV::setCellFormat(const QString& name, CellNumberFormat format)
{
    const int column = columnIndex(name);
    if (column >= 0)
        setCellFormat(column, format);
}

void NumericTableCSV::setValue(int row, int column, QVariant value)
{
    // Writes to an unknown column or a negative row are ignored.
    if (column < 0 || column >= headerCount() || row < 0)
        return;
    // Rows up to row are created and filled with 0.0: setValue(3, ...) on an empty table makes
    // four rows.
    while (count() <= row) {
        // A new row takes the storage of the one resetValues() let go, if any.
        QList<QVariant> cells = std::move(m_spareRow);
        // fill() also sizes the reused storage to the current header count.
        cells.fill(QVariant(0.0), headerCount());
        m_rows.append(std::move(cells));
    }
    QList<QVariant>& cells = m_rows[row];
    // A row read from a text file may be shorter than the header: lengthen it
    // rather than write past its end.
    while (cells.size() <= column)
        cells.append(QVariant(0.0));
    cells[column] = std::move(value);
}

void NumericTableCSV::setValue(int row, const QString& name, QVariant value)
{
    const int column = columnIndex(name);
    if (column >= 0)
        setValue(row, column, std::move(value));
}

void NumericTableCSV::resetValues()
{
    // A continuous record fills one row, writes it and resets, row after row:
    // the row's storage is kept for the next one instead of allocated anew.
    if (!m_rows.isEmpty())
        m_spareRow = std::move(m_rows.last());
    m_rows.clear();
}

QVariant NumericTableCSV::valueAt(int column, int row) const
{
    if (column < 0 || column >= headerCount() || row < 0 || row >= count())
        return QVariant(0);
    const QList<QVariant>& cells = m_rows.at(row);
    if (column >= cells.size())
        return QVariant(0);
    return cells.at(column);
}

QVariant NumericTableCSV::valueAt(const QString& name, int row) const
{
    return valueAt(columnIndex(name), row);
}

QList<QVariant> NumericTableCSV::valuesAt(int column, int fromRow, int toRow) const
{
    QList<QVariant> values;
    if (column < 0 || column >= headerCount())
        return values;
    const int from = qMax(fromRow, 0);
    // toRow is exclusive, and a negative toRow means the end. In a table of 5 rows, fromRow -2
    // with toRow 10 gives rows 0 to 4.
    const int to = toRow < 0 ? count() : qMin(toRow, count());
    if (from >= to)
        return values;
    values.reserve(to - from);
    for (int row = from; row < to; ++row)
        values.append(valueAt(column, row));
    return values;
}

QList<QVariant> NumericTableCSV::valuesAt(const QString& name, int fromRow, int toRow) const
{
    return valuesAt(columnIndex(name), fromRow, toRow);
}

double NumericTableCSV::doubleValueAt(int column, int row) const
{
    return valueAt(column, row).toDouble();
}

double NumericTableCSV::doubleValueAt(const QString& name, int row) const
{
    return doubleValueAt(columnIndex(name), row);
}

QList<double> NumericTableCSV::doubleValuesAt(int column, int fromRow, int toRow) const
{
    QList<double> result;
    const QList<QVariant> values = valuesAt(column, fromRow, toRow);
    result.reserve(values.size());
    for (const QVariant& v : values)
        result.append(v.toDouble());
    return result;
}

QList<double> NumericTableCSV::doubleValuesAt(const QString& name, int fromRow, int toRow) const
{
    return doubleValuesAt(columnIndex(name), fromRow, toRow);
}

// Double_1precision and Double_2precision are stored as 4-byte floats; every other non-integer
// format is stored as a double.
QString NumericTableCSV::typeName(CellNumberFormat format)
{
    switch (format) {
    case Int8:
        return QStringLiteral("int8");
    case Int16:
        return QStringLiteral("int16");
    case Int:
        return QStringLiteral("int32");
    case Int64:
        return QStringLiteral("int64");
    case Double_1precision:
    case Double_2precision:
        return QStringLiteral("float");
    default:
        return QStringLiteral("double");
    }
}

// These sizes must match what typeName names and what encodeBinaryRow writes, because loadBinary
// steps through rows by them.
int NumericTableCSV::typeSize(CellNumberFormat format)
{
    switch (format) {
    case Int8:
        return 1;
    case Int16:
        return 2;
    case Int:
    case Double_1precision:
    case Double_2precision:
        return 4;
    default:
        return 8;
    }
}

NumericTableCSV::CellNumberFormat NumericTableCSV::formatOf(int column) const
{
    return m_formats.value(column, Double);
}

bool NumericTableCSV::writeHeaders(QFileDevice* file, bool asText)
{
    if (!file || !file->isOpen())
        return false;
    // Freezes the formats that every row written after this header is encoded with.
    m_frozenFormats.clear();
    m_frozenFormats.reserve(headerCount());
    for (int column = 0; column < headerCount(); ++column)
        m_frozenFormats.append(formatOf(column));

    QByteArray header;
    // A binary header has four lines: the marker, the names, the type names and the byte sizes.
    // Text has only the names line, and every field ends with ';'. A name containing ';' or a line
    // break would shift every later field.
    if (!asText)
        header += kBinaryMarker + '\n';
    for (const QString& name : m_names)
        header += name.toUtf8() + ';';
    header += '\n';
    if (!asText) {
        for (CellNumberFormat format : m_frozenFormats)
            header += typeName(format).toUtf8() + ';';
        header += '\n';
        for (CellNumberFormat format : m_frozenFormats)
            header += QByteArray::number(typeSize(format)) + ';';
        header += '\n';
    }
    // A short write counts as a failure.
    return file->write(header) == header.size();
}

void NumericTableCSV::encodeTextRow(const QList<QVariant>& row, QByteArray& out) const
{
    // A row that is shorter than the header writes fewer fields but still ends with '\n'.
    const qsizetype columns = qMin<qsizetype>(headerCount(), m_frozenFormats.size());
    const qsizetype cells = qMin(columns, row.size());
    for (qsizetype column = 0; column < cells; ++column) {
        const QVariant& v = row.at(column);
        bool finite = true;
        switch (m_frozenFormats.at(column)) {
        case Int8:
        case Int16:
        case Int: {
            // Text clamps Int8 and Int16 only to the 32-bit range. In an Int8 column, 300 is
            // written as "300", while the binary form keeps only its low byte, 44.
            const qint64 n = integerOf(v, std::numeric_limits<qint32>::min(),
                                       std::numeric_limits<qint32>::max(), &finite);
            // A non-finite value leaves an empty field.
            if (finite)
                DecimalText::appendInteger(out, n);
            break;
        }
        case Int64: {
            const qint64 n = integerOf(v, std::numeric_limits<qint64>::min(),
                                       std::numeric_limits<qint64>::max(), &finite);
            if (finite)
                DecimalText::appendInteger(out, n);
            break;
        }
        case Double_1precision:
        case Double_2precision:
        case Double_3precision: {
            // This relies on the three precision formats being consecutive in the enum, giving 1,
            // 2 and 3 decimals.
            const int decimals = int(m_frozenFormats.at(column)) - int(Double_1precision) + 1;
            const double d = v.toDouble();
            // A missing value stays an empty field: "nan" or "inf" is no number
            // the readers of this table expect.
            if (std::isfinite(d))
                DecimalText::appendFixed(out, d, decimals);
            break;
        }
        default: {
            const double d = v.toDouble();
            if (std::isfinite(d))
                out += QByteArray::number(d, 'g', 6);
            break;
        }
        }
        out += ';';
    }
    out += '\n';
}

// A binary row has no separators and no line end; its length is always the sum of the columns'
// typeSize. Cells missing from a short row are written as 0, and a non-finite value in an integer
// column becomes 0.
void NumericTableCSV::encodeBinaryRow(const QList<QVariant>& row, QByteArray& out) const
{
    const qsizetype columns = qMin<qsizetype>(headerCount(), m_frozenFormats.size());
    for (qsizetype column = 0; column < columns; ++column) {
        const QVariant v = column < row.size() ? row.at(column) : QVariant(0);
        bool finite = true;
        switch (m_frozenFormats.at(column)) {
        case Int8: {
            const qint64 n = integerOf(v, std::numeric_limits<qint32>::min(),
                                       std::numeric_limits<qint32>::max(), &finite);
            // Only the low byte is kept: -1 gives 0xff, and 300 gives 44.
            appendBigEndian<quint8>(out, quint8(quint32(qint32(n)) & 0xffu));
            break;
        }
        case Int16: {
            const qint64 n = integerOf(v, std::numeric_limits<qint32>::min(),
                                       std::numeric_limits<qint32>::max(), &finite);
            appendBigEndian<quint16>(out, quint16(quint32(qint32(n)) & 0xffffu));
            break;
        }
        case Int: {
            const qint64 n = integerOf(v, std::numeric_limits<qint32>::min(),
                                       std::numeric_limits<qint32>::max(), &finite);
            appendBigEndian<qint32>(out, qint32(n));
            break;
        }
        case Int64: {
            const qint64 n = integerOf(v, std::numeric_limits<qint64>::min(),
                                       std::numeric_limits<qint64>::max(), &finite);
            appendBigEndian<qint64>(out, n);
            break;
        }
        case Double_1precision:
        case Double_2precision:
            appendBigEndian<float>(out, float(v.toDouble()));
            break;
        default:
            appendBigEndian<double>(out, v.toDouble());
            break;
        }
    }
}

bool NumericTableCSV::writeDataLine(QFileDevice* file, int row, bool asText)
{
    if (row < 0 || row >= count() || !file || !file->isOpen())
        return false;
    // resize(0) keeps the buffer's storage for the next row (clear() would free it).
    m_lineBuffer.resize(0);
    if (asText)
        encodeTextRow(m_rows.at(row), m_lineBuffer);
    else
        encodeBinaryRow(m_rows.at(row), m_lineBuffer);
    return file->write(m_lineBuffer) == m_lineBuffer.size();
}

bool NumericTableCSV::save(const QString& path, bool asText)
{
    // An empty table is not saved, and any existing file is left untouched.
    if (m_names.isEmpty() || m_rows.isEmpty())
        return false;
    if (!makeParentFolder(path))
        return false;
    // The file is replaced only once the whole table is written, so a failed
    // save never leaves a half-written table where a good one was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Rows stop at the first failed write, and cancelWriting then keeps the old file.
    bool ok = writeHeaders(&file, asText);
    for (int row = 0; ok && row < count(); ++row)
        ok = writeDataLine(&file, row, asText);
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool NumericTableCSV::load(const QString& path)
{
    m_names.clear();
    m_rows.clear();
    // The path is recorded even when loading fails.
    m_currentFilePath = path;

    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    // A file shorter than the marker's 8 bytes is rejected, text files too.
    if (file.size() < kBinaryMarker.size())
        return false;
    const QByteArray head = file.peek(kBinaryMarker.size());
    if (head == kBinaryMarker)
        return loadBinary(file);
    return loadText(file);
}

bool NumericTableCSV::loadBinary(QFile& file)
{
    // readLine keeps each line's '\n'.
    file.readLine(); // the marker
    const QString namesLine = QString::fromUtf8(file.readLine());
    const QString typesLine = QString::fromUtf8(file.readLine());
    const QString sizesLine = QString::fromUtf8(file.readLine());
    m_names = TextHelper::splitAndTrim(namesLine, m_separator);
    const QList<QString> types = TextHelper::splitAndTrim(typesLine, m_separator);
    const QList<QString> sizes = TextHelper::splitAndTrim(sizesLine, m_separator);
    // On a count mismatch the names stay loaded but no formats or rows are.
    if (m_names.size() != types.size() || types.size() != sizes.size())
        return false;

    QList<CellNumberFormat> formats;
    formats.reserve(types.size());
    for (const QString& type : types) {
        // "int" is accepted as another name for "int32".
        if (type == QLatin1String("int") || type == QLatin1String("int32"))
            formats.append(Int);
        else if (type == QLatin1String("int8"))
            formats.append(Int8);
        else if (type == QLatin1String("int16"))
            formats.append(Int16);
        else if (type == QLatin1String("int64"))
            formats.append(Int64);
        else if (type == QLatin1String("float"))
            formats.append(Double_2precision);
        else if (type == QLatin1String("double"))
            formats.append(Double);
        else
            return false; // no way to know how many bytes such a cell takes
    }
    m_formats.clear();
    for (int column = 0; column < formats.size(); ++column)
        m_formats.insert(column, formats.at(column));
    // With no columns the row loop below would never advance, so it is skipped.
    if (formats.isEmpty())
        return true;

    // The rows cannot be more than the bytes that remain, so reading them all
    // at once is bounded by the file itself.
    const QByteArray data = file.readAll();
    const char* p = data.constData();
    const char* const end = p + data.size();
    // A truncated last row still becomes a full row. With three double columns and 20 bytes left,
    // two doubles are read and the third cell becomes 0, dropping the last 4 bytes.
    while (p < end) {
        QList<QVariant> cells;
        cells.reserve(formats.size());
        for (CellNumberFormat format : formats) {
            const int size = typeSize(format);
            const bool whole = end - p >= size;
            switch (format) {
            case Int8:
                // The byte is read as signed: 0xff gives -1.
                cells.append(whole ? int(qint8(quint8(*p))) : 0);
                break;
            case Int16:
                cells.append(whole ? int(readBigEndian<qint16>(p)) : 0);
                break;
            case Int:
                cells.append(whole ? int(readBigEndian<qint32>(p)) : 0);
                break;
            case Int64:
                cells.append(whole ? readBigEndian<qint64>(p) : qint64(0));
                break;
            // All 4-byte floats come back as Double_2precision, so a column written as
            // Double_1precision is saved again with two decimals.
            case Double_2precision:
                cells.append(whole ? readBigEndian<float>(p) : 0.0f);
                break;
            default:
                cells.append(whole ? readBigEndian<double>(p) : 0.0);
                break;
            }
            p = whole ? p + size : end;
        }
        m_rows.append(std::move(cells));
    }
    return true;
}

bool NumericTableCSV::loadText(QFile& file)
{
    const QString text = QString::fromUtf8(file.readAll());
    const QList<QString> lines = text.split(QLatin1Char('\n'));
    // A header line followed by a line end already makes two lines, so such a file loads with zero
    // rows.
    if (lines.size() < 2)
        return false;
    m_names = TextHelper::splitAndTrim(lines.first(), m_separator);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QString line = lines.at(i);
        // Commas become dots, so "1,5" reads as 1.5. The cells stay text and are converted when
        // read as doubles.
        line.replace(QLatin1Char(','), QLatin1Char('.'));
        // Trimming also drops the '\r' of Windows line ends.
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        QList<QVariant> cells;
        const QList<QString> parts = line.split(m_separator);
        cells.reserve(parts.size());
        for (const QString& part : parts)
            cells.append(part);
        m_rows.append(std::move(cells));
    }
    return true;
}

bool NumericTableCSV::startContinuousRecord(const QString& path, bool asText, bool replaceExisting)
{
    // Any earlier record file is closed first, and its errors are not reported.
    closeRecord();
    m_writing = false;
    m_recordFailed = false;
    if (!makeParentFolder(path))
        return false;
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: every row goes to the file in one write as it comes, and a
    // failed write is seen at once instead of at some later flush.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    // Without replaceExisting, NewOnly makes the open fail when the file already exists.
    mode |= replaceExisting ? QIODevice::Truncate : QIODevice::NewOnly;
    if (!file->open(mode))
        return false;
    m_rowsAsText = asText;
    if (!writeHeaders(file.get(), asText)) {
        file->close();
        // The file is removed only when it was newly created here; a replaced file stays, already
        // truncated.
        if (!replaceExisting)
            file->remove();
        return false;
    }
    m_recordFile = std::move(file);
    m_writing = true;
    return m_writing;
}

// Takes a file that the caller has already opened. If the header fails, the file is destroyed when
// this returns, but it is not removed.
bool NumericTableCSV::startContinuousRecord(std::unique_ptr<QFile> file, bool asText)
{
    closeRecord();
    m_writing = false;
    m_recordFailed = false;
    if (!file || !file->isOpen())
        return false;
    m_rowsAsText = asText;
    if (!writeHeaders(file.get(), asText))
        return false;
    m_recordFile = std::move(file);
    m_writing = true;
    return true;
}

bool NumericTableCSV::writeLastLine()
{
    // After one failed row, every later row is refused until the next startContinuousRecord.
    if (!m_recordFile || !m_recordFile->isOpen() || m_rows.isEmpty() || m_recordFailed)
        return false;
    const qint64 before = m_recordFile->pos();
    if (writeDataLine(m_recordFile.get(), count() - 1, m_rowsAsText))
        return true;
    // Cut off whatever part of the row got out, so the file ends with a whole row.
    m_recordFailed = true;
    // Cuts the file back to where the row began: if the row started at byte 1000 and 30 bytes got
    // out before the failure, the file ends at 1000 again.
    m_recordFile->resize(before);
    return false;
}

bool NumericTableCSV::stopWriting()
{
    if (!m_recordFile)
        return false;
    m_recordFile->close();
    // Reports failure when any row failed, or when the file shows an error after closing.
    const bool ok = !m_recordFailed && m_recordFile->error() == QFileDevice::NoError;
    m_recordFile.reset();
    m_writing = false;
    return ok;
}

void NumericTableCSV::closeRecord()
{
    // Unlike stopWriting, this reports nothing and leaves m_writing as it is.
    if (m_recordFile)
        m_recordFile->close();
    m_recordFile.reset();
}
