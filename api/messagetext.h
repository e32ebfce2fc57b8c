#pragma once

#include <QMap>
#include <QString>

// A message text (WebSocket, page bridge) taken apart into a command name and
// text arguments, in one of three forms:
//   JSON   {"command": "startRecord", "node": "1"}  (keys lower-cased; a value
//          that is not a JSON string arrives as the empty text, except a
//          JSON number for an argument its command reads as a number, see
//          HTWSCommand::numericArguments)
//   bare   startRecord                              (the whole text)
//   query  startRecord?node=1&path=x                (nothing decoded)
struct MessageText
{
    QString command;              // empty when the text names none
    QMap<QString, QString> args;
    // JSON form: the arguments given as JSON numbers, as the number's text
    // (their value in `args` is the empty text).
    QMap<QString, QString> numbers;
    QString jsonError;            // the parser's text when the JSON form does not parse

    static MessageText parse(const QString& text);
};
