#pragma once

#include <QMap>
#include <QString>

// A message text (WebSocket, page bridge) taken apart into a command name and
// text arguments, in one of three forms:
//   JSON   {"command": "startRecord", "node": 1}    (keys lower-cased; a string
//          value as it is, a number as its decimal text with every digit
//          ("1000000", "0.25", never an exponent), true and false as those
//          words; null, an array or an object is no argument a command can
//          read: argumentError names it and the message runs nothing)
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

    static MessageText parse(const QString& text);
};
