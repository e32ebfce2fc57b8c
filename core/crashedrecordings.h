#pragma once

#include <QString>

// What the program does at its start and at every listing with the files of its own recordings
// that a crash (or a power cut) left open, known from the recordings' journal (RecordingJournal),
// never from what a file holds: a signal file without a whole record is removed, one whose header
// counts otherwise than the whole records it holds (a record's write done, its count not) is cut
// to its whole records and counted again. Each goes into the recording's own event log
// (EMPTY_SIGNAL_REMOVED, SIGNAL_FILE_REPAIRED) when the file at its name is the one the recording
// made, or into a new one where nothing has its name; a file put there since is left as it is
// (a console line says so). A recording that is starting or open (in this
// program or another) holds its entry and is left alone, and so is a name a command holds while it
// changes its files. Any thread.
namespace CrashedRecordings {
void settle(const QString& dataFolder);
}
