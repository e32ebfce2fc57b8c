#pragma once

#include <QString>
#include <QVariant>

class AbstractMetaDescription;

// How a value from outside becomes what a setting stores: a text from the
// command API or a settings file, a member of a JSON import. Every such path
// goes through from(), so a text means the same wherever it is given.
//
// - Whole numbers are read as the number written, however long: one outside
//   the setting's range (or its type's) is held at the nearest end, never
//   wrapped, and so is an infinity. A fraction or a word for a whole-number
//   setting is refused.
// - Floating numbers outside the range, infinities included, are held at the
//   nearest end; NaN is refused.
// - Booleans take true, false, 1 or 0 in any letter case; enumerations their
//   key names (or the number of a key); anything else is refused.
// - Texts are taken as they are, but for a character the settings file
//   cannot give back (a control character other than tab, line feed and
//   carriage return; U+FFFE, U+FFFF; a lone surrogate): refused, so that
//   what was taken is what the next start reads.
// Surrounding blanks never matter. Pure: it reads the description's type and
// range, and writes nothing.
struct SettingConversion
{
    enum Outcome { Taken, Adjusted, Refused };

    static SettingConversion from(const AbstractMetaDescription& setting, const QVariant& given);
    // The refusal for a converted value the property's setter did not take.
    static SettingConversion notWritten(const AbstractMetaDescription& setting, const QVariant& given);

    bool accepted() const { return outcome != Refused; }

    Outcome outcome = Refused;
    // Of the property's type (an enumeration's as int); invalid when refused.
    QVariant value;
    // When adjusted: the range the number was held in, the setting's declared
    // range within what its type holds.
    double lower = 0;
    double upper = 0;
    // When refused: names the setting, what it takes and the value given.
    QString error;
};
