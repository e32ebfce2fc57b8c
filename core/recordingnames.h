#pragma once

#include <QString>

#include <memory>

// The base path of one recording, held from the moment its start is accepted
// until the recording closes. The hold spans every core of the process: two
// slots that start in the same millisecond, or two starts of one name in one
// batch of commands, can never open the same files. A name is free when no
// start holds it and none of the files a recording writes beside it exists.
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
    // Creates `folder` when missing and proves that a file can be made in it;
    // false, with the reason in *why, when a recording there would fail.
    static bool prepareFolder(const QString& folder, QString* why);

    // Whether a start or a recording holds `base` now (any spelling of its folder).
    static bool isHeld(const QString& base);

    bool isValid() const { return bool(held); }
    QString base() const;

private:
    struct Hold;
    std::shared_ptr<const Hold> held;
};
