#pragma once

#include <QString>

#include <memory>

// The base path of one recording, held from the moment its start is accepted
// until the recording closes. The hold spans every core of the process: two
// slots that start in the same millisecond, or two starts of one name in one
// batch of commands, can never open the same files. A name is free when no
// start holds it and none of the files a recording writes beside it exists.
//
// The commands that write or delete files ("records" "set" and "delete")
// hold a name for as long as they change its files, and are refused while a
// recording holds it: one check, here, for every command that touches the
// files of a name. Names are matched whole ("sim" is not "sim.raw").
//
// A copy shares the hold; the last copy to go releases it, so a start posted
// to a core that never runs it gives its name back. Thread-safe.
class RecordingName
{
public:
    RecordingName() = default;

    // Holds `base` (the path without ending) when it is free; otherwise an
    // empty name, and the reason in *why.
    static RecordingName reserve(const QString& base, QString* why = nullptr);
    // Holds `base`, or the first free of base-2, base-3, ... (a time-stamped
    // name another slot took in the same millisecond).
    static RecordingName reserveFree(const QString& base);
    // Holds `bases` (the name a client asked for, and those of the recordings
    // its files lead to) while the client changes or deletes their files;
    // the files may exist. Refused (an empty name, the reason in *why) while a
    // recording holds one of them: from the answer of its start until it
    // closes.
    static RecordingName holdForChange(const QStringList& bases, QString* why = nullptr);
    // Whether the files of `base` can exist on the file system of its folder:
    // every part of the name, and its file names with the longest ending
    // (".raw.bdf"), within NAME_MAX bytes (the nearest existing folder's, else
    // 255), the whole path within PATH_MAX. False with the reason in *why.
    static bool fitsFileSystem(const QString& base, QString* why);
    // Creates `folder` when missing and proves that a file can be made in it;
    // false, with the reason in *why, when a recording there would fail. The
    // reason names the folder as shownPath does with `dataFolder`.
    static bool prepareFolder(const QString& folder, const QString& dataFolder, QString* why);
    // A file or folder as answers name it: relative to `dataFolder` ("the data
    // folder" for the folder itself), and by its name alone outside it, so
    // that no answer tells where the data folder lies on this machine.
    static QString shownPath(const QString& path, const QString& dataFolder);
    // `text` (a reason a library or the system gave) with every path inside
    // `dataFolder` named as shownPath names it.
    static QString withoutDataFolder(QString text, const QString& dataFolder);
    // How answers name the data folder itself.
    static QString dataFolderText();

    // Whether a start or a recording holds `base` now (any spelling of its folder).
    static bool isHeld(const QString& base);

    bool isValid() const { return bool(held); }
    QString base() const;

private:
    struct Hold;
    std::shared_ptr<const Hold> held;
};
