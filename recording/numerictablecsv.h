#pragma once

#include <QFile>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

// A table of cells under named columns, each column with a number format that
// decides how its cells are written. Writes itself as ";"-separated text or as
// binary records after a short text header, whole (save) or row by row into a
// file that stays open (the continuous record). Used from one thread at a time.
class NumericTableCSV : public QObject
{
    Q_OBJECT
public:
    enum CellNumberFormat : qint32 {
        Double = 0,
        Int8 = 1,
        Int16 = 2,
        Int = 3,
        Int32 = 3,
        Int64 = 4,
        Double_1precision = 5,
        Double_2precision = 6,
        Double_3precision = 7,
    };
    Q_ENUM(CellNumberFormat)

    explicit NumericTableCSV(QObject* parent = nullptr);
    // Closes a record file that is still open, so that what was written is kept.
    ~NumericTableCSV() override;

    void setHeaders(QList<QString> names);
    int headerCount() const { return int(m_names.size()); }
    int count() const { return int(m_rows.size()); }
    int columnIndex(const QString& name) const { return int(m_names.indexOf(name)); }
    QList<QString> headers() const { return m_names; }

    void setCellFormat(int column, CellNumberFormat format);
    void setCellFormat(const QString& name, CellNumberFormat format);
    QMap<int, CellNumberFormat> cellFormats() const { return m_formats; }

    void setValue(int row, int column, QVariant value);
    void setValue(int row, const QString& name, QVariant value);

    QVariant valueAt(int column, int row) const;
    QVariant valueAt(const QString& name, int row) const;
    QList<QVariant> valuesAt(int column, int fromRow, int toRow) const;
    QList<QVariant> valuesAt(const QString& name, int fromRow, int toRow) const;
    double doubleValueAt(int column, int row) const;
    double doubleValueAt(const QString& name, int row) const;
    QList<double> doubleValuesAt(int column, int fromRow, int toRow) const;
    QList<double> doubleValuesAt(const QString& name, int fromRow, int toRow) const;

    void resetValues();
    QString currentFilePath() const { return m_currentFilePath; }

    bool save(const QString& path, bool asText);
    bool load(const QString& path);

    // With replaceExisting false an existing file is left alone and the record
    // does not start (a recording must never overwrite another one's table).
    bool startContinuousRecord(const QString& path, bool asText, bool replaceExisting = true);
    // The same into a file the caller has opened for writing (unbuffered, so
    // that every row goes out in one write); false when the header fails.
    bool startContinuousRecord(std::unique_ptr<QFile> file, bool asText);
    bool writeLastLine();
    // False when no record file was open, or when a row or the close failed.
    bool stopWriting();
    bool isWriting() const { return m_writing; }

    static QString typeName(CellNumberFormat format);
    static int typeSize(CellNumberFormat format);

protected:
    // Freezes the column formats (rows of this file are written with them) and
    // writes the header; false when the file is not open or the write failed.
    bool writeHeaders(QFileDevice* file, bool asText);
    bool writeDataLine(QFileDevice* file, int row, bool asText);

private:
    CellNumberFormat formatOf(int column) const;
    void encodeTextRow(const QList<QVariant>& row, QByteArray& out) const;
    void encodeBinaryRow(const QList<QVariant>& row, QByteArray& out) const;
    bool loadBinary(QFile& file);
    bool loadText(QFile& file);
    void closeRecord();

    QList<QString> m_names;
    QList<QList<QVariant>> m_rows;
    QList<QVariant> m_spareRow; // the storage of the last row reset, for the next row
    const QString m_separator = QStringLiteral(";");
    QString m_currentFilePath;
    QMap<int, CellNumberFormat> m_formats;
    std::unique_ptr<QFile> m_recordFile;
    bool m_writing = false;
    bool m_rowsAsText = true;
    // Set by a failed row write; the record then takes no further rows, so the
    // file ends at its last complete row instead of continuing after a gap.
    bool m_recordFailed = false;
    QList<CellNumberFormat> m_frozenFormats;
    QByteArray m_lineBuffer; // reused for every row, so writing a row allocates nothing new
};
