#pragma once

#include <QMap>
#include <QString>

// A message text (WebSocket, page bridge) taken apart into a command name and
// text arguments, in one of three forms:
//   JSON   {"command": "startRecord", "node": 1}    (keys lower-cased; a string
//          value as it is, a number as its decimal text with every digit
//          ("1000000", "0.25", never an exponent; one no double holds, such
//          as 1e400, too), true and false as those words; null, an array or
//          an object, or a number whose decimal text would pass
//          MaxNumberTextLength, is no argument a command can read:
//          argumentError names it and the message runs nothing)
//   bare   startRecord                              (the whole text)
//   query  startRecord?node=1&path=x                (nothing decoded)
struct MessageText
{
    QString command;              // empty when the text names none
    QMap<QString, QString> args;
    QString jsonError;            // the parser's text when the JSON form does not parse
    // JSON form: the refusal of the first argument (in key order) given as
    // null, an array or an object; empty when every argument is readable.
    QString argumentError;

    // The longest decimal text a JSON number is written out as (1e400 has 401 digits).
    static constexpr qsizetype MaxNumberTextLength = 4096;

    static MessageText parse(const QString& text);
};
