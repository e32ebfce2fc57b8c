/*
 * Builds and writes a table of derived values, one row at a time. prepare lays out the columns: a
 * timestamp, each channel's rhythm columns, the index columns, the caller's extra columns and,
 * optionally, one quality column per channel. It makes the header names clean and unique, while
 * setValue still finds columns by the names as requested. open then starts the table at a plain
 * path or inside a ConfinedFolder. Callers fill a row by absolute row number and call
 * writeLastLine; the written rows are dropped from memory, and m_rowsWritten turns absolute
 * numbers into table rows.
 */
#include "kvdwriter.h"

#include "confinedfolder.h"
#include "globalconsole.h"
#include "numerictablecsv.h"

#include <QDebug>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

const char* const kRhythmColumns[] = {"alpha", "beta", "gamma", "delta", "theta", "spectrum_power"};
const char* const kIndexColumns[] = {"meditation",    "meditation_thr_min",    "meditation_thr_max",
                                     "concentration", "concentration_thr_min", "concentration_thr_max",
                                     "spectrum_power"};

} // namespace

KVDWriter::KVDWriter(QObject* parent)
    : QObject(parent)
{
}

KVDWriter::~KVDWriter() = default;

// Each semicolon, control character and Unicode line or paragraph separator becomes an underscore;
// the name keeps its length.
QString KVDWriter::cleanColumnName(const QString& name)
{
    QString clean = name;
    for (QChar& c : clean) {
        if (c == QLatin1Char(';') || c.category() == QChar::Other_Control
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char('_');
    }
    return clean;
}

bool KVDWriter::open(QString path, QList<QString> channelNames, QList<QString> extraColumns, bool quality)
{
    // An empty path still runs prepare, so the old table is stopped and the new layout is built,
    // but nothing is started.
    if (!prepare(path, channelNames, extraColumns, quality) || path.isEmpty())
        return false;
    if (!m_table->startContinuousRecord(path, true, false)) {
        reportNotCreated(QStringLiteral("the file exists or cannot be written"));
        return false;
    }
    return true;
}

bool KVDWriter::open(const ConfinedFolder& folder, QString path, QList<QString> channelNames,
                     QList<QString> extraColumns, bool quality)
{
    if (!prepare(path, channelNames, extraColumns, quality))
        return false;
    // An empty name means the path does not lie inside the folder.
    const QString name = folder.nameOf(path);
    if (name.isEmpty()) {
        reportNotCreated(QStringLiteral("it lies outside its folder"));
        return false;
    }
    QString why;
    auto file = std::make_unique<QFile>();
    // Subfolders are made only when the name has a folder part; a slash at position 0 is not taken
    // as one.
    const qsizetype slash = name.lastIndexOf(u'/');
    // Unbuffered: every row goes to the file in one write as it comes.
    if ((slash > 0 && !folder.makeFolders(name.left(slash), &why))
        || !folder.open(name, ConfinedFolder::Mode::CreateNew, *file, &why, QIODevice::Unbuffered)) {
        reportNotCreated(why);
        return false;
    }
    // The file was just created, so it is removed when its header fails, and no headerless file
    // stays behind.
    if (!m_table->startContinuousRecord(std::move(file), true)) {
        folder.remove(name);
        reportNotCreated(QStringLiteral("its header cannot be written"));
        return false;
    }
    return true;
}

void KVDWriter::reportNotCreated(const QString& why) const
{
    GlobalConsole::writeLine(
        QStringLiteral("KVDWriter: cannot create the derived-values table %1 (%2)").arg(m_path, why));
}

bool KVDWriter::prepare(const QString& path, const QList<QString>& channelNames, const QList<QString>& extraColumns,
                        bool quality)
{
    if (channelNames.isEmpty()) {
        qDebug() << "No channels provided";
        return false;
    }
    // Preparing again stops and discards the previous table before anything is reset.
    if (m_table) {
        m_table->stopWriting();
        delete m_table;
        m_table = nullptr;
    }
    m_path = path;
    m_rowsWritten = 0;
    m_columnsByName.clear();
    m_fillRow = -1;
    m_usesInRow.clear();
    m_failureReported = false;
    // A process-wide counter, so each prepare call on any writer gets a new, larger id.
    static std::atomic<quint64> layouts{0};
    m_layoutId = ++layouts;

    QList<QString> requested;
    requested.append(QStringLiteral("timestamp"));
    for (const QString& channel : channelNames) {
        for (const char* column : kRhythmColumns)
            requested.append(QLatin1String(column) + QLatin1Char('_') + channel);
    }
    for (const char* column : kIndexColumns)
        requested.append(QLatin1String(column));
    requested.append(extraColumns);
    // Columns from here on hold quality values as Int8. Those before it, except the Int64
    // timestamp, are doubles with two decimals.
    const int firstQuality = int(requested.size());
    if (quality) {
        for (const QString& channel : channelNames)
            requested.append(QStringLiteral("Q_") + channel);
    }

    // Every header name is made clean and unique, so that the header and the
    // rows agree in their fields and every column can be told apart.
    QList<QString> header;
    header.reserve(requested.size());
    QSet<QString> used;
    for (int i = 0; i < requested.size(); ++i) {
        const QString clean = cleanColumnName(requested.at(i));
        QString candidate = clean;
        // A clash gets a numbered suffix: "a;b" and "a_b" both clean to "a_b", so the second
        // becomes "a_b_2".
        for (int n = 2; used.contains(candidate); ++n)
            candidate = clean + QLatin1Char('_') + QString::number(n);
        used.insert(candidate);
        header.append(candidate);
        // Keyed by the requested name, not the clean one. A name requested twice, such as an extra
        // column equal to a rhythm column, gets both indexes in header order.
        m_columnsByName[requested.at(i)].append(i);
    }

    m_table = new NumericTableCSV(this);
    m_table->setCellFormat(0, NumericTableCSV::Int64);
    for (int column = 1; column < firstQuality; ++column)
        m_table->setCellFormat(column, NumericTableCSV::Double_2precision);
    for (int column = firstQuality; column < header.size(); ++column)
        m_table->setCellFormat(column, NumericTableCSV::Int8);
    m_table->setHeaders(header);
    return true;
}

int KVDWriter::rowCount() const
{
    return m_table ? m_rowsWritten + m_table->count() : 0;
}

void KVDWriter::setValue(int row, const QString& column, QVariant value)
{
    // Rows already written are gone from the table, so values for them are dropped.
    if (!m_table || row < m_rowsWritten)
        return;
    const auto found = m_columnsByName.constFind(column);
    if (found == m_columnsByName.constEnd())
        return;
    const QList<int>& columns = found.value();
    int index = columns.first();
    // A repeated name takes its occurrences in turn within one row. For columns [3, 40] in row 5,
    // the first value goes to 3, the second to 40, and any more stay at 40. Moving to another row
    // restarts the count.
    if (columns.size() > 1) {
        if (row != m_fillRow) {
            m_fillRow = row;
            m_usesInRow.clear();
        }
        int& uses = m_usesInRow[column];
        index = columns.at(qMin<qsizetype>(uses, columns.size() - 1));
        ++uses;
    }
    m_table->setValue(row - m_rowsWritten, index, std::move(value));
}

int KVDWriter::columnFor(const QString& name, int occurrence) const
{
    const auto found = m_columnsByName.constFind(name);
    if (!m_table || found == m_columnsByName.constEnd() || found->isEmpty())
        return -1;
    // An out-of-range occurrence is clamped to the first or last column of that name.
    return found->at(std::clamp<qsizetype>(occurrence, 0, found->size() - 1));
}

void KVDWriter::setValueAt(int row, int column, QVariant value)
{
    // A -1 from columnFor is ignored here, so a missing column costs nothing.
    if (!m_table || row < m_rowsWritten || column < 0)
        return;
    m_table->setValue(row - m_rowsWritten, column, std::move(value));
}

bool KVDWriter::writeLastLine()
{
    if (!m_table)
        return false;
    const bool ok = m_table->writeLastLine();
    // A row is written once or never: keeping it would only grow memory with
    // the length of the recording.
    m_rowsWritten += m_table->count();
    m_table->resetValues();
    m_fillRow = -1;
    m_usesInRow.clear();
    // Reported once per layout, and only while the table still counts as writing.
    if (!ok && m_table->isWriting() && !m_failureReported) {
        m_failureReported = true;
        GlobalConsole::writeLine(
            QStringLiteral("KVDWriter: writing to %1 failed; no further rows are written").arg(m_path));
    }
    return ok;
}

bool KVDWriter::close()
{
    if (!m_table)
        return false;
    // The table is kept after closing, so columnNames still answers.
    return m_table->stopWriting();
}

QList<QString> KVDWriter::columnNames() const
{
    return m_table ? m_table->headers() : QList<QString>();
}
