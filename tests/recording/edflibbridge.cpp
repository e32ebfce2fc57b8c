/*
 * Wraps EDFlib's C reader and writer for the tests. read opens a file read-only with all
 * annotations, then copies the header fields, each signal's parameters and that signal's physical
 * samples into a FileInfo, and closes the handle. write opens a file for writing and gives every
 * signal the same parameters from WriteSetup. It then fills the records from the value callback,
 * adds the annotations and closes the file unless told not to. Both pass EDFlib's codes back
 * unchanged, and closeHandle finishes a handle that write left open.
 */
#include "edflibbridge.h"

#include <QFile>

#include <edflib.h>

#include <memory>
#include <vector>

namespace EdflibBridge {

// A positive version number is taken to mean the library is linked and usable.
bool available() { return edflib_version() > 0; }

FileInfo read(const QString& path)
{
    FileInfo info;
    // EDFlib fills this header in place, including the handle that every later call uses.
    auto hdr = std::make_unique<edf_hdr_struct>();
    const QByteArray p = QFile::encodeName(path);
    // On failure EDFlib leaves its error code in filetype, which becomes result; every other field
    // keeps its default, such as fileType -1.
    if (edfopen_file_readonly(p.constData(), hdr.get(), EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
        info.result = hdr->filetype;
        return info;
    }
    info.fileType = hdr->filetype;
    info.records = hdr->datarecords_in_file;
    info.recordDuration = hdr->datarecord_duration;
    info.year = hdr->startdate_year;
    info.month = hdr->startdate_month;
    info.day = hdr->startdate_day;
    info.hour = hdr->starttime_hour;
    info.minute = hdr->starttime_minute;
    info.second = hdr->starttime_second;
    info.patientName = QString::fromLatin1(hdr->patient_name);
    info.equipment = QString::fromLatin1(hdr->equipment);
    for (int s = 0; s < hdr->edfsignals; ++s) {
        const edf_param_struct& sp = hdr->signalparam[s];
        Signal sig;
        sig.label = QString::fromLatin1(sp.label);
        sig.samplesPerRecord = sp.smp_in_datarecord;
        sig.samplesInFile = sp.smp_in_file;
        sig.physMax = sp.phys_max;
        sig.physMin = sp.phys_min;
        sig.digMax = sp.dig_max;
        sig.digMin = sp.dig_min;
        sig.dimension = QString::fromLatin1(sp.physdimension);
        sig.prefilter = QString::fromLatin1(sp.prefilter);
        info.signalList << sig;
        // Sized to the full sample count and read in one call; a negative return leaves the list
        // empty and a short read trims it, so data[s] holds only what EDFlib delivered.
        QList<double> values(sp.smp_in_file);
        const int n = edfread_physical_samples(hdr->handle, s, int(sp.smp_in_file), values.data());
        values.resize(n < 0 ? 0 : n);
        info.data << values;
    }
    for (long long i = 0; i < hdr->annotations_in_file; ++i) {
        edf_annotation_struct a;
        // The first annotation that cannot be fetched ends the loop, so any after it are dropped.
        if (edf_get_annotation(hdr->handle, int(i), &a) != 0)
            break;
        // The duration stays as EDFlib's text and the onset keeps EDFlib's units.
        info.annotations << Annotation {a.onset, QString::fromLatin1(a.duration), QString::fromUtf8(a.annotation)};
    }
    edfclose_file(hdr->handle);
    return info;
}

int write(const QString& path, const WriteSetup& setup, const std::function<double(int, qint64)>& value)
{
    const QByteArray p = QFile::encodeName(path);
    const int n = int(setup.labels.size());
    const int h = edfopen_file_writeonly(p.constData(), setup.fileType, n);
    if (h < 0)
        return h;
    for (int s = 0; s < n; ++s) {
        // With EDFlib's default one-second records, samples per record is also the rate in Hz.
        edf_set_samplefrequency(h, s, setup.samplesPerRecord);
        edf_set_physical_maximum(h, s, setup.physMax);
        edf_set_physical_minimum(h, s, setup.physMin);
        edf_set_digital_maximum(h, s, setup.digMax);
        edf_set_digital_minimum(h, s, setup.digMin);
        edf_set_label(h, s, setup.labels.at(s).toLatin1().constData());
        edf_set_physical_dimension(h, s, "uV");
    }
    // A fixed start date and time, so read-back tests can compare against known values.
    edf_set_startdatetime(h, 2024, 3, 5, 10, 20, 30);
    // A patient name is only set for the plus formats, 1 (EDF+) and 3 (BDF+).
    if (setup.fileType == 1 || setup.fileType == 3)
        edf_set_patientname(h, "Jane Roe");
    std::vector<double> buf(size_t(setup.samplesPerRecord));
    // EDFlib takes one record of one signal per call and cycles through the signals, so signals
    // sit inside records. The sample index runs on across records: record 2 at 100 per record with
    // i = 5 asks value(s, 205).
    for (int r = 0; r < setup.records; ++r) {
        for (int s = 0; s < n; ++s) {
            for (int i = 0; i < setup.samplesPerRecord; ++i)
                buf[size_t(i)] = value(s, qint64(r) * setup.samplesPerRecord + i);
            const int code = edfwrite_physical_samples(h, buf.data());
            if (code != 0)
                return code;
        }
    }
    for (const Annotation& a : setup.annotations) {
        // EDFlib takes onsets and durations in units of 0.1 ms.
        const long long duration = a.duration.isEmpty() ? -1 : (long long)(a.duration.toDouble() * 10000);
        // Onsets arrive in 100-ns units, so dividing by 1000 gives 0.1 ms: 25,000,000 becomes
        // 25,000 (2.5 s). A duration of "1.5" becomes 15000, and an empty one becomes -1, meaning
        // none.
        edfwrite_annotation_utf8(h, a.onset / 1000, duration, a.text.toUtf8().constData());
    }
    // The open handle is returned to mimic a writer that crashed; the caller must pass it to
    // closeHandle later.
    if (!setup.close)
        return h;
    return edfclose_file(h);
}

int closeHandle(int handle) { return edfclose_file(handle); }

} // namespace EdflibBridge
