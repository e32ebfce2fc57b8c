#pragma once

#include "edffilelibrary.h"
#include "montage.h"
#include "patientinfo.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

struct EDFInfo {
    bool exists = false;
    QString path;
    QString text;
    QDateTime startDate;
    int channelAmount = 0;
    float samplingRate = 0.0f;
    float lengthSeconds = 0.0f;
    QString dimension;
};

// Reads one EDF, EDF+, BDF or BDF+ file. Values come back in microvolts with the
// stored sign undone (files of this system hold every signal negated).
// Used on one thread.
class EDFReader : public QObject
{
    Q_OBJECT
public:
    // Reader-level refusal, beside the library's codes in openResult.
    static constexpr int ErrMixedSamplingRates = -40;

    EDFReader();
    explicit EDFReader(QString path, QObject* parent = nullptr);
    ~EDFReader() override;

    void setPath(const QString& path) { this->path = path; }
    QString getPath() const { return path; }
    bool open();
    bool isFileOpened() const { return opened; }
    bool close();
    QString errorString() const { return error; }
    // What an open's library code (openResult) means, in words.
    static QString openFailureText(int code);

    int channelAmount() const { return channels; }
    float samplingRate() const { return rate; }
    double getSeconds() const { return lengthSeconds; }
    unsigned lengthSamples() const { return samples; }
    QDateTime startDate() const { return start; }
    QString dimension() const { return physicalDimension; }
    QMap<QString, float> getFilters() const { return filters; }
    QSharedPointer<Montage> getFileMontage() const { return montage; }

    QString getChannelName(int index) const;
    QList<QString> getChannelNames() const;

    QList<double> getChannelData(unsigned channel, unsigned start, unsigned count);
    QList<float> getChannelDataFloat(unsigned channel, unsigned start, unsigned count);
    // getChannelDataFloat of every channel, all read in one pass over the file.
    QList<QList<float>> getAllChannelsFloat(unsigned start, unsigned count);
    int getBuffData(unsigned start, unsigned count, double* out);
    int getChannelBuffData(unsigned channel, unsigned start, unsigned count, double* out);

    void getAnnotationList(QList<EdfFileLibrary::edf_annotation_struct>& out) const;
    QMap<qint64, QString> getAnnotations() const;
    bool getPatientInfo(PatientInfo& info) const;

    QString infoFull() const;
    QString infoShort() const;
    static QString timeToText(double seconds, bool withMs);
    static EDFInfo fileInfo(const QString& path);

    int openResult = 0;

protected:
    bool internalOpen();
    bool takeCurrentAnnotations();
    QString getPatientName() const { return patientName; }
    QString getPatientData() const { return patientData; }
    QString getPatientGender() const { return patientGender; }
    QString getEquipmentInfo() const { return equipment; }

private:
    // Reads up to `count` samples of one channel from `start`, negated, into out; the number read or -1.
    qint64 readNegated(int channel, qint64 start, qint64 count, double* out);
    // The float lists of the channels list[0..n) (valid indexes of one file), read together.
    QList<QList<float>> readFloat(const int* list, int n, unsigned start, unsigned count);
    void fail(int code, const QString& text);

    QSharedPointer<Montage> montage;
    QDateTime start;
    int channels = 0;
    float rate = 0.0f;
    QString physicalDimension;
    QList<EdfFileLibrary::edf_annotation_struct> annotations;
    QSharedPointer<EdfFileLibrary::edf_file_info_struct> header;
    QString path;
    QString patientName;
    QString patientData;
    QString patientGender;
    QString equipment;
    int handle = -1;
    int samplesPerRecord = 0;
    double lengthSeconds = 0.0;
    unsigned samples = 0;
    bool opened = false;
    QList<double> readBuffer;
    QMap<QString, float> filters;
    QString error;
};
