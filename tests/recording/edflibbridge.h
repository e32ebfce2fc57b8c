#pragma once

// A thin layer over EDFlib, the independent EDF implementation the tests check
// our files against. EDFlib's own declarations stay inside edflibbridge.cpp.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace EdflibBridge {

bool available();

struct Signal {
    QString label;
    int samplesPerRecord = 0;
    qint64 samplesInFile = 0;
    double physMax = 0.0;
    double physMin = 0.0;
    int digMax = 0;
    int digMin = 0;
    QString dimension;
    QString prefilter;
};

struct Annotation {
    qint64 onset = 0; // 100-ns units
    QString duration;
    QString text;
};

struct FileInfo {
    int result = 0;  // 0, or EDFlib's error code
    int fileType = -1;
    qint64 records = 0;
    qint64 recordDuration = 0; // 100-ns units
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    QString patientName;
    QString equipment;
    QList<Signal> signalList;
    QList<Annotation> annotations;
    QList<QList<double>> data; // physical values per signal
};

FileInfo read(const QString& path);

struct WriteSetup {
    int fileType = 1; // 0 EDF, 1 EDF+, 2 BDF, 3 BDF+
    QStringList labels;
    int samplesPerRecord = 100;
    int records = 3;
    double physMax = 3000.0;
    double physMin = -3000.0;
    int digMax = 32767;
    int digMin = -32768;
    QList<Annotation> annotations; // onset in 100-ns units, duration text as seconds or empty
    bool close = true;             // false: leave the handle open (the file as a crash would leave it)
};

// Writes setup.records records; sample i of signal s gets value(s, i). Returns 0 or EDFlib's code;
// with setup.close false, the still open handle (close it with closeHandle).
int write(const QString& path, const WriteSetup& setup, const std::function<double(int, qint64)>& value);

int closeHandle(int handle);

} // namespace EdflibBridge
