#pragma once

// MNE, an independent EEG toolkit, reads a file through tools/mne_read_edf.py
// (Debian's /usr/bin/python3) and answers what it found as JSON.

#include <QJsonObject>
#include <QString>

namespace MneBridge {

// Empty when MNE can be used; otherwise why not (no source folder variable, no python, no mne).
QString unavailableReason();

// MNE's view of the file: ch_names, sfreq, n_times, data, annotations; empty when MNE refused it.
QJsonObject read(const QString& path);

} // namespace MneBridge
