#pragma once

#include "generaldataprovider.h"

#include <QMap>
#include <QString>

class EDFReader;

// Offers one EDF+ or BDF+ file as a data provider, and can write a filtered
// copy of it (high-pass, low-pass, band-stop and a gain per channel), read
// from that copy while filters are set, and make the copy the stored file.
// Used from one thread.
class EDFDataProvider : public GeneralDataProvider
{
    Q_OBJECT
public:
    explicit EDFDataProvider(QString path, QObject* parent = nullptr);
    // Deletes a filtered copy that was not saved.
    ~EDFDataProvider() override;

    bool isValid() override { return m_valid; }
    float getSamplingRate() override;
    float getDurationSeconds() override;
    int getDurationSamples() override;
    int getChannelCount() override;
    QList<QString> getChannelNames() override;
    QList<QString> getChannelTypes() override;
    QList<float> getSingleChannelDataSamples(unsigned channel, unsigned startSample, int count) override;
    QMap<double, QString> getMarkers() override;

    QString path() const { return m_path; }
    QString filteredPath() const { return m_filteredPath; }
    bool isFiltered() const;
    QMap<QString, float> getPrefilters();
    // False when a filtered copy was asked for and could not be written; reads
    // then come from the source.
    bool applyFilters(double highPass, double lowPass, double bandStop, double gain);
    // Makes the filtered copy the stored file: over the source when path is
    // empty (replaced in one step, the source stays whole until then), else
    // under a new name that must not exist yet. Reads then come from that file.
    bool saveChanges(QString path);
    void closeFile();
    void reopenFile();

private:
    EDFReader* readerForData() const;
    void dropFilteredCopy();
    bool writeFilteredCopy();
    void reopenAfterFailedSave();

    EDFReader* m_reader = nullptr;
    EDFReader* m_filteredReader = nullptr;
    bool m_valid = false;
    bool m_sourceClosed = false;
    QString m_path;
    QString m_filteredPath;
    double m_lowPass = 0.0;
    double m_highPass = 0.0;
    double m_bandStop = 0.0;
    double m_gain = 1.0;
};
